#pragma once
// The browser area as the application picks it up: its shared states (the automated browser,
// empty until the first piece of browser work needs it, and the engine latch) and its rows.
#include <array>

#include "host/area.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/browser/commands.hpp"
#include "modules/browser/webview.hpp"

namespace torvanel::browser {

constexpr auto commands() { return host::concat_rows(kBrowserCommands, kWebviewCommands); }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<BrowserState, EngineLatch>(ctx);
}

}  // namespace torvanel::browser
