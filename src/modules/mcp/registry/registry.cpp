/*
 * Keeps a table of connected MCP clients and reads, replaces or removes its entries under one
 * mutex. A client enters through register_client with the lists its start produced; requests then
 * go through lookup_client, which hands out a shared handle so that the lock is free while a
 * server is awaited. Fresh lists come back through update_entry, which looks the name up again
 * because the entry may have gone meanwhile. Removed entries are moved out under the lock and
 * destroyed after it.
 */
#include "modules/mcp/registry/registry.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace torvanel::mcp {

namespace {

// Needs a non-null client and runs with the registry lock held by `statuses`, so the lists and the
// error belong to one moment. `serverInfo` and `lastError` appear only when there is a value,
// while `stderrTail` is an empty array for a client without a stdio peer.
ordered_json status_of(const std::string& name, const McpServerEntry& entry) {
  McpClient& client = *entry.client;
  ordered_json status = ordered_json::object();
  status["server"] = name;
  status["transport"] = client.kind();
  status["target"] = client.label();
  status["connected"] = true;
  status["toolCount"] = entry.tools.size();
  status["resourceCount"] = entry.resources.size();
  status["promptCount"] = entry.prompts.size();
  status["tools"] = ordered_json(entry.tools);
  status["resources"] = ordered_json(entry.resources);
  status["prompts"] = ordered_json(entry.prompts);
  if (auto info = client.server_info()) status["serverInfo"] = ordered_json(*info);
  if (entry.last_error) status["lastError"] = *entry.last_error;
  ordered_json tail = ordered_json::array();
  if (StdioPeer* peer = client.stdio_peer())
    for (auto& line : mcp_stderr_tail(*peer)) tail.push_back(std::move(line));
  status["stderrTail"] = std::move(tail);
  return status;
}

}  // namespace

McpRegistry::~McpRegistry() {
  close_all(*this);
  // A local server still running ends its accept loop with the registry that reports it.
  if (local_server.record && local_server.record->abort) local_server.record->abort();
}

std::string not_connected_text(std::string_view name) { return fmt::format("MCP server `{}` is not connected", name); }

// A non-object, a missing member or one of another type gives an empty array: {"tools": null}
// yields [] for `tools`.
json list_member(const json& result, std::string_view member) {
  if (result.is_object())
    if (auto list = result.find(member); list != result.end() && list->is_array()) return *list;
  return json::array();
}

Result<std::shared_ptr<McpClient>> lookup_client(McpRegistry& registry, const std::string& name) {
  std::lock_guard lock(registry.mutex);
  auto it = registry.clients.find(name);
  if (it == registry.clients.end()) return fail(not_connected_text(name));
  // The copied shared_ptr keeps the client alive for the caller even if the entry is replaced or
  // erased right after the unlock.
  return it->second.client;
}

json register_client(McpRegistry& registry, const std::string& name, std::shared_ptr<McpClient> client,
                     McpStartResult started) {
  McpServerEntry entry{.tools = std::move(started.tools),
                       .resources = std::move(started.resources),
                       .prompts = std::move(started.prompts),
                       .last_error = std::nullopt,
                       .client = std::move(client)};
  // The old client is closed under the lock but dropped after it: an HTTP client's last
  // reference waits a bounded time for its worker's DELETE.
  McpServerEntry old;
  {
    std::lock_guard lock(registry.mutex);
    // A fresh entry has a null client, so only an existing one is closed; the exchange follows
    // under the same lock, so no other thread meets the null.
    auto [it, inserted] = registry.clients.try_emplace(name);
    if (!inserted) mcp_transport_close(*it->second.client);
    old = std::exchange(it->second, std::move(entry));
  }
  return std::move(started.initialize);
}

void disconnect_server(McpRegistry& registry, const std::string& name) {
  McpServerEntry old;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.clients.find(name);
    if (it == registry.clients.end()) return;
    mcp_transport_close(*it->second.client);
    old = std::move(it->second);
    registry.clients.erase(it);
  }
}

std::vector<ordered_json> statuses(McpRegistry& registry) {
  std::vector<std::pair<std::string, ordered_json>> named;
  {
    std::lock_guard lock(registry.mutex);
    named.reserve(registry.clients.size());
    for (const auto& [name, entry] : registry.clients) named.emplace_back(name, status_of(name, entry));
  }
  // The map has no order of its own. Bytes decide, so "Zeta" comes before "alpha".
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ordered_json> out;
  out.reserve(named.size());
  for (auto& [name, status] : named) out.push_back(std::move(status));
  return out;
}

Result<ordered_json> refresh_server(McpRegistry& registry, const std::string& name) {
  auto client = TRY(lookup_client(registry, name));
  json listed = TRY(mcp_client_list_tools(*client));
  const auto timeout = client->limits().request_timeout_secs;
  // A failed tool listing above ends the refresh with the entry untouched; a failed request here
  // just gives an empty list.
  auto list_of = [&](std::string_view method, std::string_view member) {
    auto result = mcp_client_request(*client, method, json::object(), timeout);
    return result ? list_member(*result, member) : json::array();
  };
  json resources = list_of("resources/list", "resources");
  json prompts = list_of("prompts/list", "prompts");
  update_entry(registry, name, [&](McpServerEntry& entry) {
    entry.tools = std::move(listed["tools"]);
    entry.resources = std::move(resources);
    entry.prompts = std::move(prompts);
    entry.last_error.reset();
  });
  // The record is built anew from the map, so a server disconnected during the requests ends in
  // the error below.
  for (auto& status : statuses(registry))
    if (status["server"] == name) return std::move(status);
  return fail(fmt::format("MCP server `{}` disappeared", name));
}

std::vector<McpServerTools> collect_mcp_tool_lists(McpRegistry& registry) {
  std::vector<std::pair<std::string, std::shared_ptr<McpClient>>> changed;
  {
    std::lock_guard lock(registry.mutex);
    for (const auto& [name, entry] : registry.clients)
      if (entry.client->take_tools_changed()) changed.emplace_back(name, entry.client);
  }
  // The lock is free during these listings, and their results are stored before the final copy is
  // made.
  for (const auto& [name, client] : changed) {
    auto listed = mcp_client_list_tools(*client);
    if (!listed) continue;
    update_entry(registry, name, [&](McpServerEntry& entry) { entry.tools = list_member(*listed, "tools"); });
  }
  std::vector<McpServerTools> out;
  std::lock_guard lock(registry.mutex);
  out.reserve(registry.clients.size());
  for (const auto& [name, entry] : registry.clients) out.push_back({name, entry.tools});
  return out;
}

void close_all(McpRegistry& registry) {
  std::unordered_map<std::string, McpServerEntry> taken;
  {
    std::lock_guard lock(registry.mutex);
    // Swapping empties the map in one step, so lookups fail from here on while the closing goes on
    // without the lock.
    taken.swap(registry.clients);
  }
  for (auto& [name, entry] : taken) mcp_transport_close(*entry.client);
}

}  // namespace torvanel::mcp
