#pragma once
// Keeps a long turn's conversation inside the model's context window. Before each model call
// the loop runs maybe_compact: first the large tool results of older exchanges are shortened;
// when that is not enough (or the user asked for it), the older part of the conversation is
// replaced by a summary the model writes, and the most recent exchanges stay word for word.
// Compaction never fails the turn: whatever goes wrong leaves the conversation as pruned.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/llm/stream_client.hpp"
#include "modules/harness/loop_driver/turn_events.hpp"
#include "modules/harness/messages.hpp"
#include "modules/harness/model_router/provider_settings.hpp"
#include "modules/harness/model_router/route.hpp"

namespace torvanel::harness {

struct CompactionPlan {
  double trigger_factor;             // share of the context window that starts a compaction
  std::uint64_t keep_recent_tokens;  // the recent exchanges kept word for word
  std::uint32_t summary_max_tokens;  // the summary call's answer ceiling
};

CompactionPlan compaction_plan(CompactionMode mode);

// The window used when the route reports none.
inline constexpr std::uint64_t kDefaultContextWindow = 120000;

// The token count at which the automatic compaction starts for this window and mode.
std::uint64_t compaction_threshold(std::uint64_t context_window, CompactionMode mode);

// A rough token count: 8 per message, a quarter of its content's characters, and a quarter of
// the bytes of its tool-call list written as JSON.
std::uint64_t estimate_message_tokens(std::span<const ChatMessage> messages);

// Shortens every tool result of more than 4000 characters outside the last two exchanges to
// its first and last 1200 characters around a marker; returns how many were shortened.
std::size_t prune_old_tool_results(std::vector<ChatMessage>& conversation);

inline constexpr std::string_view kCompactionInstruction =
    "You are acting as a compaction engine for this AI coding assistant. Condense the conversation ABOVE into a "
    "structured checkpoint so work resumes with zero loss of critical technical context.\n\n"
    "Output EXACTLY these Markdown sections using terse bullets and preserving exact paths, commands, identifiers, "
    "and error strings:\n"
    "## Primary Request and Intent\n## Key Technical Concepts\n## Files and Code\n## Errors and Fixes\n"
    "## Pending Jobs\n## Current Work\n## Next Step\n## Critical Context\n\n"
    "Do NOT call tools. If a <compacted-summary> block already exists above, merge it into one consolidated summary.";

// Why a compaction the user asked for did nothing ("compaction-skipped" event).
inline constexpr std::string_view kNothingToCompact = "the conversation is too short to compact yet";

// The user message that stands for the summarised part.
std::string compacted_summary_message(std::string_view summary);

struct CompactionContext {
  bool manual_request = false;          // the user asked (the loop already swapped the flag back)
  std::uint64_t last_input_tokens = 0;  // the provider's count of the turn's last call; 0: none reported
  const ProviderRoute& route;
  CompactionMode mode = CompactionMode::Balanced;
  std::string_view system_prompt;
  std::span<const ToolDefinition> tools;  // the step's tools, offered to the summary call as well
  const CancelToken& cancel;
  std::string_view session_id;
  const TurnSink& sink;
  JournalStore& journal;
  StreamLimits limits{};
};

// Rewrites `conversation` when it has grown past the plan's threshold or a compaction was
// asked for, and reports what it did as a "compaction" turn event. The summary call blocks
// the calling thread (the turn's own) until the model answers or the turn is cancelled; its
// usage is not the turn's and it streams nothing.
void maybe_compact(const CompactionContext& context, std::vector<ChatMessage>& conversation);

}  // namespace torvanel::harness
