#pragma once
// The mcp_server area as the application picks it up: the local MCP server's commands (the
// server itself is a state the start command registers).
#include "host/area.hpp"
#include "modules/mcp_server/commands.hpp"

namespace torvanel::mcp_server {

constexpr auto commands() { return mcp::kMcpLocalServerCommands; }

}  // namespace torvanel::mcp_server
