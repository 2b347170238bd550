#pragma once
// The agent area as the application picks it up: its rows.
#include "host/area.hpp"
#include "modules/agent/hooks.hpp"

namespace torvanel::agent {

constexpr auto commands() { return kAgentCommands; }

}  // namespace torvanel::agent
