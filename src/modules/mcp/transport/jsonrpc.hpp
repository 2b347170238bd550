#pragma once
// The JSON-RPC 2.0 plumbing that the MCP client and the ACP client share: request ids, the map
// of requests waiting for their response, the timed wait for one reply, the reader that routes
// what a peer sends, and the refusal of requests we do not serve. The two protocols differ in
// a few rules, kept side by side in one table (Dialect) so that they are settled once:
//
//   |                  | MCP                                   | ACP                                  |
//   |------------------|---------------------------------------|--------------------------------------|
//   | a request is     | a method with a u64 id                | a method with any id, null included  |
//   | refusal (-32601) | "Method not supported by client: {}"  | "Unsupported ACP client method '{}'" |
//   | error response   | "{msg} (code {n})", then decorated as | the message or "ACP agent error";    |
//   |                  | "MCP `{}` failed: {}" by the client   | "auth_required: " before code -32000 |
//   | stream ends      | the client's "<stream>" text, which   | "ACP agent exited"                   |
//   |                  | each waiter decorates once more       |                                      |
//
// Responses are matched only by a u64 id under both.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::mcp::rpc {

// What a waiting request receives: the response's result, or an error text.
using Reply = Result<json>;

// Ids of the requests of one connection: 1 first, each taken once.
class RequestIds {
 public:
  std::uint64_t take() { return next_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> next_{1};
};

// The requests of one connection that wait for their response, by id. The lock is held only
// to add or take one entry (or all of them).
class PendingReplies {
 public:
  // Registers `id` before its request is written, so an early response cannot be lost.
  OneShotReceiver<Reply> add(std::uint64_t id);
  std::optional<OneShotSender<Reply>> take(std::uint64_t id);
  std::vector<OneShotSender<Reply>> take_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, OneShotSender<Reply>> waiting_;
};

// The id as a response is matched by: a JSON number that is a non-negative integer.
std::optional<std::uint64_t> counting_id(const json& id);

struct Dialect {
  // True: a message with a method and any `id` member is a request (ACP); false: only a
  // counting id makes it one, and a method with any other id is a notification (MCP).
  bool any_id_makes_request;
  std::string (*refusal_text)(std::string_view method);
  // The text a waiter receives for the `error` member of a response.
  std::string (*error_text)(const json& error);
};

std::string mcp_refusal_text(std::string_view method);
std::string acp_refusal_text(std::string_view method);
// "{message} (code {code})" when the code is an integer in the signed 64-bit range, else the
// message; "unknown error" for a message that is not a string or an error that is not an object.
std::string rpc_error_text(const json& error);
// The message when it is a string, else "ACP agent error"; "auth_required: " before it when
// the code is the integer -32000.
std::string acp_error_text(const json& error);

inline constexpr Dialect kMcpDialect{false, &mcp_refusal_text, &rpc_error_text};
inline constexpr Dialect kAcpDialect{true, &acp_refusal_text, &acp_error_text};

// {"jsonrpc": "2.0", "id": id, "method": method, "params": params}
json request_message(std::uint64_t id, std::string_view method, json params);
// The -32601 answer to a request we do not serve, with the request's id as it came.
json refusal_message(const json& id, std::string_view method, const Dialect& dialect);

enum class Kind { Response, Request, Notification, Dropped };

struct Incoming {
  Kind kind = Kind::Dropped;
  std::uint64_t id = 0;  // responses
  std::string method;    // requests and notifications
};

Incoming classify(const json& message, const Dialect& dialect);

// Why a request over a line peer failed, for the caller to word.
struct CallFailure {
  enum class Kind { WriteFailed, TimedOut, Answered } kind;
  std::string text;  // the write error, or the text the reader gave the waiter
};

// One request over a peer that takes whole messages (`send`): registers the id, sends, waits
// at most `timeout`. A write failure or a time-out takes the id out of `pending`, so a late
// response finds no waiter and is dropped.
std::expected<json, CallFailure> call(PendingReplies& pending, std::uint64_t id, const json& request,
                                      const std::function<Status(const json&)>& send,
                                      std::chrono::milliseconds timeout);

// What the reader needs of the connection it serves.
class ReaderOwner {
 public:
  virtual ~ReaderOwner() = default;
  virtual PendingReplies& pending() = 0;
  virtual void on_request(const json& id, const std::string& method, const json& message) = 0;
  virtual void on_notification(const std::string& method, const json& message) = 0;
  // The error every waiting request receives once the stream has ended; nullopt: none.
  virtual std::optional<std::string> stream_end_text() = 0;
};

// The body of a connection's reader thread: routes every message of `incoming`, in order,
// while the owner exists (it is locked for each message and let go in between), and at the
// end of the stream fails every waiting request with the owner's text.
void read_messages(ChannelReceiver<json>& incoming, const std::weak_ptr<ReaderOwner>& owner, const Dialect& dialect);

}  // namespace torvanel::mcp::rpc
