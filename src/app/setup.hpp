#pragma once
// The set-up hook: every start (windowed, headless, docked) brings the background services up
// in one order, so that nothing from outside (the control plane's clients, the cloud) reaches
// a store before it is loaded. Every step is best effort; only a broken built-in icon is fatal.
#include "app/cli.hpp"
#include "host/host.hpp"
#include "host/invocation.hpp"

namespace torvanel::app {

void setup_app(host::Host& host, host::AppContext& ctx, const CommandLine& cl);

}  // namespace torvanel::app
