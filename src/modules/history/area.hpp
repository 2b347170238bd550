#pragma once
// The history area as the application picks it up: its rows and its shared states.
#include "host/area.hpp"
#include "modules/history/commands.hpp"
#include "modules/history/history.hpp"

namespace torvanel::history {

constexpr auto commands() { return kHistoryCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<HistoryState>(ctx);
}

}  // namespace torvanel::history
