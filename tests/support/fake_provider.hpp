#pragma once
// A loopback stand-in for hosted model providers. It answers the OpenAI-compatible chat
// completions endpoint (POST .../chat/completions) and the Anthropic messages endpoint
// (POST .../messages) with recorded server-sent-event streams (tests/support/provider_fixtures/),
// and model lists (GET) with whatever a test sets. Faults are scripted per reply: an error
// status with a body (401, 429, 500 ...), a head that never comes, a stream that goes quiet or
// whose connection is cut, and wire framings that split lines across chunks or end them with
// CR LF.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.hpp"

namespace torvanel::testing {

// The text of a recorded stream, tests/support/provider_fixtures/<name>.sse.
std::string provider_fixture(const std::string& name);

struct ProviderReply {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::string body;  // the whole stream, or the body of an error status

  bool crlf = false;            // lines go out ending in CR LF
  std::size_t chunk_bytes = 0;  // 0: one chunk per event; else chunks of this size (lines split)
  std::chrono::milliseconds chunk_delay{0};

  // After this many chunks the stream (or an error body) goes quiet until the fake is released or destroyed
  // (and then ends normally), or the connection is cut (the body never ends).
  std::optional<std::size_t> quiet_after_chunks;
  std::optional<std::size_t> cut_after_chunks;
  bool silent_head = false;  // no response head until released (then 503)
  // The stream stops before its finishing events and stays open, a keep-alive comment every
  // 50 ms, until the client hangs up (counted by hangups()).
  bool hold_open = false;
};

// A recorded stream as it was sent.
ProviderReply fixture_reply(const std::string& fixture_name);
// An error status with the provider's JSON error body.
ProviderReply unauthorized_reply();  // 401, OpenAI's invalid_api_key
ProviderReply rate_limited_reply();  // 429
// 500 with a long, plain-text body that carries a secret in its first line.
ProviderReply server_error_reply(std::size_t body_bytes = 5000);

// Usage a built stream reports.
struct StreamUsage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
};
// One tool call of a built stream; `arguments` goes out as its JSON text.
struct StreamToolCall {
  std::string id;
  std::string name;
  std::string arguments = "{}";
};
// A stream in the wire format of one of the two providers (Anthropic when `anthropic`): the
// text (none when empty) in `pieces` deltas of about equal size, then the tool calls, then the
// usage and the end of the message.
ProviderReply stream_reply(bool anthropic, const std::string& text, const std::vector<StreamToolCall>& calls = {},
                           StreamUsage usage = {}, std::size_t pieces = 1);

class FakeProvider {
 public:
  FakeProvider();
  ~FakeProvider();  // releases every silence first
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path = "/v1") const;
  std::uint16_t port() const;

  // The reply to every model call whose "model" has no reply of its own.
  void reply_with(ProviderReply reply);
  // The reply to model calls naming `model` in their body.
  void reply_for_model(const std::string& model, ProviderReply reply);
  // Replies to model calls naming `model`, one per call in order; the last one repeats. It
  // takes precedence over reply_for_model.
  void script_for_model(const std::string& model, std::vector<ProviderReply> replies);
  // The answer to GET <target> (path and query), as sent; unknown targets answer 404.
  void answer_get(const std::string& target, int status, std::string body,
                  std::string content_type = "application/json");

  // Ends every silence now and from now on.
  void release();

  // Answers pages of any origin: every response allows it and preflight requests are granted
  // (a page's own fetch to the fake, beside the back end's).
  void allow_any_origin();

  std::vector<HttpRequest> requests() const;
  // How many held-open streams their client hung up on.
  std::size_t hangups() const;

 private:
  HttpResponse respond(const HttpRequest& request);
  HttpResponse stream_response(const ProviderReply& reply);
  // Blocks until released (the destructor releases too).
  void wait_released();

  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool any_origin_ = false;
  std::shared_ptr<std::atomic<std::size_t>> hangups_ = std::make_shared<std::atomic<std::size_t>>(0);
  ProviderReply default_reply_;
  std::map<std::string, ProviderReply> by_model_;
  std::map<std::string, std::deque<ProviderReply>> scripts_;
  std::map<std::string, HttpResponse> gets_;
  std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace torvanel::testing
