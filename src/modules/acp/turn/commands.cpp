/*
 * Serves the chat view's calls by turning a chat session id and an agent id into one key, and that
 * key into a client held by the registry. Starting a turn is the only path here that connects: it
 * stores the new client before the prompt runs, so that a cancel or an option change on another
 * worker can find it. Those two never connect, and depend on getting the same pair of ids as the
 * turn.
 */
#include "modules/acp/turn/commands.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/acp/client/client.hpp"
#include "modules/acp/registry/registry.hpp"
#include "modules/acp/turn/turn.hpp"

namespace torvanel::acp {

namespace {

// Unset strings leave no key at all, while providerBaseUrls and customEndpoints are written even
// when empty.
ordered_json local_settings_json(const harness::LocalProviderSettings& s) {
  ordered_json out = ordered_json::object();
  auto put = [&](std::string_view key, const std::optional<std::string>& value) {
    // Only an unset value is skipped: a string that is set but empty is still sent.
    if (value) out[std::string(key)] = *value;
  };
  put("lmstudioBaseURL", s.lmstudio_base_url);
  put("lmstudioModelId", s.lmstudio_model_id);
  put("mlxBaseURL", s.mlx_base_url);
  put("mlxModelId", s.mlx_model_id);
  put("ollamaBaseURL", s.ollama_base_url);
  put("ollamaModelId", s.ollama_model_id);
  put("openaiCompatibleBaseURL", s.openai_compatible_base_url);
  put("openaiCompatibleModelId", s.openai_compatible_model_id);
  put("openrouterModelId", s.openrouter_model_id);
  put("azureBaseURL", s.azure_base_url);
  out["providerBaseUrls"] = s.provider_base_urls;
  ordered_json endpoints = ordered_json::array();
  for (const auto& e : s.custom_endpoints) {
    // An endpoint's own key is left out: the agent reads keys from the keyring.
    ordered_json endpoint = {{"id", e.id}, {"name", e.name}, {"baseURL", e.base_url}, {"modelId", e.model_id}};
    if (e.context_limit) endpoint["contextLimit"] = *e.context_limit;
    endpoints.push_back(std::move(endpoint));
  }
  out["customEndpoints"] = std::move(endpoints);
  return out;
}

}  // namespace

std::string acp_client_key(std::string_view session_id, std::string_view agent_id) {
  return fmt::format("{}::{}", session_id, agent_id);
}

std::optional<json> builtin_session_meta(const AcpTurnRequest& request) {
  if (request.agent_id != kBuiltinAgentId) return std::nullopt;
  if (!request.model_id && !request.provider && !request.local_settings) return std::nullopt;
  json meta = json::object();
  if (request.model_id) meta["modelId"] = *request.model_id;
  if (request.provider) meta["provider"] = *request.provider;
  if (request.local_settings) meta["localSettings"] = json(local_settings_json(*request.local_settings));
  return meta;
}

// The work sits in a lambda so that each TRY can leave early with its error and still reach the
// single respond at the end.
void acp_start_turn(host::Invocation&& inv) {
  auto run = [&]() -> Result<json> {
    auto request = TRY(inv.arg<AcpTurnRequest>("request"));
    auto channel = TRY(inv.channel("onEvent"));
    auto registry = TRY(inv.state<AcpRegistry>());
    registry->ensure_agents_path();
    auto agent = registry->find_acp_agent(request.agent_id);
    if (!agent) return fail(fmt::format(fmt::runtime(kUnknownAgentTurn), request.agent_id));
    const std::string key = acp_client_key(request.session_id, request.agent_id);
    auto client = registry->get_acp_client(key);
    // The null test must come first, as the other two read the client. A stored client that has
    // closed or whose agent has died counts as none.
    if (!client || client->closed || !client->is_alive()) {
      // A failed connect returns before the put, so the registry entry stays as it was.
      auto connected = TRY(acp_client_connect(*agent, request.workspace_root, registry->limits()));
      client = std::move(connected.client);
      registry->put_acp_client(key, client);
    }
    AcpTurnInput input;
    // The trim only decides: a root of "  " becomes ".", but " /a" is passed on with its space.
    input.cwd = request.workspace_root && !trim_whitespace(*request.workspace_root).empty() ? *request.workspace_root
                                                                                            : std::string(".");
    input.prompt = std::move(request.prompt);
    input.agent_label = agent->name;
    input.known_session_id = request.acp_session_id;
    input.registry = registry;
    // A page that has gone drops the events; the turn runs to its end.
    input.sink = [channel](const json& event) { (void)channel.send(event); };
    // A request without a mode gets ApproveSafe, not the Full that AcpServerSession starts with.
    input.permission_mode = request.permission_mode.value_or(harness::PermissionMode::ApproveSafe);
    input.session_meta = builtin_session_meta(request);
    return json(TRY(acp_run_prompt_turn(client, std::move(input))));
  };
  inv.respond(run());
}

// True means that the cancel was written, not that the turn has ended: the message has no id, so
// JSON-RPC gives it no answer. The turn's own call still reports its end.
Result<json> acp_cancel_turn(const host::Invocation& inv) {
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto agent_id = TRY(inv.arg<std::string>("agentId"));
  auto acp_session_id = TRY(inv.arg<std::string>("acpSessionId"));
  auto registry = TRY(inv.state<AcpRegistry>());
  auto client = registry->get_acp_client(acp_client_key(session_id, agent_id));
  // With no client under the key there is nothing to cancel, which is an answer and not an error.
  if (!client) return json(false);
  TRY_STATUS(client->send(
      json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", acp_session_id}}}}));
  return json(true);
}

// Unlike the cancel, this is a request: it waits for the agent's answer within the client's
// configuration timeout, and a missing client is an error. The value may be any JSON and is passed
// on as given.
Result<json> acp_set_config_option(const host::Invocation& inv) {
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto agent_id = TRY(inv.arg<std::string>("agentId"));
  auto acp_session_id = TRY(inv.arg<std::string>("acpSessionId"));
  auto config_id = TRY(inv.arg<std::string>("configId"));
  auto value = TRY(inv.arg<json>("value"));
  auto registry = TRY(inv.state<AcpRegistry>());
  auto client = registry->get_acp_client(acp_client_key(session_id, agent_id));
  if (!client) return fail(std::string("No active ACP client session"));
  return acp_client_request(*client, "session/set_config_option",
                            json{{"sessionId", acp_session_id}, {"configId", config_id}, {"value", std::move(value)}},
                            client->limits().config_timeout_secs);
}

}  // namespace torvanel::acp
