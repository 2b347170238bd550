#pragma once
// The control plane area as the application picks it up: its rows and its shared state.
#include "host/area.hpp"
#include "modules/control/control_commands.hpp"

namespace torvanel::control {

constexpr auto commands() { return kControlCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<ControlState>(ctx);
}

}  // namespace torvanel::control
