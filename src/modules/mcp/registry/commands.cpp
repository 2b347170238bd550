#include "modules/mcp/registry/commands.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "modules/mcp/client/operations.hpp"
#include "modules/mcp/http/http_transport.hpp"
#include "modules/mcp/registry/registry.hpp"

namespace torvanel::mcp {

namespace {

using Headers = std::map<std::string, std::string>;

// The handshake on a new client, then its registration; a failure leaves the registry as it
// was (the new client ends with its last reference).
Result<json> start_and_register(McpRegistry& registry, const std::string& name, std::shared_ptr<McpClient> client) {
  auto started = TRY(mcp_client_start(*client));
  return register_client(registry, name, std::move(client), std::move(started));
}

Result<json> connect_http(const host::Invocation& inv, std::string_view url) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  auto headers = TRY(inv.arg<std::optional<Headers>>("headers"));
  auto allow_private = TRY(inv.arg<std::optional<bool>>("allowPrivate"));
  auto client =
      TRY(mcp_http_connect(url, headers.value_or(Headers{}), allow_private.value_or(false), registry->limits));
  return start_and_register(*registry, name, std::move(client));
}

ordered_json array_of(std::vector<ordered_json> items) {
  ordered_json out = ordered_json::array();
  for (auto& item : items) out.push_back(std::move(item));
  return out;
}

}  // namespace

Result<json> mcp_connect(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  auto command = TRY(inv.arg<std::optional<std::string>>("command"));
  auto args = TRY(inv.arg<std::optional<std::vector<std::string>>>("args"));
  auto env = TRY(inv.arg<std::optional<Headers>>("env"));
  auto cwd = TRY(inv.arg<std::optional<std::string>>("cwd"));
  auto transport = TRY(inv.arg<std::optional<std::string>>("transport"));
  auto url = TRY(inv.arg<std::optional<std::string>>("url"));
  TRY(inv.arg<std::optional<Headers>>("headers"));
  TRY(inv.arg<std::optional<bool>>("allowPrivate"));

  const std::string trimmed_url(url ? trim_whitespace(*url) : std::string_view{});
  const bool http =
      (transport && (ascii_iequals(*transport, "http") || ascii_iequals(*transport, "streamable-http"))) ||
      !trimmed_url.empty();
  if (http) {
    if (trimmed_url.empty()) return fail(std::string("HTTP MCP connection requires a non-empty `url`"));
    return connect_http(inv, trimmed_url);
  }
  const std::string program(command ? trim_whitespace(*command) : std::string_view{});
  if (program.empty()) return fail(std::string("Stdio MCP connection requires a non-empty `command`"));
  auto client = TRY(mcp_stdio_connect(program, args.value_or(std::vector<std::string>{}), env.value_or(Headers{}), cwd,
                                      registry->limits));
  return start_and_register(*registry, name, std::move(client));
}

Result<json> mcp_connect_http(const host::Invocation& inv) {
  auto url = TRY(inv.arg<std::string>("url"));
  return connect_http(inv, url);
}

Result<json> mcp_disconnect(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  disconnect_server(*registry, name);
  return json(nullptr);
}

Result<ordered_json> mcp_server_statuses(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  return array_of(statuses(*registry));
}

Result<json> mcp_ping(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  auto client = TRY(lookup_client(*registry, name));
  TRY(mcp_client_request(*client, "ping", json::object(), kPingTimeoutSecs));
  return json(true);
}

Result<ordered_json> mcp_refresh_tools(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  return refresh_server(*registry, name);
}

Result<ordered_json> mcp_list_tools(const host::Invocation& inv) {
  auto status = TRY(mcp_refresh_tools(inv));
  ordered_json out = ordered_json::object();
  out["tools"] = std::move(status["tools"]);
  return out;
}

Result<ordered_json> mcp_all_tools(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  std::vector<ordered_json> out;
  for (auto& server : collect_mcp_tool_lists(*registry)) {
    ordered_json item = ordered_json::object();
    item["server"] = std::move(server.server);
    item["tools"] = ordered_json(std::move(server.tools));
    out.push_back(std::move(item));
  }
  return array_of(std::move(out));
}

Result<json> mcp_call_tool(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  auto tool = TRY(inv.arg<std::string>("toolName"));
  // A required key whose value may be null: absent is refused before anything is sent.
  auto arguments = TRY(inv.arg<json>("arguments"));
  return registry_call_tool(*registry, name, tool, std::move(arguments));
}

Result<json> mcp_list_resources(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  return registry_list_resources(*registry, name);
}

Result<json> mcp_read_resource(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  auto uri = TRY(inv.arg<std::string>("uri"));
  return registry_read_resource(*registry, name, uri);
}

Result<json> mcp_list_prompts(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  return registry_list_prompts(*registry, name);
}

Result<json> mcp_get_prompt(const host::Invocation& inv) {
  auto registry = TRY(inv.state<McpRegistry>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  auto prompt = TRY(inv.arg<std::string>("name"));
  auto arguments = TRY(inv.arg<std::optional<json>>("arguments"));
  return registry_get_prompt(*registry, name, prompt, arguments);
}

}  // namespace torvanel::mcp
