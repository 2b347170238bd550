/*
 * Turns tool-call argument text into a JSON object and finds calls that a model wrote into its
 * answer between tags. Parsed arguments from both sources pass through normalize_tool_arguments(),
 * and malformed arguments come back as an object describing the problem, not as a failure.
 */
#include "modules/harness/llm/tool_arguments.hpp"

#include "core/text.hpp"

namespace torvanel::harness {

namespace {
constexpr std::string_view kOpenTag = "<tool_call>";
constexpr std::string_view kCloseTag = "</tool_call>";
}  // namespace

json parse_tool_arguments(std::string_view text) {
  std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return json::object();
  auto parsed = parse_json(trimmed);
  if (!parsed) {
    return {{"_raw", trimmed}, {"_parse_error", "Malformed tool argument JSON: " + parsed.error()}};
  }
  return normalize_tool_arguments(std::move(*parsed), trimmed);
}

// For the text [1] the result holds the string "[1]" under "_raw" and the parsed array under
// "_invalid_type".
json normalize_tool_arguments(json value, std::string_view raw) {
  if (value.is_object()) return value;
  if (value.is_null()) return json::object();
  return {
      {"_raw", raw}, {"_invalid_type", std::move(value)}, {"_parse_error", "Tool arguments must be a JSON object."}};
}

TextToolCalls extract_text_tool_calls(std::string_view text) {
  TextToolCalls out;
  if (text.find(kOpenTag) == std::string_view::npos) {
    out.text = std::string(text);
    return out;
  }
  std::string cleaned;
  cleaned.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find(kOpenTag, pos);
    if (open == std::string_view::npos) {
      cleaned += text.substr(pos);
      break;
    }
    cleaned += text.substr(pos, open - pos);
    // For the letter a, an opening tag, {}, a closing tag and the letter b, open is 1, inner 12
    // and close 14. pos then becomes 26, so the text ends as "ab"; the block has no name and gives
    // no call.
    std::size_t inner = open + kOpenTag.size();
    std::size_t close = text.find(kCloseTag, inner);
    if (close == std::string_view::npos) {
      cleaned += text.substr(open);  // an unclosed tag stays in the text
      break;
    }
    std::string_view block = trim_whitespace(text.substr(inner, close - inner));
    auto parsed = parse_json(block);
    if (parsed && parsed->is_object()) {
      auto name = parsed->find("name");
      if (name != parsed->end() && name->is_string()) {
        ToolCallSpec call;
        // Numbered by the calls accepted so far, so a skipped block leaves no gap in the ids.
        call.id = "inline_call_" + std::to_string(out.calls.size());
        call.name = name->get<std::string>();
        auto args = parsed->find("arguments");
        call.arguments = args == parsed->end() ? json::object() : normalize_tool_arguments(*args, block);
        out.calls.push_back(std::move(call));
      }
    }
    pos = close + kCloseTag.size();
  }
  out.text = std::string(trim_whitespace(cleaned));
  return out;
}

}  // namespace torvanel::harness
