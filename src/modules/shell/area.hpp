#pragma once
// The shell area as the application picks it up: its rows and its shared states.
#include "host/area.hpp"
#include "modules/shell/commands.hpp"
#include "modules/shell/shell_state.hpp"

namespace torvanel::shell {

constexpr auto commands() { return kShellCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<ShellState>(ctx);
}

}  // namespace torvanel::shell
