#pragma once
// The request bodies of the two wire formats: OpenAI-compatible chat completions and
// Anthropic messages. Pure functions of the request; objects come out with byte-sorted keys.
#include <string_view>

#include "core/json.hpp"
#include "modules/harness/llm/chat_request.hpp"

namespace torvanel::harness {

json build_openai_chat_body(const ChatRequest& request);
json build_anthropic_messages_body(const ChatRequest& request);

// False for reasoning models, which refuse a sampling temperature: ids starting "gpt-5",
// "o1", "o3" or "o4", ids containing "reasoner", and the hosted "torvanel-max" and
// "torvanel-auto" (ASCII case ignored).
bool model_accepts_temperature(std::string_view model_id);

// An Anthropic image block: a base64 source for a data URL, else a url source.
json anthropic_image_block(std::string_view url, std::string_view media_type);

// Appends the pending tool_result blocks as one user message and empties `pending`.
void flush_pending_tool_results(json& pending, json& messages);

}  // namespace torvanel::harness
