#pragma once
// One request to a connected server by its registered name: list resources or prompts (which
// also refreshes the registry's cached list), get a prompt, read a resource, call a tool
// (whose failure is remembered as the server's last error). The page's commands and the
// agent's MCP tools share these.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/invocation.hpp"
#include "modules/mcp/registry/registry.hpp"

namespace torvanel::mcp {

Result<json> registry_list_resources(McpRegistry& registry, const std::string& server);
Result<json> registry_list_prompts(McpRegistry& registry, const std::string& server);
// `arguments` is sent only when given (null included).
Result<json> registry_get_prompt(McpRegistry& registry, const std::string& server, const std::string& name,
                                 const std::optional<json>& arguments);
Result<json> registry_read_resource(McpRegistry& registry, const std::string& server, const std::string& uri);
// `arguments` is sent unchanged, whatever its type.
Result<json> registry_call_tool(McpRegistry& registry, const std::string& server, const std::string& tool,
                                json arguments);

// The agent tools' entry: "resources/list", "resources/read", "prompts/list" or
// "prompts/get" on `server`, with the tool's argument object (its `uri`, or its `name` and
// optional `arguments`).
Result<json> run_mcp_operation(const host::AppContext& ctx, std::string_view method, const std::string& server,
                               const json& tool_args);

}  // namespace torvanel::mcp
