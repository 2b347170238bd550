#pragma once
// One streamed call to a language model: the request body of the route's wire format sent
// through the guarded send, the server-sent events read as they arrive (pieces to the sink at
// once), and the complete answer returned. Two time limits (until the response head, and of
// silence between chunks) and the turn's cancellation end the call early; every failure is
// one text for the user.
//
// The call blocks its thread for the whole exchange: run it on the blocking pool (or the
// turn's own worker). Cancelling from another thread ends any wait at once.
#include <chrono>
#include <string>

#include "core/async.hpp"
#include "core/result.hpp"
#include "modules/harness/llm/chat_request.hpp"
#include "modules/harness/llm/stream_reply.hpp"
#include "modules/net/guarded_send.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kTurnCancelledText = "Turn cancelled.";

struct StreamLimits {
  std::chrono::milliseconds head{std::chrono::seconds(120)};  // send, retries and response head
  std::chrono::milliseconds idle{std::chrono::seconds(120)};  // silence between body chunks
};

// What goes on the wire for a request: the URL, the headers (lower-case names) and the body.
struct PreparedModelRequest {
  std::string url;
  net::HeaderList headers;
  std::string body;
};

PreparedModelRequest prepare_model_request(const ChatRequest& request);

Result<ModelReply> stream_model_reply(const ChatRequest& request, const CancelToken& cancel, const StreamSink& sink,
                                      const StreamLimits& limits = {});

// The same call with every streamed piece discarded (context compaction).
Result<ModelReply> stream_compaction_reply(const ChatRequest& request, const CancelToken& cancel,
                                           const StreamLimits& limits = {});

}  // namespace torvanel::harness
