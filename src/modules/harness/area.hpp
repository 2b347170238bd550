#pragma once
// The harness area as the application picks it up: its rows and its shared states.
#include "host/area.hpp"
#include "modules/harness/commands.hpp"
#include "modules/harness/harness_state.hpp"

namespace torvanel::harness {

constexpr auto commands() { return harness_commands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<HarnessState>(ctx);
}

}  // namespace torvanel::harness
