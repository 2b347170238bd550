#pragma once
// The checkpoint area as the application picks it up: its rows and its shared states.
#include "host/area.hpp"
#include "modules/checkpoint/checkpoint_state.hpp"
#include "modules/checkpoint/commands.hpp"

namespace torvanel::checkpoint {

constexpr auto commands() { return kCheckpointCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<CheckpointState>(ctx);
}

}  // namespace torvanel::checkpoint
