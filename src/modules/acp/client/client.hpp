#pragma once
// One live connection to an external coding agent that speaks ACP over its standard streams:
// the stdio peer that runs it (a process group of its own, killed with the connection), the
// requests waiting for their responses, the prompt turn that currently receives the agent's
// updates, and the reader thread "torvanel-acp-client" that routes what the agent writes:
// responses to their requests, session updates to the active turn, permission requests to
// the permission handler, and a -32601 refusal to every other request. The program declares
// no client capabilities, so the agent's file-system and terminal methods are refused too.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/acp/client/limits.hpp"
#include "modules/acp/registry/agent_entry.hpp"
#include "modules/harness/model_router/provider_settings.hpp"
#include "modules/mcp/transport/jsonrpc.hpp"
#include "modules/mcp/transport/stdio_peer.hpp"

namespace torvanel::acp {

class AcpRegistry;

inline constexpr std::string_view kAcpClientName = "torvanel";
inline constexpr std::string_view kAcpClientVersion = "0.1.0";
inline constexpr int kAcpProtocolVersion = 1;
inline constexpr std::string_view kAgentExited = "ACP agent exited";

// Where a turn's events go: the interface channel, or a subagent lane. Called from the turn's
// own thread and from the connection's reader, possibly at the same time.
using EventSink = std::function<void(const json&)>;

// What the reader needs to know of the prompt turn running on a connection.
struct AcpActiveTurn {
  std::string turn_id;  // ms since the epoch when it was registered: the suffix of its part ids
  std::string agent_label;
  EventSink sink;
  // Writes one message to this agent and drops a write error; answers permission questions,
  // also after the turn has ended.
  std::function<void(const json&)> responder;
  std::shared_ptr<AcpRegistry> registry;  // none: no question can be put to the user
  harness::PermissionMode permission_mode = harness::PermissionMode::ApproveSafe;
};

class AcpClient final : public mcp::rpc::ReaderOwner, public std::enable_shared_from_this<AcpClient> {
 public:
  AcpClient(std::shared_ptr<mcp::StdioPeer> peer, AcpLimits limits);
  // Kills the agent's process group (the peer's end), then ends the reader.
  ~AcpClient() override;
  AcpClient(const AcpClient&) = delete;
  AcpClient& operator=(const AcpClient&) = delete;

  // Writes one message, whole, to the agent.
  Status send(const json& message);
  // Kills the agent's process group and reaps it.
  void kill();
  // True while the agent process has not ended.
  bool is_alive();
  pid_t pid() const;
  std::uint64_t take_id() { return ids_.take(); }
  const AcpLimits& limits() const { return limits_; }

  // Set when the agent's output ended, or by a caller that stopped the agent; a connection
  // with it set is not reused.
  std::atomic<bool> closed{false};

  // The turn slot: replaced by a newer turn, emptied by whichever turn ends first.
  void set_active_turn(AcpActiveTurn turn);
  void clear_active_turn();
  std::optional<AcpActiveTurn> active_turn() const;

  // Starts the reader on the peer's values. Called once, by the creator.
  void start_reader(ChannelReceiver<json> incoming);

  // mcp::rpc::ReaderOwner
  mcp::rpc::PendingReplies& pending() override { return pending_; }
  void on_request(const json& id, const std::string& method, const json& message) override;
  void on_notification(const std::string& method, const json& message) override;
  std::optional<std::string> stream_end_text() override;

 private:
  std::shared_ptr<mcp::StdioPeer> peer_;
  AcpLimits limits_;
  mcp::rpc::PendingReplies pending_;
  mcp::rpc::RequestIds ids_;
  mutable std::mutex turn_mutex_;
  std::optional<AcpActiveTurn> active_turn_;
  std::jthread reader_;
};

struct AcpConnection {
  std::shared_ptr<AcpClient> client;
  json initialize;  // the agent's initialize result, unchanged
};

// The two halves of a connection: the agent's process and reader started (no waiting), and
// `initialize` sent and answered (a failure stops the agent).
Result<std::shared_ptr<AcpClient>> acp_client_start(const AcpAgentEntry& entry, const std::optional<std::string>& cwd,
                                                    const AcpLimits& limits = {});
Result<json> acp_client_initialize(AcpClient& client);

// Starts the agent of `entry` (in `cwd` when given), its reader, and sends `initialize`.
// Fails with "failed to launch ACP agent `{name}`: {peer's error}", or with the initialize
// request's error; a connection whose initialize failed has its process group killed.
Result<AcpConnection> acp_client_connect(const AcpAgentEntry& entry, const std::optional<std::string>& cwd,
                                         const AcpLimits& limits = {});

// One request: the response's result, or "ACP `{method}` write failed: {}", "ACP `{method}`
// timed out after {n}s", or the agent's error text ("ACP agent exited" once its output ended).
// Blocks for up to the time-out: never call it on an event-loop thread.
Result<json> acp_client_request(AcpClient& client, std::string_view method, json params, std::uint64_t timeout_secs);

// Marks the connection closed and kills the agent: a turn waiting on it ends with "ACP agent
// exited".
void acp_stop_client(AcpClient& client);

// The exit clean-up of every agent connection: takes them all out of the registry under its
// lock, then, outside it, stops each one.
void acp_close_all_clients(AcpRegistry& registry);

}  // namespace torvanel::acp
