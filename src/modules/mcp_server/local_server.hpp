#pragma once
// The program's own MCP server for other programs on this machine: HTTP/1.1 on 127.0.0.1 at a
// port the system picks at each start, path "/mcp", a bearer token made fresh for each start,
// one JSON-RPC message per connection. It offers the read-only workspace tools (repository
// map, file reading, directory listing, text search) and runs every call through the agent's
// tool gate as the session "local-mcp-server", read-only and approve-safe, without prompts.
//
// At most one server runs per registry; its record lives in the registry's local-server slot.
// The accept loop and each connection are coroutines on the shared run time; a tool call
// waits for the gate on the blocking pool without holding a run-time thread. Stopping ends
// the accept loop and closes the port; connections already accepted still get their answer.
// The loop outlives a full descriptor table (it waits and accepts again), holds at most a cap
// of connections open (the newest past it is answered 503 and closed), and a server whose
// loop has ended reports itself not running.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/tools/gate.hpp"
#include "modules/mcp/registry/registry.hpp"

namespace torvanel::mcp {

inline constexpr std::string_view kLocalMcpSessionId = "local-mcp-server";
inline constexpr std::string_view kLocalMcpTokenPrefix = "tvl_mcp_";
inline constexpr std::size_t kLocalMcpReadBuffer = 8192;
// Past any of these the connection is closed without an answer, like a failed read.
inline constexpr std::size_t kLocalMcpMaxLine = 8192;  // bytes of one line before its CR LF
inline constexpr std::size_t kLocalMcpMaxHeaderLines = 100;
// From the connection to the end of its body.
inline constexpr std::chrono::seconds kLocalMcpRequestTime{10};
inline constexpr std::size_t kLocalMcpMaxBody = 4194304;

// What one server is given; tests replace the gate's parts.
struct LocalMcpServerOptions {
  harness::ToolGateSeams seams;
  std::chrono::milliseconds request_time = kLocalMcpRequestTime;  // from the connection to the end of its body
  std::size_t max_connections = 0;  // open at once; 0: from the descriptor limit (listener_connection_cap)
};

// "tvl_mcp_" + 16 lower-case hex digits + "_" + 16 more, from the kernel's random source.
std::string new_local_mcp_token();

// {"running":false}, or running, url, token, port and workspaceRoot (when started with one),
// in that order.
ordered_json local_mcp_server_status(McpRegistry& registry);

// The server for `workspace_root` (none and "" differ): the running one when it was started
// for the same root, otherwise the old one stopped and a new one bound. Starts are taken one
// at a time, so two at once give one server.
Result<ordered_json> start_local_mcp_server(McpRegistry& registry, const std::optional<std::string>& workspace_root,
                                            const harness::HarnessState& harness,
                                            std::shared_ptr<const LocalMcpServerOptions> options = nullptr);

// Takes the record out of the slot and ends its accept loop; the port is closed when this
// returns (unless called from the run time's own threads, where the close is only queued).
// Nothing happens when no server runs. The application's exit calls it after close_all.
void stop_local_mcp_server(McpRegistry& registry);

}  // namespace torvanel::mcp
