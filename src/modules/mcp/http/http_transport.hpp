#pragma once
// The Streamable HTTP transport of an MCP client: every JSON-RPC message becomes one POST to
// the server's URL, answered with a JSON body, a batch, or a server-sent-event stream holding
// the response. One worker thread owns the exchange: it keeps the session id the server
// hands out, adds the protocol headers, sends through the guarded send (the private-network
// policy), passes on what the server pushes inside its replies, and ends the session with a
// DELETE. Requests are served one at a time, in the order they were queued; one whose caller
// has stopped waiting is dropped unsent, and a POST that failed after any of it went out is
// reported, never sent again.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/async.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/mcp/client/client.hpp"
#include "modules/net/guarded_send.hpp"

namespace torvanel::mcp {

inline constexpr std::string_view kAcceptedReplyTypes = "application/json, text/event-stream";
// The most one reply body may hold (as much as one stdio message).
inline constexpr std::size_t kMaxHttpReplyBytes = kMaxMessageBytes;
// How long a dropped client's worker may still take for the exchange in hand and the DELETE.
inline constexpr std::chrono::seconds kHttpCloseGrace{5};

struct HttpRequestMessage {
  json request;
  OneShotSender<Result<json>> reply;
};
struct HttpNotifyMessage {
  json message;
  OneShotSender<Status> reply;
};
struct HttpCloseMessage {};
using HttpWorkerMessage = std::variant<HttpRequestMessage, HttpNotifyMessage, HttpCloseMessage>;

class McpHttpTransport {
 public:
  McpHttpTransport(ChannelSender<HttpWorkerMessage> to_worker, std::shared_ptr<http::Interruption> interruption,
                   std::jthread worker);
  ~McpHttpTransport();
  McpHttpTransport(const McpHttpTransport&) = delete;
  McpHttpTransport& operator=(const McpHttpTransport&) = delete;

  // False when the worker is gone.
  bool post(HttpWorkerMessage message);

 private:
  ChannelSender<HttpWorkerMessage> to_worker_;
  std::shared_ptr<http::Interruption> interruption_;
  std::jthread worker_;
};

// The headers of every POST: the configured ones under lower-case names, then content-type
// and accept (replacing configured values), the session id and the protocol version when
// given. Names the guarded send lets no caller set are left out.
net::HeaderList build_post_headers(const std::map<std::string, std::string>& configured,
                                   const std::optional<std::string>& session_id,
                                   const std::optional<std::string_view>& protocol_version);

// Starts the worker and the client's reader; sends nothing yet. Errors: "MCP HTTP URL cannot
// be empty", "Invalid MCP HTTP URL '{}': {}", "Invalid MCP HTTP scheme '{}': must be http or
// https", "Failed to spawn MCP HTTP thread: {}".
Result<std::shared_ptr<McpClient>> mcp_http_connect(std::string_view url,
                                                    const std::map<std::string, std::string>& headers,
                                                    bool allow_private, const McpLimits& limits = {});

// How a reply body is read, for the worker and its tests: the reply to `expected_id` (or,
// without one, the first that answers something), with every message the server pushed
// beside it given to `forward`.
Result<json> read_sse_reply(std::string_view body, std::optional<std::uint64_t> expected_id,
                            const std::function<void(json)>& forward);
Result<json> read_json_reply(std::string_view body, std::optional<std::uint64_t> expected_id,
                             const std::function<void(json)>& forward);

}  // namespace torvanel::mcp
