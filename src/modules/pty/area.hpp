#pragma once
// The pty area as the application picks it up: its rows and its shared states.
#include <memory>

#include "host/area.hpp"
#include "modules/pty/commands.hpp"
#include "modules/pty/launch.hpp"
#include "modules/pty/pty_state.hpp"

namespace torvanel::pty {

constexpr auto commands() { return kPtyCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts& facts) {
  TRY_STATUS(ctx.states.manage(std::make_shared<PtyState>()));
  record_startup_launch_folder(facts.launch_dir);
  return ok();
}

}  // namespace torvanel::pty
