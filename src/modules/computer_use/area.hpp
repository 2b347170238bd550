#pragma once
// The computer-use area as the application picks it up: its rows and its state (the workers
// the inner operations call).
#include "host/area.hpp"
#include "modules/computer_use/commands.hpp"

namespace torvanel::computer_use {

constexpr auto commands() { return kComputerUseCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<ComputerUseState>(ctx);
}

}  // namespace torvanel::computer_use
