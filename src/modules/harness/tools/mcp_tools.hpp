#pragma once
// The agent's view of the MCP servers the user connected: mcp_list (every server's tools,
// re-listing a server that announced a change), mcp_call and its "mcp__<server>__<tool>"
// shorthand, the resource and prompt requests (one handler, the tool name picks the request),
// and mcp_server_status. The handlers only read and check their arguments and hand the
// request to the registry: the server's answer comes back unchanged, and a server that fails
// or goes away gives a failed result with the client's error text, never a broken turn. A
// request runs on the calling thread (the dispatcher's blocking pool) with the registry's lock
// released, so it waits at most the client's request limit.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "host/invocation.hpp"
#include "modules/harness/tools/catalogue.hpp"
#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

ToolExecutionResult mcp_list_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult mcp_call_tool_call(const ToolCall& call, ToolCallContext& ctx);
// mcp_list_resources, mcp_read_resource, mcp_list_prompts and mcp_get_prompt.
ToolExecutionResult mcp_request_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult mcp_server_status_tool(const ToolCall& call, ToolCallContext& ctx);
// An "mcp__<server>__<tool>" name: the whole arguments value is the server tool's arguments.
ToolExecutionResult mcp_server_tool_call(std::string_view server, std::string_view tool, const ToolCall& call,
                                         ToolCallContext& ctx);

// The catalogue's MCP source: each connected server's tools (servers that announced a change
// listed again first), or none when the application has no MCP registry.
std::optional<std::vector<McpServerTools>> mcp_catalogue_listing(host::AppContext& app);

inline constexpr std::array kMcpToolRoutes = {
    tool_route("mcp_list", &mcp_list_tool),
    tool_route("mcp_call", &mcp_call_tool_call),
    tool_route("mcp_list_resources", &mcp_request_tool),
    tool_route("mcp_read_resource", &mcp_request_tool),
    tool_route("mcp_list_prompts", &mcp_request_tool),
    tool_route("mcp_get_prompt", &mcp_request_tool),
    tool_route("mcp_server_status", &mcp_server_status_tool),
};

}  // namespace torvanel::harness
