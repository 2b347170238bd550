#pragma once
// One model call's request, as the turn loop or the compaction step hands it to the request
// builders and the streaming client. It borrows the conversation, the tools and the system
// prompt from its caller, which keeps them alive for the call.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "modules/harness/messages.hpp"
#include "modules/harness/model_router/route.hpp"

namespace torvanel::harness {

struct ChatRequest {
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  ProviderRoute route;
  std::string_view system_prompt;
  std::span<const ChatMessage> messages;
  std::span<const ToolDefinition> tools;
  std::optional<std::string> thinking_level;  // as the turn request gave it
};

// What a thinking level asks of each format: OpenAI's "reasoning_effort" and the Anthropic
// thinking budget in tokens.
struct ThinkingParams {
  std::string_view reasoning_effort;
  std::uint32_t anthropic_budget;
};

// The parameters of one of the six levels ("low" ... "ultracode"), compared exactly; none for
// any other value.
std::optional<ThinkingParams> thinking_params(const std::optional<std::string>& level);

}  // namespace torvanel::harness
