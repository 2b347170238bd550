/*
 * Carries the agent's MCP tool calls to the server registry and wraps what comes back as tool
 * results. Both forms of a server tool call meet in one helper, and the four resource and prompt
 * tools share a handler that derives the protocol request from the tool's name. The list and
 * status handlers answer an empty `servers` array when there is no registry, whereas the calling
 * and requesting handlers fail. The catalogue listing takes the same tool lists but reshapes them
 * into the harness's own type.
 */
#include "modules/harness/tools/mcp_tools.hpp"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "modules/harness/tools/arguments.hpp"
#include "modules/mcp/client/operations.hpp"
#include "modules/mcp/registry/registry.hpp"

namespace torvanel::harness {

namespace {

// Null when the lookup finds no registry, so test the result before using it. The shared pointer
// keeps the registry alive while a handler works with it.
std::shared_ptr<mcp::McpRegistry> registry_of(const ToolCallContext& ctx) {
  if (auto found = app_states<mcp::McpRegistry>(ctx)) return std::get<0>(*found);
  return nullptr;
}

ToolExecutionResult answer(Result<json> result) {
  if (!result) return tool_failure(std::move(result.error()));
  return tool_success(std::move(*result));
}

// Both forms of the tool call: neither name is trimmed, and the empty-name check comes before
// the application check.
ToolExecutionResult call_server_tool(std::string_view server, std::string_view tool, json arguments,
                                     const ToolCallContext& ctx) {
  if (server.empty() || tool.empty()) return tool_failure("mcp_call requires `server` and `tool`.");
  auto registry = registry_of(ctx);
  if (!registry) return tool_failure(tool_requires_thing("mcp_call", "app handle"));
  return answer(mcp::registry_call_tool(*registry, std::string(server), std::string(tool), std::move(arguments)));
}

// The protocol request a resource or prompt tool sends.
std::string_view request_of(std::string_view tool) {
  // The views refer to string literals and so stay valid after the return. An unknown name gives
  // an empty view; the names tested here are the ones routed to mcp_request_tool, so a further
  // route to that handler needs its line here too.
  if (tool == "mcp_list_resources") return "resources/list";
  if (tool == "mcp_read_resource") return "resources/read";
  if (tool == "mcp_list_prompts") return "prompts/list";
  if (tool == "mcp_get_prompt") return "prompts/get";
  return {};
}

}  // namespace

ToolExecutionResult mcp_list_tool(const ToolCall&, ToolCallContext& ctx) {
  json servers = json::array();
  if (auto registry = registry_of(ctx))
    for (mcp::McpServerTools& listed : mcp::collect_mcp_tool_lists(*registry))
      servers.push_back(json{{"server", std::move(listed.server)}, {"tools", std::move(listed.tools)}});
  return tool_success(json{{"servers", std::move(servers)}});
}

ToolExecutionResult mcp_call_tool_call(const ToolCall& call, ToolCallContext& ctx) {
  const json& args = call.arguments;
  // A missing name becomes empty text, so it gets the same refusal as one given as "".
  const std::string server = string_arg(args, "server").value_or("");
  const std::string tool = string_arg(args, "tool").value_or("");
  // Without `arguments` the server tool receives an empty object, not a JSON null.
  const json* arguments = tool_arg(args, "arguments");
  return call_server_tool(server, tool, arguments ? *arguments : json::object(), ctx);
}

ToolExecutionResult mcp_server_tool_call(std::string_view server, std::string_view tool, const ToolCall& call,
                                         ToolCallContext& ctx) {
  return call_server_tool(server, tool, call.arguments, ctx);
}

ToolExecutionResult mcp_request_tool(const ToolCall& call, ToolCallContext& ctx) {
  const std::string_view request = request_of(call.name);
  const std::optional<std::string> server = string_arg(call.arguments, "server");
  // The refusal names the protocol request, not the tool: mcp_read_resource without a server says
  // "MCP `resources/read` requires `server`."
  if (!server || server->empty()) return tool_failure(fmt::format("MCP `{}` requires `server`.", request));
  // The registry is only tested for, because the operation takes the application itself; the test
  // has to come before `ctx.app` is dereferenced below.
  if (!registry_of(ctx)) return tool_failure("MCP action requires app handle.");
  return answer(mcp::run_mcp_operation(*ctx.app, request, *server, call.arguments));
}

ToolExecutionResult mcp_server_status_tool(const ToolCall&, ToolCallContext& ctx) {
  json servers = json::array();
  // Written here with their members in key order; the registry keeps its page's order.
  if (auto registry = registry_of(ctx))
    for (ordered_json& status : mcp::statuses(*registry)) servers.push_back(json(std::move(status)));
  return tool_success(json{{"servers", std::move(servers)}});
}

std::optional<std::vector<McpServerTools>> mcp_catalogue_listing(host::AppContext& app) {
  auto registry = app.states.find<mcp::McpRegistry>();
  // No registry is nullopt; a registry that lists no servers gives an empty vector, so the two
  // cases stay distinct.
  if (!registry) return std::nullopt;
  std::vector<McpServerTools> out;
  // Bound as a non-const reference so that the name and each tool can be moved out instead of
  // copied.
  for (mcp::McpServerTools& listed : mcp::collect_mcp_tool_lists(*registry)) {
    McpServerTools server{std::move(listed.server), {}};
    for (json& tool : listed.tools) server.tools.push_back(std::move(tool));
    out.push_back(std::move(server));
  }
  return out;
}

}  // namespace torvanel::harness
