/*
 * Turns the raw bytes of a streamed provider answer into one ModelReply, passing text and
 * reasoning to the sink as they are read. feed() cuts the buffered bytes into lines, handle_line()
 * parses the JSON of a data line, and the handler for the wire format adds it to reply_ and to the
 * per-index maps in which tool calls grow. Pieces must be fed in arrival order; finish() comes
 * last and once, because it moves the collected state out.
 */
#include "modules/harness/llm/stream_reply.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/llm/provider_errors.hpp"
#include "modules/harness/llm/tool_arguments.hpp"

namespace torvanel::harness {

namespace {

// The pointer borrows from `object`. A value that is not an object gives null just like a missing
// key, so callers need not test the type first.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::string_view string_or_empty(const json& object, std::string_view key) {
  const std::string* s = string_member(object, key);
  return s ? std::string_view(*s) : std::string_view();
}

// Parsed numbers may be held as signed or unsigned, so both are taken: a signed 5 gives 5, while
// -1, 5.0 and "5" give nothing.
std::optional<std::uint64_t> as_u64(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// A missing or unusable count leaves the target alone, so a later event without the field does not
// wipe an earlier count.
void set_if_u64(std::uint64_t& target, const json* v) {
  if (auto n = as_u64(v)) target = *n;
}

std::uint64_t index_of(const json& value) { return as_u64(member(value, "index")).value_or(0); }

// A call's id, or "<prefix><index>" when the provider sent none.
std::string id_or(std::string_view id, std::string_view prefix, std::uint64_t index) {
  return id.empty() ? std::string(prefix) + std::to_string(index) : std::string(id);
}

constexpr std::size_t kMaxEventLineBytes = std::size_t{8} << 20;
// What one reply may collect: its text, reasoning, tool names and arguments together.
constexpr std::size_t kMaxReplyBytes = kMaxEventLineBytes;

Status stream_error(const json& value, std::string_view fallback) {
  const json* error = member(value, "error");
  const std::string* message = error ? string_member(*error, "message") : nullptr;
  return fail(friendly_provider_error(message ? std::string_view(*message) : fallback));
}

}  // namespace

StreamReplyParser::StreamReplyParser(WireFormat format, bool tools_offered, StreamSink sink)
    : format_(format), tools_offered_(tools_offered), sink_(std::move(sink)) {}

Status StreamReplyParser::feed(std::string_view bytes) {
  // Keep only the unconsumed tail, moving it down once it is less than half the buffer.
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = scanned_ = 0;
  } else if (consumed_ > 0 && consumed_ * 2 >= buffer_.size()) {
    // The tail moved here is no longer than the part dropped, which keeps the copying in
    // proportion to the bytes read. With 100 bytes buffered, 60 consumed and 100 scanned, 40 bytes
    // remain and scanned_ becomes 40.
    buffer_.erase(0, consumed_);
    // scanned_ can lie behind consumed_, since it advances only when a search finds no line feed;
    // the test keeps the unsigned subtraction from wrapping.
    scanned_ = scanned_ > consumed_ ? scanned_ - consumed_ : 0;
    consumed_ = 0;
  }
  buffer_.append(bytes);
  for (;;) {
    // The unfinished line's bytes were searched by the earlier pieces: only the new ones are.
    auto lf = buffer_.find('\n', std::max(consumed_, scanned_));
    if (lf == std::string::npos) {
      scanned_ = buffer_.size();
      // A provider that never ends its line would otherwise grow the buffer without limit.
      if (buffer_.size() - consumed_ > kMaxEventLineBytes)
        return fail(fmt::format("the model stream sent a line longer than {} bytes", kMaxEventLineBytes));
      return ok();
    }
    std::string_view line(buffer_.data() + consumed_, lf - consumed_);
    consumed_ = lf + 1;
    if (TRY(handle_line(line)) == LineResult::Done) return ok();
  }
}

// Called before a piece is appended, so one that would pass the limit reaches neither the reply
// nor the sink. The total is not rolled back on failure, so later pieces fail too.
Status StreamReplyParser::collect(std::size_t bytes) {
  collected_ += bytes;
  if (collected_ > kMaxReplyBytes)
    return fail(fmt::format("the model reply is larger than {} bytes; the turn was stopped", kMaxReplyBytes));
  return ok();
}

// Lines arrive whole, so a UTF-8 character split between two pieces has been joined before its
// bytes are checked. Each data line has to hold a complete JSON value; one that does not parse is
// skipped and the stream goes on.
Result<StreamReplyParser::LineResult> StreamReplyParser::handle_line(std::string_view raw) {
  std::string decoded;
  std::string_view line = raw;
  if (!is_valid_utf8(line)) {
    decoded = utf8_lossy(line);
    line = decoded;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // A blank line ends an event in this protocol, so the event's name must not carry over to the
  // next one.
  if (line.empty()) {
    event_.reset();
    return LineResult::Continue;
  }
  if (line.starts_with("event:")) {
    event_ = std::string(trim_whitespace(line.substr(6)));
    return LineResult::Continue;
  }
  if (!line.starts_with("data:")) return LineResult::Continue;
  std::string_view payload = trim_whitespace(line.substr(5));
  if (payload == "[DONE]") return LineResult::Done;
  auto value = parse_json(payload);
  if (!value) return LineResult::Continue;
  TRY_STATUS(format_ == WireFormat::Anthropic ? handle_anthropic(*value) : handle_openai(*value));
  return LineResult::Continue;
}

Status StreamReplyParser::handle_openai(const json& value) {
  if (!value.is_object()) return ok();
  if (member(value, "error")) return stream_error(value, "Provider stream error");
  // Read before the choices because a chunk with the totals may have an empty choices array, which
  // returns below. Counts replace earlier ones and are not summed.
  if (const json* usage = member(value, "usage"); usage && usage->is_object()) {
    set_if_u64(reply_.input_tokens, member(*usage, "prompt_tokens"));
    set_if_u64(reply_.output_tokens, member(*usage, "completion_tokens"));
    if (const json* details = member(*usage, "prompt_tokens_details"))
      set_if_u64(reply_.cache_read_tokens, member(*details, "cached_tokens"));
  }
  const json* choices = member(value, "choices");
  if (!choices || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return ok();
  const json& choice = (*choices)[0];
  // A null reason, usual in chunks before the last, reads as empty and leaves the stored one in
  // place.
  if (std::string_view reason = string_or_empty(choice, "finish_reason"); !reason.empty())
    reply_.finish_reason = std::string(reason);
  const json* delta = member(choice, "delta");
  if (!delta || !delta->is_object()) return ok();

  const json* reasoning = member(*delta, "reasoning_content");
  if (!reasoning) reasoning = member(*delta, "reasoning");
  if (reasoning && reasoning->is_string() && !reasoning->get_ref<const std::string&>().empty()) {
    const auto& piece = reasoning->get_ref<const std::string&>();
    TRY_STATUS(collect(piece.size()));
    reply_.reasoning += piece;
    emit(ReasoningDelta{piece});
  }
  if (std::string_view piece = string_or_empty(*delta, "content"); !piece.empty()) {
    TRY_STATUS(collect(piece.size()));
    reply_.text += piece;
    emit(TextDelta{piece});
  }
  const json* calls = member(*delta, "tool_calls");
  if (!calls || !calls->is_array()) return ok();
  for (const auto& fragment : *calls) {
    std::uint64_t index = index_of(fragment);
    // The first fragment of an index creates its entry and later ones extend it: arguments `{"a"`
    // and then `:1}` at index 0 become `{"a":1}`. The id is replaced instead, and a fragment
    // without one keeps the id already known.
    ToolCallAccumulator& acc = tool_calls_[index];
    if (fragment.is_object()) {
      if (std::string_view id = string_or_empty(fragment, "id"); !id.empty()) acc.id = std::string(id);
      if (const json* function = member(fragment, "function"); function && function->is_object()) {
        const std::string_view name = string_or_empty(*function, "name");
        const std::string_view arguments = string_or_empty(*function, "arguments");
        TRY_STATUS(collect(name.size() + arguments.size()));
        acc.name += name;
        acc.arguments += arguments;
      }
    }
    // A call is announced as soon as it has a name, with the id known by then or one such as
    // call_0; the flag keeps later argument fragments from announcing it again.
    if (!acc.announced && !acc.name.empty()) {
      acc.announced = true;
      std::string id = id_or(acc.id, "call_", index);
      emit(ToolInputStart{id, acc.name});
    }
  }
  return ok();
}

Status StreamReplyParser::handle_anthropic(const json& value) {
  std::string_view type = string_or_empty(value, "type");
  // The payload's own type wins; the name from a preceding event line is used only when it has
  // none.
  if (type.empty() && event_) type = *event_;

  if (type == "message_start") {
    if (const json* message = member(value, "message"))
      if (const json* usage = member(*message, "usage")) {
        set_if_u64(reply_.input_tokens, member(*usage, "input_tokens"));
        set_if_u64(reply_.cache_read_tokens, member(*usage, "cache_read_input_tokens"));
      }
  } else if (type == "content_block_start") {
    const json* block = member(value, "content_block");
    if (!block) return ok();
    std::uint64_t index = index_of(value);
    ContentBlockState state{std::string(string_or_empty(*block, "type")),
                            std::string(string_or_empty(*block, "id")),
                            std::string(string_or_empty(*block, "name")),
                            {}};
    // The same test decides at content_block_stop and in finish() whether a block becomes a call,
    // so text blocks are not announced.
    if (state.type == "tool_use" && !state.name.empty()) {
      std::string id = id_or(state.id, "toolu_", index);
      emit(ToolInputStart{id, state.name});
    }
    blocks_.insert_or_assign(index, std::move(state));
  } else if (type == "content_block_delta") {
    const json* delta = member(value, "delta");
    if (!delta) return ok();
    std::string_view kind = string_or_empty(*delta, "type");
    if (kind == "text_delta") {
      std::string_view piece = string_or_empty(*delta, "text");
      TRY_STATUS(collect(piece.size()));
      reply_.text += piece;
      emit(TextDelta{piece});
    } else if (kind == "thinking_delta") {
      std::string_view piece = string_or_empty(*delta, "thinking");
      TRY_STATUS(collect(piece.size()));
      reply_.reasoning += piece;
      emit(ReasoningDelta{piece});
    } else if (kind == "input_json_delta") {
      auto it = blocks_.find(index_of(value));
      // A fragment for a block that never started, or has already stopped, is dropped without
      // creating an entry.
      if (it == blocks_.end()) return ok();
      const std::string_view piece = string_or_empty(*delta, "partial_json");
      TRY_STATUS(collect(piece.size()));
      it->second.json_text += piece;
    }
  } else if (type == "content_block_stop") {
    std::uint64_t index = index_of(value);
    auto it = blocks_.find(index);
    if (it == blocks_.end()) return ok();
    // Taken out of the map so that finish(), which turns the remaining blocks into calls, does not
    // add this one twice.
    ContentBlockState block = std::move(it->second);
    blocks_.erase(it);
    if (block.type == "tool_use" && !block.name.empty())
      completed_.push_back(
          ToolCallSpec{id_or(block.id, "toolu_", index), std::move(block.name), parse_tool_arguments(block.json_text)});
  } else if (type == "message_delta") {
    if (const json* delta = member(value, "delta"))
      if (const std::string* reason = string_member(*delta, "stop_reason")) reply_.finish_reason = *reason;
    if (const json* usage = member(value, "usage")) set_if_u64(reply_.output_tokens, member(*usage, "output_tokens"));
  } else if (type == "error") {
    return stream_error(value, "Anthropic stream error");
  }
  return ok();
}

ModelReply StreamReplyParser::finish() {
  ModelReply reply = std::move(reply_);
  if (format_ == WireFormat::Anthropic) {
    reply.tool_calls = std::move(completed_);
    // Blocks still here were started but never stopped, for instance because the body broke off.
    // They follow the completed calls in index order, and arguments cut off mid-JSON come out as
    // an object with "_parse_error".
    for (auto& [index, block] : blocks_) {
      if (block.type != "tool_use" || block.name.empty()) continue;
      reply.tool_calls.push_back(
          ToolCallSpec{id_or(block.id, "toolu_", index), block.name, parse_tool_arguments(block.json_text)});
    }
  } else {
    for (auto& [index, acc] : tool_calls_) {
      if (acc.name.empty()) continue;
      reply.tool_calls.push_back(
          ToolCallSpec{id_or(acc.id, "call_", index), acc.name, parse_tool_arguments(acc.arguments)});
    }
  }
  // Native calls take precedence over calls written as text. When the text holds none either,
  // reply.text is left untouched, tags included.
  if (reply.tool_calls.empty() && tools_offered_) {
    TextToolCalls found = extract_text_tool_calls(reply.text);
    if (!found.calls.empty()) {
      reply.text = std::move(found.text);
      reply.tool_calls = std::move(found.calls);
      for (const auto& call : reply.tool_calls) emit(ToolInputStart{call.id, call.name});
    }
  }
  return reply;
}

}  // namespace torvanel::harness
