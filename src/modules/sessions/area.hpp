#pragma once
// The sessions area as the application picks it up: its rows and its shared states.
#include <memory>

#include "host/area.hpp"
#include "modules/sessions/commands.hpp"
#include "modules/sessions/store.hpp"

namespace torvanel::sessions {

constexpr auto commands() { return sessions_commands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  TRY_STATUS(ctx.states.manage(std::make_shared<SessionStoreState>()));
  return ok();
}

}  // namespace torvanel::sessions
