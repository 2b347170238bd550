/*
 * Makes one streaming model call and returns either the full reply or one error text. The request
 * is first turned into URL, headers and body and sent; a status outside 2xx has its body read as
 * an error, while a good one has its chunks fed to the parser until the stream ends. A single
 * interruption serves all phases: its deadline is set anew before each wait, and the turn's cancel
 * token triggers it too. Cancellation is checked first after each wait, so a cancelled turn is not
 * reported as a timeout or transport failure.
 */
#include "modules/harness/llm/stream_client.hpp"

#include <map>

#include <fmt/format.h>

#include "core/http_client.hpp"
#include "core/text.hpp"
#include "modules/harness/llm/provider_errors.hpp"
#include "modules/harness/llm/request_builders.hpp"
#include "modules/harness/model_router/providers.hpp"
#include "modules/harness/redact/redact.hpp"
#include "modules/net/guarded_send.hpp"

namespace torvanel::harness {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kErrorExcerptChars = 600;

// Fractions are cut off, so 1500 ms is shown as 1s.
long long whole_seconds(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

std::string head_timeout_text(std::chrono::milliseconds limit) {
  return friendly_provider_error(
      fmt::format("The model did not start responding within {}s, so the request was abandoned. Retry the turn.",
                  whole_seconds(limit)));
}

std::string quiet_stream_text(std::chrono::milliseconds limit) {
  return friendly_provider_error(
      fmt::format("The model's response stream went quiet for {}s and was cut off before it finished. Retry the turn.",
                  whole_seconds(limit)));
}

// A failed chunk read that means the provider went away mid-answer.
bool is_closed_connection(const http::TransportError& error) {
  // The error kind settles it when it is specific; otherwise the lower-cased message is searched
  // for wording typical of a broken stream.
  if (error.kind == http::TransportErrorKind::ConnectionClosed) return true;
  std::string lower = ascii_lower(error.full_text());
  for (std::string_view marker : {"decoding response body", "incomplete", "unexpected end of file", "connection reset"})
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

std::string chunk_error_text(const http::TransportError& error) {
  if (is_closed_connection(error)) {
    return friendly_provider_error(
        "The model's response stream was cut off before it finished (the provider closed the connection). Retry "
        "the turn.");
  }
  return friendly_provider_error(error.full_text());
}

// Removes its cancellation callback when the call ends.
class CancelLink {
 public:
  CancelLink(const CancelToken& token, std::shared_ptr<http::Interruption> interruption) : token_(token) {
    id_ = token_.on_cancel([interruption = std::move(interruption)] { interruption->interrupt(); });
  }
  ~CancelLink() { token_.remove_callback(id_); }
  CancelLink(const CancelLink&) = delete;
  CancelLink& operator=(const CancelLink&) = delete;

 private:
  CancelToken token_;
  std::uint64_t id_ = 0;
};

}  // namespace

PreparedModelRequest prepare_model_request(const ChatRequest& request) {
  const ProviderRoute& route = request.route;
  // The map keeps one value per name, so the order of the steps below decides which one wins.
  std::map<std::string, std::string> headers = {{"content-type", "application/json"}, {"accept", "text/event-stream"}};
  if (route.anthropic_format) {
    headers["anthropic-version"] = "2023-06-01";
    if (route.api_key) headers["x-api-key"] = *route.api_key;
  } else if (route.api_key) {
    headers["authorization"] = "Bearer " + *route.api_key;
  }
  // Runs after the authentication headers, so a route can replace them. Lower-casing makes
  // "Authorization" hit the existing "authorization" entry instead of adding a second one.
  for (const auto& [name, value] : route.extra_headers) headers[ascii_lower(name)] = value;
  if (!route.anthropic_format && route.provider == "torvanel" && request.thinking_level) {
    // The header carries any non-blank level, trimmed and lower-cased, even one that
    // thinking_params does not know.
    std::string level = ascii_lower(trim_whitespace(*request.thinking_level));
    if (!level.empty()) headers["x-torvanel-thinking-level"] = std::move(level);
  }
  // Added only if the route's extra headers did not already set one.
  headers.try_emplace("user-agent", kUserAgent);

  // A base ending in "/v1//" gives "/v1/chat/completions", without doubled slashes.
  std::string_view base = route.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  PreparedModelRequest prepared;
  prepared.url = std::string(base) + (route.anthropic_format ? "/messages" : "/chat/completions");
  prepared.headers.assign(headers.begin(), headers.end());
  prepared.body =
      dump_json(route.anthropic_format ? build_anthropic_messages_body(request) : build_openai_chat_body(request));
  return prepared;
}

Result<ModelReply> stream_model_reply(const ChatRequest& request, const CancelToken& cancel, const StreamSink& sink,
                                      const StreamLimits& limits) {
  // A turn that is already cancelled sends nothing.
  if (cancel.is_cancelled()) return fail(std::string(kTurnCancelledText));
  PreparedModelRequest prepared = prepare_model_request(request);

  // Every wait below (the send with its retries, each body chunk) races the deadline of its
  // phase and the turn's cancellation: either interrupts the exchange at once.
  // The exchange stays bound to the interruption after the send returns; the sink's own work
  // on this thread is not.
  auto interruption = std::make_shared<http::Interruption>();
  CancelLink link(cancel, interruption);
  auto cancelled = [&] { return cancel.is_cancelled(); };

  interruption->set_deadline(Clock::now() + limits.head);
  auto sent = [&] {
    http::ScopedInterruption scope(interruption);
    return net::send_safe_request("POST", prepared.url, prepared.headers, prepared.body,
                                  request.route.allow_private_network);
  }();
  if (cancelled()) return fail(std::string(kTurnCancelledText));
  if (!sent) {
    // The interruption's deadline tells a timeout apart from other send failures, whose own text
    // is passed on.
    if (interruption->deadline_passed()) return fail(head_timeout_text(limits.head));
    return fail(sent.error());
  }
  http::Response& response = **sent;

  if (response.status() < 200 || response.status() > 299) {
    // The error body has no time limit of its own, but a silent one must not hold the turn
    // forever: it counts as empty after the idle limit, and cancelling still ends the call.
    interruption->set_deadline(Clock::now() + limits.idle);
    auto body = response.read_all(net::kMaxWholeAnswerBytes);
    if (cancelled()) return fail(std::string(kTurnCancelledText));
    // Redaction comes before the cut to 600 characters; cutting first could split a secret so that
    // it is no longer recognised.
    std::string text = redact_sensitive_text(utf8_lossy(body ? *body : std::string()));
    return fail(friendly_provider_error(
        fmt::format("HTTP {}: {}", response.status(), utf8_substr(text, 0, kErrorExcerptChars))));
  }

  StreamReplyParser parser(request.route.anthropic_format ? WireFormat::Anthropic : WireFormat::OpenAiCompatible,
                           !request.tools.empty(), sink);
  for (;;) {
    // Renewed for each chunk, so a long answer may take any total time as long as no single wait
    // exceeds the idle limit.
    interruption->set_deadline(Clock::now() + limits.idle);
    auto chunk = response.next_chunk();
    if (cancelled()) return fail(std::string(kTurnCancelledText));
    if (!chunk) {
      if (interruption->deadline_passed()) return fail(quiet_stream_text(limits.idle));
      return fail(chunk_error_text(chunk.error()));
    }
    // The outer result reports a failed read, handled above; an empty inner value marks the normal
    // end of the body.
    if (!*chunk) break;
    // An error from the parser ends the call at once, without reading the rest of the stream.
    TRY_STATUS(parser.feed(**chunk));
  }
  return parser.finish();
}

Result<ModelReply> stream_compaction_reply(const ChatRequest& request, const CancelToken& cancel,
                                           const StreamLimits& limits) {
  return stream_model_reply(request, cancel, StreamSink{}, limits);
}

}  // namespace torvanel::harness
