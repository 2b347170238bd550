#pragma once
// The sessions area as the application picks it up: its rows and its shared states.
#include "host/area.hpp"
#include "modules/sessions/commands.hpp"
#include "modules/sessions/store.hpp"

namespace torvanel::sessions {

constexpr auto commands() { return kSessionsCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<SessionStoreState>(ctx);
}

}  // namespace torvanel::sessions
