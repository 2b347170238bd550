/*
 * Walks the conversation once and cuts it before a user message whenever no tool call of the
 * current group still waits for its result.
 */
#include "modules/harness/llm/exchanges.hpp"

namespace torvanel::harness {

std::vector<std::span<const ChatMessage>> group_messages_into_exchanges(std::span<const ChatMessage> messages) {
  std::vector<std::span<const ChatMessage>> groups;
  std::size_t start = 0;
  long long unanswered = 0;  // calls made minus results received in the current group
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ChatMessage& m = messages[i];
    // For user, assistant with two calls, tool, user, tool, the count is 1 at the second user
    // message, so all five stay one group.
    if (i > 0 && m.role == "user" && unanswered <= 0) {
      groups.push_back(messages.subspan(start, i - start));
      start = i;
      unanswered = 0;
    }
    if (m.role == "assistant" && m.tool_calls) unanswered += static_cast<long long>(m.tool_calls->size());
    if (m.role == "tool") --unanswered;
  }
  if (!messages.empty()) groups.push_back(messages.subspan(start));
  return groups;
}

}  // namespace torvanel::harness
