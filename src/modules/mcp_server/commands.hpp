#pragma once
// The page's commands for the local MCP server: start it (for a workspace root or none), stop
// it, and report it. Each answers the server's status.
#include <array>

#include "host/command.hpp"
#include "host/invocation.hpp"

namespace torvanel::mcp {

Result<ordered_json> mcp_local_server_start(const host::Invocation& inv);
Result<ordered_json> mcp_local_server_stop(const host::Invocation& inv);
Result<ordered_json> mcp_local_server_status(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 3> kMcpLocalServerCommands{{
    {"mcp_local_server_start", host::Placement::Pool, host::answer<mcp_local_server_start>},
    // Stopping waits for the listener to close.
    {"mcp_local_server_stop", host::Placement::Pool, host::answer<mcp_local_server_stop>},
    {"mcp_local_server_status", host::Placement::Inline, host::answer<mcp_local_server_status>},
}};

}  // namespace torvanel::mcp
