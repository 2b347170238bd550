#pragma once
// The mcp area as the application picks it up. The client, its transports and the JSON-RPC
// plumbing it shares with the ACP client offer no command of their own; the server registry's
// rows join here.
#include <array>

#include "host/area.hpp"

namespace torvanel::mcp {

constexpr auto commands() { return std::array<host::CommandRow, 0>{}; }

}  // namespace torvanel::mcp
