#pragma once
// Tool-call arguments as the model streams them (text), and tool calls that a model wrote
// into its answer between "<tool_call>" and "</tool_call>" instead of the native channel.
// Every call leaving here carries a JSON object as its arguments.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "modules/harness/messages.hpp"

namespace torvanel::harness {

// {} for blank text; the parsed object; else an object carrying "_raw" and "_parse_error".
json parse_tool_arguments(std::string_view text);

// Objects pass; null becomes {}; any other value an object with "_raw", "_invalid_type" and
// "_parse_error".
json normalize_tool_arguments(json value, std::string_view raw);

struct TextToolCalls {
  std::string text;                 // the answer without the blocks, trimmed
  std::vector<ToolCallSpec> calls;  // ids "inline_call_0", "inline_call_1" ... in text order
};

TextToolCalls extract_text_tool_calls(std::string_view text);

}  // namespace torvanel::harness
