#pragma once
// A model's answer as server-sent events, read as it arrives: text, reasoning and every newly
// started tool call go to a sink at once, and the whole answer (with its tool calls assembled
// and the provider's usage) is returned when the body ends. Both wire formats.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/harness/messages.hpp"

namespace torvanel::harness {

// Pieces of a live answer; the views are valid during the sink call only.
struct TextDelta {
  std::string_view text;
};
struct ReasoningDelta {
  std::string_view text;
};
struct ToolInputStart {  // a tool call's name became known; once per call
  std::string_view id;
  std::string_view name;
};
using StreamDelta = std::variant<TextDelta, ReasoningDelta, ToolInputStart>;
using StreamSink = std::function<void(const StreamDelta&)>;

struct ModelReply {
  std::string text;
  std::string reasoning;
  std::vector<ToolCallSpec> tool_calls;
  std::string finish_reason = "stop";  // as the provider sent it
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
};

enum class WireFormat : std::uint8_t { OpenAiCompatible, Anthropic };

class StreamReplyParser {
 public:
  // `tools_offered`: the request offered tools, so tool calls written as text are recovered
  // when the answer has no native ones.
  StreamReplyParser(WireFormat format, bool tools_offered, StreamSink sink);

  // Consumes every complete line received so far. A "[DONE]" payload stops the lines of this
  // piece (the rest waits for the next one). An error the provider put into the stream ends
  // the call: its text, in the user's words. So does a line longer than 8 MiB, and a reply
  // whose text, reasoning and tool calls together pass 8 MiB.
  Status feed(std::string_view bytes);

  // The answer once the body has ended. A last line without a line feed is never read.
  ModelReply finish();

 private:
  struct ToolCallAccumulator {
    std::string id, name, arguments;
    bool announced = false;
  };
  struct ContentBlockState {
    std::string type, id, name, json_text;
  };
  enum class LineResult { Continue, Done };

  Result<LineResult> handle_line(std::string_view line);
  Status handle_openai(const json& value);
  Status handle_anthropic(const json& value);
  // Counts `bytes` more of the reply; fails past the reply's limit.
  Status collect(std::size_t bytes);
  void emit(const StreamDelta& delta) const {
    if (sink_) sink_(delta);
  }

  WireFormat format_;
  bool tools_offered_;
  StreamSink sink_;
  std::string buffer_;
  std::size_t consumed_ = 0;   // bytes of buffer_ already read
  std::size_t scanned_ = 0;    // bytes of buffer_ known to hold no line feed after consumed_
  std::size_t collected_ = 0;  // bytes of text, reasoning and tool calls the reply holds
  std::optional<std::string> event_;
  ModelReply reply_;
  std::map<std::uint64_t, ToolCallAccumulator> tool_calls_;  // OpenAI, by index
  std::map<std::uint64_t, ContentBlockState> blocks_;        // Anthropic, by index
  std::vector<ToolCallSpec> completed_;                      // Anthropic, in stop order
};

}  // namespace torvanel::harness
