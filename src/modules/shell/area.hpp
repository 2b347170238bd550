#pragma once
// The shell area as the application picks it up: its rows and its shared states.
#include <memory>

#include "host/area.hpp"
#include "modules/shell/commands.hpp"
#include "modules/shell/shell_state.hpp"

namespace torvanel::shell {

constexpr auto commands() { return shell_commands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  TRY_STATUS(ctx.states.manage(std::make_shared<ShellState>()));
  return ok();
}

}  // namespace torvanel::shell
