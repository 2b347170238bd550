#pragma once
// The net area as the application picks it up: its rows.
#include "host/area.hpp"
#include "modules/net/commands.hpp"

namespace torvanel::net {

constexpr auto commands() { return kNetCommands; }

}  // namespace torvanel::net
