#pragma once
// The checkpoint area as the application picks it up: its rows and its shared states.
#include <memory>

#include "host/area.hpp"
#include "modules/checkpoint/checkpoint_state.hpp"
#include "modules/checkpoint/commands.hpp"

namespace torvanel::checkpoint {

constexpr auto commands() { return checkpoint_commands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  TRY_STATUS(ctx.states.manage(std::make_shared<CheckpointState>()));
  return ok();
}

}  // namespace torvanel::checkpoint
