#pragma once
#include <span>
#include <vector>

#include "modules/harness/messages.hpp"

namespace torvanel::harness {

// The conversation cut into exchanges, each starting at a user message, so that pruning and
// compaction never separate a tool call from its result: a user message that arrives while
// calls of the current exchange are unanswered stays in it. The groups are views into
// `messages` and, joined in order, give it back.
std::vector<std::span<const ChatMessage>> group_messages_into_exchanges(std::span<const ChatMessage> messages);

}  // namespace torvanel::harness
