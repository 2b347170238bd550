/*
 * Matches JSON-RPC responses to the callers waiting for them and sorts whatever else a peer sends.
 * `call` registers a one-shot sender under the id, sends the request and waits; meanwhile
 * `read_messages` classifies each message and hands a response to the sender taken from the same
 * PendingReplies. Taking removes the entry, so the reader and a time-out cannot both own one
 * waiter. The Dialect passed in settles what counts as a request and how errors are worded.
 */
#include "modules/mcp/transport/jsonrpc.hpp"

#include <limits>

#include <fmt/format.h>

namespace torvanel::mcp::rpc {

OneShotReceiver<Reply> PendingReplies::add(std::uint64_t id) {
  auto [sender, receiver] = make_one_shot<Reply>();
  std::lock_guard lock(mutex_);
  // A second add of an id still waiting would replace its sender, so ids must not repeat within a
  // connection.
  waiting_[id] = std::move(sender);
  return std::move(receiver);
}

std::optional<OneShotSender<Reply>> PendingReplies::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return std::nullopt;
  std::optional<OneShotSender<Reply>> sender(std::move(it->second));
  waiting_.erase(it);
  return sender;
}

std::vector<OneShotSender<Reply>> PendingReplies::take_all() {
  std::vector<OneShotSender<Reply>> all;
  std::lock_guard lock(mutex_);
  all.reserve(waiting_.size());
  for (auto& [id, sender] : waiting_) all.push_back(std::move(sender));
  waiting_.clear();
  return all;
}

std::size_t PendingReplies::size() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

// 7 gives 7, whether stored signed or unsigned; -1, 7.0 and "7" give nullopt.
std::optional<std::uint64_t> counting_id(const json& id) {
  if (id.is_number_unsigned()) return id.get<std::uint64_t>();
  if (id.is_number_integer()) {
    auto v = id.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::string mcp_refusal_text(std::string_view method) {
  return fmt::format("Method not supported by client: {}", method);
}

std::string acp_refusal_text(std::string_view method) {
  return fmt::format("Unsupported ACP client method '{}'", method);
}

std::string rpc_error_text(const json& error) {
  if (!error.is_object()) return "unknown error";
  auto message = error.find("message");
  std::string text = message != error.end() && message->is_string() ? message->get<std::string>() : "unknown error";
  auto code = error.find("code");
  // Code -32601 with message "x" gives "x (code -32601)"; an unsigned code above
  // 9223372036854775807 is left out of the text.
  if (code != error.end() && code->is_number_integer()) {
    if (!code->is_number_unsigned()) return fmt::format("{} (code {})", text, code->get<std::int64_t>());
    if (code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fmt::format("{} (code {})", text, code->get<std::uint64_t>());
  }
  return text;
}

std::string acp_error_text(const json& error) {
  std::string text = "ACP agent error";
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) text = message->get<std::string>();
    auto code = error.find("code");
    // The unsigned check is needed because 18446744073709519616, read as a signed 64-bit value,
    // would also be -32000.
    if (code != error.end() && code->is_number_integer() && !code->is_number_unsigned() &&
        code->get<std::int64_t>() == -32000)
      text = "auth_required: " + text;
  }
  return text;
}

json request_message(std::uint64_t id, std::string_view method, json params) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

json refusal_message(const json& id, std::string_view method, const Dialect& dialect) {
  return json{
      {"jsonrpc", "2.0"}, {"id", id}, {"error", json{{"code", -32601}, {"message", dialect.refusal_text(method)}}}};
}

Incoming classify(const json& message, const Dialect& dialect) {
  Incoming in;
  if (!message.is_object()) return in;
  auto id = message.find("id");
  auto method = message.find("method");
  const bool has_method = method != message.end() && method->is_string();
  std::optional<std::uint64_t> counting = id != message.end() ? counting_id(*id) : std::nullopt;
  const bool request_id = dialect.any_id_makes_request ? id != message.end() : counting.has_value();
  // A method outranks an id, so a message with both is never a response. With id "a" it is a
  // request for ACP and a notification for MCP; without a method, id "a" leaves it Dropped.
  if (has_method) {
    in.method = method->get<std::string>();
    in.kind = request_id ? Kind::Request : Kind::Notification;
    return in;
  }
  if (counting) {
    in.kind = Kind::Response;
    in.id = *counting;
  }
  return in;
}

std::expected<json, CallFailure> call(PendingReplies& pending, std::uint64_t id, const json& request,
                                      const std::function<Status(const json&)>& send,
                                      std::chrono::milliseconds timeout) {
  auto receiver = pending.add(id);
  if (auto sent = send(request); !sent) {
    pending.take(id);
    return std::unexpected(CallFailure{CallFailure::Kind::WriteFailed, sent.error()});
  }
  auto reply = receiver.wait_for(timeout);
  if (!reply) {
    // The reader may have taken the sender just before; its reply then goes to a receiver no one
    // waits on.
    pending.take(id);
    return std::unexpected(CallFailure{CallFailure::Kind::TimedOut, {}});
  }
  // An error response and the end of the stream both arrive here, as either reaches the waiter as
  // an error text.
  if (!*reply) return std::unexpected(CallFailure{CallFailure::Kind::Answered, std::move(reply->error())});
  return std::move(**reply);
}

namespace {

void deliver_response(PendingReplies& pending, std::uint64_t id, const json& message, const Dialect& dialect) {
  auto waiter = pending.take(id);
  if (!waiter) return;
  auto error = message.find("error");
  // An `error` member decides even beside a `result`; with neither, the caller gets a successful
  // null.
  if (error != message.end()) {
    waiter->send(fail(dialect.error_text(*error)));
    return;
  }
  auto result = message.find("result");
  waiter->send(result != message.end() ? *result : json(nullptr));
}

}  // namespace

void read_messages(ChannelReceiver<json>& incoming, const std::weak_ptr<ReaderOwner>& owner, const Dialect& dialect) {
  while (auto message = incoming.recv()) {
    // The strong reference lasts for one message only, so a reader blocked in recv does not keep
    // the owner alive. Handlers run on this thread, and a slow one delays the responses behind it.
    auto self = owner.lock();
    if (!self) return;
    Incoming in = classify(*message, dialect);
    switch (in.kind) {
      case Kind::Response: deliver_response(self->pending(), in.id, *message, dialect); break;
      case Kind::Request: self->on_request(message->at("id"), in.method, *message); break;
      case Kind::Notification: self->on_notification(in.method, *message); break;
      case Kind::Dropped: break;
    }
  }
  auto self = owner.lock();
  if (!self) return;
  auto text = self->stream_end_text();
  // Without a text the waiters stay registered and are left to their own time-outs.
  if (!text) return;
  for (auto& waiter : self->pending().take_all()) waiter.send(fail(*text));
}

}  // namespace torvanel::mcp::rpc
