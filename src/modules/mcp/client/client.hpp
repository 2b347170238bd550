#pragma once
// One MCP session with one server, over a stdio peer or the Streamable HTTP worker: requests
// with time-outs, messages without reply, the opening handshake and the paged tool listing.
// A reader thread per client routes what the server sends: responses to their waiting
// requests, a method-not-found answer to every request of the server, and the note that its
// tool list changed. Failures of a stdio server name its state and its last stderr lines.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/mcp/transport/jsonrpc.hpp"
#include "modules/mcp/transport/stdio_peer.hpp"

namespace torvanel::mcp {

inline constexpr std::string_view kClientLogTarget = "torvanel_lib::modules::mcp::client";
inline constexpr std::string_view kMcpProtocolVersion = "2025-06-18";
inline constexpr std::string_view kClientName = "torvanel";
inline constexpr std::string_view kClientVersion = "0.1.0";

// The time limits and bounds of a client; tests shorten them.
struct McpLimits {
  std::uint64_t initialize_timeout_secs = 30;  // stdio only
  std::uint64_t request_timeout_secs = 60;
  std::uint64_t http_wait_secs = 60;  // every HTTP request, whatever the caller asked for
  std::size_t max_tool_pages = 50;
  // After a stdio server's output ended: how long to wait for its exit and the rest of its
  // standard error before the waiting requests are failed with them.
  std::chrono::milliseconds exit_settle{2000};
  PeerLimits peer;
};

class McpHttpTransport;

// What the handshake gives: the initialize result and the three lists.
struct McpStartResult {
  json initialize;
  json tools;
  json resources;
  json prompts;
};

class McpClient final : public rpc::ReaderOwner, public std::enable_shared_from_this<McpClient> {
 public:
  using Transport = std::variant<std::shared_ptr<StdioPeer>, std::unique_ptr<McpHttpTransport>>;

  McpClient(Transport transport, std::string label, McpLimits limits);
  // Ends the transport (a stdio peer is killed; an HTTP worker gets a bounded time for what it
  // has in hand), then the reader.
  ~McpClient() override;

  const std::string& label() const { return label_; }
  std::string_view kind() const;  // "stdio" or "http"
  bool tools_changed() const { return tools_changed_.load(); }
  // Reads and clears the changed-tools note in one step, so only one caller lists again.
  bool take_tools_changed() { return tools_changed_.exchange(false); }
  std::optional<json> server_info() const;
  std::optional<std::string> protocol_version() const;
  // The stdio peer, or nullptr for HTTP.
  StdioPeer* stdio_peer() const;
  McpHttpTransport* http_transport() const;
  const McpLimits& limits() const { return limits_; }
  std::uint64_t take_id() { return ids_.take(); }

  // Starts the reader thread on `incoming` (the peer's values, or the HTTP worker's forwarded
  // messages). Called once, by the creator.
  void start_reader(ChannelReceiver<json> incoming);

  // rpc::ReaderOwner
  rpc::PendingReplies& pending() override { return pending_; }
  void on_request(const json& id, const std::string& method, const json& message) override;
  void on_notification(const std::string& method, const json& message) override;
  std::optional<std::string> stream_end_text() override;

 private:
  friend Result<McpStartResult> mcp_client_start(McpClient& client);
  friend Result<json> mcp_client_list_tools(McpClient& client);

  Transport transport_;
  std::string label_;
  McpLimits limits_;
  rpc::PendingReplies pending_;
  rpc::RequestIds ids_;
  std::atomic<bool> tools_changed_{false};
  mutable std::mutex server_info_mutex_;
  std::optional<json> server_info_;
  mutable std::mutex protocol_version_mutex_;
  std::optional<std::string> protocol_version_;
  std::jthread reader_;
};

// Starts `program` as a stdio peer and a client on it, labelled with the command line.
Result<std::shared_ptr<McpClient>> mcp_stdio_connect(const std::string& program, const std::vector<std::string>& args,
                                                     const std::map<std::string, std::string>& env,
                                                     const std::optional<std::string>& cwd,
                                                     const McpLimits& limits = {});
// A client on a started peer, its reader running.
std::shared_ptr<McpClient> make_stdio_client(SpawnedPeer spawned, std::string label, const McpLimits& limits = {});

// The response's result, or "MCP `{method}` failed: ..." with the reason.
Result<json> mcp_client_request(McpClient& client, std::string_view method, json params, std::uint64_t timeout_secs);
// A message that expects no response (a notification, our answer to a server request).
Status mcp_client_notify(McpClient& client, const json& message);

// The handshake: initialize, notifications/initialized, the tool listing, then resources and
// prompts (whose failures give empty lists).
Result<McpStartResult> mcp_client_start(McpClient& client);
// {"tools": [...]} over every page (at most the client's page limit); clears tools_changed
// before it asks, so a change announced meanwhile is listed next time.
Result<json> mcp_client_list_tools(McpClient& client);

// "MCP `{method}` failed: {message}", for a stdio client followed by "; server process exited"
// once it has, and "\n; stderr: " with its last stderr lines joined by " | ".
std::string mcp_error_text(McpClient& client, std::string_view method, std::string_view message);
using rpc::rpc_error_text;

// Ends the connection: kills a stdio server (returning once it has ended), or queues the
// HTTP session's close and returns at once.
void mcp_transport_close(McpClient& client);

}  // namespace torvanel::mcp
