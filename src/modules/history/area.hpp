#pragma once
// The history area as the application picks it up: its rows and its shared states.
#include <memory>

#include "host/area.hpp"
#include "modules/history/commands.hpp"
#include "modules/history/history.hpp"

namespace torvanel::history {

constexpr auto commands() { return history_commands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  TRY_STATUS(ctx.states.manage(std::make_shared<HistoryState>()));
  return ok();
}

}  // namespace torvanel::history
