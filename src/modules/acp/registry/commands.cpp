/*
 * Turns the page's calls into AcpRegistry operations: each command takes the shared registry from
 * the invocation, decodes its arguments, runs one operation and answers JSON. A failed TRY ends
 * the command with that error. Commands over the agent list set the path first, because a registry
 * without one works in memory and writes no file.
 */
#include "modules/acp/registry/commands.hpp"

#include "modules/acp/registry/registry.hpp"

namespace torvanel::acp {

Result<std::shared_ptr<AcpRegistry>> agent_list(const host::Invocation& inv) {
  auto registry = TRY(inv.state<AcpRegistry>());
  registry->ensure_agents_path();
  return registry;
}

Result<ordered_json> acp_list_agents(const host::Invocation& inv) {
  auto registry = TRY(agent_list(inv));
  ordered_json out = ordered_json::array();
  for (const auto& item : registry->list_acp_agents()) out.push_back(to_json(item));
  return out;
}

Result<ordered_json> acp_save_agent(const host::Invocation& inv) {
  auto registry = TRY(inv.state<AcpRegistry>());
  // Decoded before the path is set, so a bad argument leaves the registry untouched.
  auto entry = TRY(inv.arg<AcpAgentEntry>("entry"));
  registry->ensure_agents_path();
  return jsonrecord::write(TRY(registry->save_acp_agent(std::move(entry))));
}

Result<json> acp_remove_agent(const host::Invocation& inv) {
  auto registry = TRY(inv.state<AcpRegistry>());
  auto id = TRY(inv.arg<std::string>("agentId"));
  registry->ensure_agents_path();
  return json(TRY(registry->remove_acp_agent(id)));
}

Result<ordered_json> acp_set_agent_enabled(const host::Invocation& inv) {
  auto registry = TRY(inv.state<AcpRegistry>());
  auto id = TRY(inv.arg<std::string>("agentId"));
  auto enabled = TRY(inv.arg<bool>("enabled"));
  registry->ensure_agents_path();
  return to_json(TRY(registry->set_acp_agent_enabled(id, enabled)));
}

// Needs no path, since questions live in memory. An id that is not pending answers false, not an
// error.
Result<json> acp_resolve_permission(const host::Invocation& inv) {
  auto registry = TRY(inv.state<AcpRegistry>());
  auto request_id = TRY(inv.arg<std::string>("requestId"));
  auto allow = TRY(inv.arg<bool>("allow"));
  return json(registry->resolve_permission(request_id, allow));
}

}  // namespace torvanel::acp
