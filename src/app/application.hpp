#pragma once
// The assembled back end behind a host: the registered states and the dispatcher. Shared by
// the desktop start-up and by torvanel-call, so both run the same commands on the same states.
#include <memory>

#include "app/cli.hpp"
#include "app/dispatcher.hpp"
#include "app/launch.hpp"
#include "host/host.hpp"

namespace torvanel::app {

struct Application {
  host::AppContext ctx;
  std::unique_ptr<Dispatcher> dispatcher;
};

// Registers every shared state and installs the dispatcher on `host`; the error is why a
// state could not be registered.
Result<std::unique_ptr<Application>> build_application(host::Host& host, const CommandLine& command_line,
                                                       const LaunchFacts& facts);

// Registers every area's shared states and the launch facts; a type registered twice is an
// error.
Status register_states(host::AppContext& ctx, const CommandLine& command_line, const LaunchFacts& facts);

}  // namespace torvanel::app
