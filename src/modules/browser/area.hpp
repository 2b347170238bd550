#pragma once
// The browser area as the application picks it up: its shared state (the automated browser,
// empty until the first piece of browser work needs it). Its commands come with the browser
// tools.
#include <array>

#include "host/area.hpp"
#include "modules/browser/browser_state.hpp"

namespace torvanel::browser {

constexpr auto commands() { return std::array<host::CommandRow, 0>{}; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<BrowserState>(ctx);
}

}  // namespace torvanel::browser
