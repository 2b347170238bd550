#pragma once
// The connected MCP servers under the names their callers gave them (any string, compared
// byte for byte), each with its last known tool, resource and prompt lists and the error of
// its last failed tool call. The lock guards only the map: every request to a server runs on
// a cloned client handle with the lock released, so a slow server delays only its own calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/mcp/client/client.hpp"

namespace torvanel::mcp {

inline constexpr std::uint64_t kPingTimeoutSecs = 10;

struct McpServerEntry {
  json tools = json::array();
  json resources = json::array();
  json prompts = json::array();
  std::optional<std::string> last_error;
  std::shared_ptr<McpClient> client;
};

// One server's tool list, as collect_mcp_tool_lists gives it.
struct McpServerTools {
  std::string server;
  json tools;
};

// The program's own loopback MCP server while one runs (modules/mcp_server starts it): what its
// status reports, and the handle that ends its accept loop.
struct LocalMcpServer {
  std::string url;
  std::string token;
  std::optional<std::string> workspace_root;
  std::uint16_t port = 0;
  std::function<void()> abort;
  std::function<bool()> listening;  // false once its accept loop has ended
};

// The one-or-none local server, behind its own lock; `starting` takes starts one at a time.
struct LocalMcpServerSlot {
  std::mutex starting;
  std::mutex mutex;
  std::optional<LocalMcpServer> record;
};

struct McpRegistry {
  static constexpr std::string_view kStateName = "McpRegistry";

  McpRegistry() = default;
  explicit McpRegistry(McpLimits limits) : limits(std::move(limits)) {}
  McpRegistry(const McpRegistry&) = delete;
  McpRegistry& operator=(const McpRegistry&) = delete;
  // Whatever is still connected is closed: no server process outlives the registry.
  ~McpRegistry();

  // The limits every new client gets; tests shorten them.
  McpLimits limits;
  std::mutex mutex;
  std::unordered_map<std::string, McpServerEntry> clients;
  LocalMcpServerSlot local_server;
};

// "MCP server `{name}` is not connected".
std::string not_connected_text(std::string_view name);

Result<std::shared_ptr<McpClient>> lookup_client(McpRegistry& registry, const std::string& name);
// Stores a client that finished its handshake under `name`; an entry of that name is replaced
// and its transport closed. Gives back the initialize result.
json register_client(McpRegistry& registry, const std::string& name, std::shared_ptr<McpClient> client,
                     McpStartResult started);
// Removes and closes the server's connection; an unknown name is no error.
void disconnect_server(McpRegistry& registry, const std::string& name);
// Every server's status record, sorted by name in byte order.
std::vector<ordered_json> statuses(McpRegistry& registry);
// Lists tools, resources and prompts again, clears the last error, gives the status record.
Result<ordered_json> refresh_server(McpRegistry& registry, const std::string& name);
// Every server's tools; a server that announced a changed list is listed again first (a
// failing listing keeps the previous list).
std::vector<McpServerTools> collect_mcp_tool_lists(McpRegistry& registry);
// Takes every connection out and closes them outside the lock.
void close_all(McpRegistry& registry);

// Runs `update` on the entry of `name` under the lock, if it is still registered.
template <class F>
void update_entry(McpRegistry& registry, const std::string& name, F&& update) {
  std::lock_guard lock(registry.mutex);
  if (auto it = registry.clients.find(name); it != registry.clients.end()) update(it->second);
}

// The array `member` of an object result, or an empty array.
json list_member(const json& result, std::string_view member);

}  // namespace torvanel::mcp
