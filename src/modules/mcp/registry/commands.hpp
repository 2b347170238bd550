#pragma once
// The page's MCP server commands: connect (stdio or HTTP), disconnect, status, ping, refresh,
// and the tools, resources and prompts of connected servers. Every one may wait on a server
// (up to its time-out), so all run on the blocking pool.
#include <array>

#include "host/command.hpp"
#include "host/invocation.hpp"

namespace torvanel::mcp {

Result<json> mcp_connect(const host::Invocation& inv);
Result<json> mcp_connect_http(const host::Invocation& inv);
Result<json> mcp_disconnect(const host::Invocation& inv);
Result<ordered_json> mcp_server_statuses(const host::Invocation& inv);
Result<json> mcp_ping(const host::Invocation& inv);
Result<ordered_json> mcp_refresh_tools(const host::Invocation& inv);
Result<ordered_json> mcp_list_tools(const host::Invocation& inv);
Result<ordered_json> mcp_all_tools(const host::Invocation& inv);
Result<json> mcp_call_tool(const host::Invocation& inv);
Result<json> mcp_list_resources(const host::Invocation& inv);
Result<json> mcp_read_resource(const host::Invocation& inv);
Result<json> mcp_list_prompts(const host::Invocation& inv);
Result<json> mcp_get_prompt(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 13> kMcpCommands{{
    {"mcp_all_tools", host::Placement::Pool, host::answer<mcp_all_tools>},
    {"mcp_call_tool", host::Placement::Pool, host::answer<mcp_call_tool>},
    {"mcp_connect", host::Placement::Pool, host::answer<mcp_connect>},
    {"mcp_connect_http", host::Placement::Pool, host::answer<mcp_connect_http>},
    {"mcp_disconnect", host::Placement::Pool, host::answer<mcp_disconnect>},
    {"mcp_get_prompt", host::Placement::Pool, host::answer<mcp_get_prompt>},
    {"mcp_list_prompts", host::Placement::Pool, host::answer<mcp_list_prompts>},
    {"mcp_list_resources", host::Placement::Pool, host::answer<mcp_list_resources>},
    {"mcp_list_tools", host::Placement::Pool, host::answer<mcp_list_tools>},
    {"mcp_ping", host::Placement::Pool, host::answer<mcp_ping>},
    {"mcp_read_resource", host::Placement::Pool, host::answer<mcp_read_resource>},
    {"mcp_refresh_tools", host::Placement::Pool, host::answer<mcp_refresh_tools>},
    {"mcp_server_statuses", host::Placement::Pool, host::answer<mcp_server_statuses>},
}};

}  // namespace torvanel::mcp
