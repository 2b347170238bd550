#include "modules/mcp/client/operations.hpp"

namespace torvanel::mcp {

namespace {

// Sends on the server's client with the registry lock released.
Result<json> request_on(McpRegistry& registry, const std::string& server, std::string_view method, json params) {
  auto client = TRY(lookup_client(registry, server));
  return mcp_client_request(*client, method, std::move(params), client->limits().request_timeout_secs);
}

Result<json> list_and_cache(McpRegistry& registry, const std::string& server, std::string_view method,
                            std::string_view member, json McpServerEntry::*cached) {
  json result = TRY(request_on(registry, server, method, json::object()));
  json list = list_member(result, member);
  update_entry(registry, server, [&](McpServerEntry& entry) { entry.*cached = std::move(list); });
  return result;
}

// The member `key` of an argument object when it is a non-empty string.
std::optional<std::string> nonempty_text(const json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<json> registry_list_resources(McpRegistry& registry, const std::string& server) {
  return list_and_cache(registry, server, "resources/list", "resources", &McpServerEntry::resources);
}

Result<json> registry_list_prompts(McpRegistry& registry, const std::string& server) {
  return list_and_cache(registry, server, "prompts/list", "prompts", &McpServerEntry::prompts);
}

Result<json> registry_get_prompt(McpRegistry& registry, const std::string& server, const std::string& name,
                                 const std::optional<json>& arguments) {
  json params = {{"name", name}};
  if (arguments) params["arguments"] = *arguments;
  return request_on(registry, server, "prompts/get", std::move(params));
}

Result<json> registry_read_resource(McpRegistry& registry, const std::string& server, const std::string& uri) {
  return request_on(registry, server, "resources/read", {{"uri", uri}});
}

Result<json> registry_call_tool(McpRegistry& registry, const std::string& server, const std::string& tool,
                                json arguments) {
  json params = json::object();
  params["name"] = tool;
  params["arguments"] = std::move(arguments);
  auto result = request_on(registry, server, "tools/call", std::move(params));
  if (!result) update_entry(registry, server, [&](McpServerEntry& entry) { entry.last_error = result.error(); });
  return result;
}

Result<json> run_mcp_operation(const host::AppContext& ctx, std::string_view method, const std::string& server,
                               const json& tool_args) {
  auto registry = ctx.states.find<McpRegistry>();
  if (!registry) return fail(std::string("MCP registry is not available"));
  if (method == "prompts/get") {
    auto name = nonempty_text(tool_args, "name");
    if (!name) return fail(std::string("mcp_get_prompt requires `name`."));
    std::optional<json> arguments;
    if (auto it = tool_args.find("arguments"); it != tool_args.end()) arguments = *it;
    return registry_get_prompt(*registry, server, *name, arguments);
  }
  if (method == "prompts/list") return registry_list_prompts(*registry, server);
  if (method == "resources/list") return registry_list_resources(*registry, server);
  if (method == "resources/read") {
    auto uri = nonempty_text(tool_args, "uri");
    if (!uri) return fail(std::string("mcp_read_resource requires `uri`."));
    return registry_read_resource(*registry, server, *uri);
  }
  return fail(std::string("Unsupported MCP operation"));
}

}  // namespace torvanel::mcp
