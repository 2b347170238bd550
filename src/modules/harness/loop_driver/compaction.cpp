/*
 * Shrinks a conversation in two stages that both work on its split into exchanges: older tool
 * results are cut in place, then everything before a token-budgeted tail is sent to the model and
 * replaced by one user message holding its summary. maybe_compact drives both stages; an automatic
 * run first compares a token count with the threshold, while a manual request skips that test and
 * ends in an event whatever came of it. The summary stage builds the new conversation aside and
 * assigns it only after a usable reply.
 */
#include "modules/harness/loop_driver/compaction.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <iterator>
#include <optional>

#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/harness/llm/exchanges.hpp"

namespace torvanel::harness {

namespace {

// compaction_plan indexes this table with the numeric value of the mode, so the rows must stay in
// the order of the CompactionMode enumerators.
constexpr std::array<CompactionPlan, 3> kPlans = {{
    {0.6, 4000, 1000},   // aggressive
    {0.8, 8000, 1500},   // balanced
    {0.9, 16000, 2500},  // conservative
}};

// A tool result longer than this (in characters) in an older exchange is shortened to its
// first and last kPrunedKeep characters.
constexpr std::size_t kPruneAbove = 4000;
// Twice this value must not exceed kPruneAbove, or head and tail would overlap and the unsigned
// count of cut characters could wrap. As it stands, a result of 5000 characters loses 5000 - 2400
// = 2600.
constexpr std::size_t kPrunedKeep = 1200;
// Pruning and summarising leave this many of the last exchanges alone.
constexpr std::size_t kUntouchedExchanges = 2;

constexpr float kSummaryTemperature = 0.1f;

// Rounds up without computing n + 3, which could overflow: 8 gives 2, 9 gives 2 + 1 = 3.
std::uint64_t quarter_rounded_up(std::uint64_t n) { return n / 4 + (n % 4 != 0); }

// Where `part` (a view into `all`) ends, as an index of `all`.
std::size_t end_index(std::span<const ChatMessage> all, std::span<const ChatMessage> part) {
  // The pointer difference is defined only while `part` lies in the storage of `all`, so this has
  // to run before the vector is reallocated or replaced.
  return static_cast<std::size_t>(part.data() - all.data()) + part.size();
}

// No value means the content is short enough to stay. A shortened result is about 2400 characters
// plus the marker, well under the limit, so a later compaction does not cut it again.
std::optional<std::string> pruned_tool_result(std::string_view content) {
  const std::size_t chars = utf8_scalar_count(content);
  if (chars <= kPruneAbove) return std::nullopt;
  return fmt::format("{}\n[... {} chars pruned during compaction ...]\n{}", utf8_substr(content, 0, kPrunedKeep),
                     chars - 2 * kPrunedKeep, utf8_substr(content, chars - kPrunedKeep));
}

ChatMessage user_message(std::string content) {
  return ChatMessage{"user", std::move(content), std::nullopt, std::nullopt, std::nullopt, {}};
}

// The "summarized" key is present only when a summary replaced messages; after pruning alone it is
// left out rather than sent as false.
void emit_compaction(const CompactionContext& c, std::size_t pruned, bool summarized) {
  json event = {{"type", "compaction"}, {"prunedToolResults", pruned}};
  if (summarized) event["summarized"] = true;
  emit_turn_event(c.journal, c.session_id, c.sink, event);
}

// Replaces the older part of the conversation by the model's summary of it; whether it did.
// Every way out without a summary leaves the conversation as it is and reports nothing.
bool summarize_older_exchanges(const CompactionContext& c, const CompactionPlan& plan, std::size_t pruned,
                               std::vector<ChatMessage>& conversation) {
  // The exchanges are views into `conversation`, which therefore must not change until the cut has
  // been turned into an index.
  const auto exchanges = group_messages_into_exchanges(conversation);
  if (exchanges.size() < 2) return false;

  // The last exchange is always recent; the first earlier one that takes the recent part over
  // its budget ends the older part.
  std::uint64_t recent = estimate_message_tokens(exchanges.back());
  std::optional<std::size_t> older_end;
  // Walks back from the second to last exchange. With a budget of 8000 and exchanges of 2000, 4000
  // and 3000 tokens, the sum goes 3000, 7000, 9000; the first exchange crosses the budget, so it
  // is summarised itself and the last two stay.
  for (std::size_t i = exchanges.size() - 1; i-- > 0;) {
    recent += estimate_message_tokens(exchanges[i]);
    if (recent > plan.keep_recent_tokens) {
      older_end = end_index(conversation, exchanges[i]);
      break;
    }
  }
  // All exchanges fit in the recent budget, so there is no older part to summarise.
  if (!older_end) return false;

  // The older messages are copied, not moved, because the conversation must still be whole if the
  // call fails. The instruction goes last, since it speaks of the conversation above it.
  std::vector<ChatMessage> request_messages(conversation.begin(),
                                            conversation.begin() + static_cast<std::ptrdiff_t>(*older_end));
  request_messages.push_back(user_message(std::string(kCompactionInstruction)));
  ChatRequest request;
  request.max_tokens = plan.summary_max_tokens;
  request.temperature = kSummaryTemperature;
  request.route = c.route;
  request.system_prompt = c.system_prompt;
  request.messages = request_messages;
  request.tools = c.tools;

  auto reply = stream_compaction_reply(request, c.cancel, c.limits);
  if (!reply) {
    log::get("torvanel_lib::modules::harness::loop_driver")
        ->warn("[harness] compaction summary failed for session {}: {}", c.session_id, reply.error());
    return false;
  }
  // The view points into `reply`, which has to live until the summary message is built. A blank
  // answer counts as no summary; otherwise the older messages would be traded for an empty block.
  const std::string_view summary = trim_whitespace(reply->text);
  if (summary.empty()) return false;

  std::vector<ChatMessage> rewritten;
  // One place for the summary and one for each kept message: 20 messages cut at 14 need 6 + 1 = 7.
  rewritten.reserve(conversation.size() - *older_end + 1);
  rewritten.push_back(user_message(compacted_summary_message(summary)));
  rewritten.insert(rewritten.end(),
                   std::make_move_iterator(conversation.begin() + static_cast<std::ptrdiff_t>(*older_end)),
                   std::make_move_iterator(conversation.end()));
  conversation = std::move(rewritten);
  emit_compaction(c, pruned, true);
  return true;
}

}  // namespace

CompactionPlan compaction_plan(CompactionMode mode) { return kPlans[static_cast<std::size_t>(mode)]; }

// A window of 0 means unknown: balanced mode then starts at 120000 * 0.8 = 96000 tokens.
std::uint64_t compaction_threshold(std::uint64_t context_window, CompactionMode mode) {
  const std::uint64_t window = context_window == 0 ? kDefaultContextWindow : context_window;
  return static_cast<std::uint64_t>(std::floor(static_cast<double>(window) * compaction_plan(mode).trigger_factor));
}

// A message of 10 characters without tool calls counts 8 + 3 = 11.
std::uint64_t estimate_message_tokens(std::span<const ChatMessage> messages) {
  std::uint64_t total = 0;
  for (const auto& m : messages) {
    total += 8 + quarter_rounded_up(utf8_scalar_count(m.content));
    if (m.tool_calls) {
      ordered_json calls = ordered_json::array();
      for (const auto& call : *m.tool_calls) calls.push_back(jsonrecord::write(call));
      total += quarter_rounded_up(dump_json(calls).size());
    }
  }
  return total;
}

std::size_t prune_old_tool_results(std::vector<ChatMessage>& conversation) {
  const auto exchanges = group_messages_into_exchanges(conversation);
  // Also keeps the unsigned index below from wrapping. With five exchanges the index is 5 - 2 - 1
  // = 2, so exchanges 0 to 2 may be shortened.
  if (exchanges.size() <= kUntouchedExchanges) return 0;
  const std::size_t old_end = end_index(conversation, exchanges[exchanges.size() - kUntouchedExchanges - 1]);
  std::size_t shortened = 0;
  for (std::size_t i = 0; i < old_end; ++i) {
    ChatMessage& m = conversation[i];
    if (m.role != "tool") continue;
    // Only the text changes; the message keeps its place and its other fields.
    if (auto pruned = pruned_tool_result(m.content)) {
      m.content = std::move(*pruned);
      ++shortened;
    }
  }
  return shortened;
}

std::string compacted_summary_message(std::string_view summary) {
  return fmt::format(
      "This is an automatically generated checkpoint condensing an earlier span of the conversation to free up "
      "context. Continue the task directly without restating this notice.\n\n<compacted-summary>\n{}\n"
      "</compacted-summary>",
      summary);
}

void maybe_compact(const CompactionContext& c, std::vector<ChatMessage>& conversation) {
  const CompactionPlan plan = compaction_plan(c.mode);
  // Size is not tested here, yet a summary still needs older exchanges beyond the plan's recent
  // budget.
  if (c.manual_request) {
    const std::size_t pruned = prune_old_tool_results(conversation);
    if (summarize_older_exchanges(c, plan, pruned, conversation)) return;
    // The user asked, so they hear what came of it, even when there was nothing to do.
    if (pruned > 0) {
      emit_compaction(c, pruned, false);
      return;
    }
    emit_turn_event(c.journal, c.session_id, c.sink,
                    json{{"type", "compaction-skipped"}, {"reason", kNothingToCompact}, {"manual", true}});
    return;
  }
  const std::uint64_t threshold = compaction_threshold(c.route.context_window, c.mode);
  // The provider's own count is preferred; the estimate stands in when none was reported.
  const std::uint64_t count = c.last_input_tokens > 0 ? c.last_input_tokens : estimate_message_tokens(conversation);
  if (count < threshold) return;
  const std::size_t pruned = prune_old_tool_results(conversation);
  // The provider's count describes the conversation before pruning, so from here the estimate
  // decides. It covers the messages alone, not the system prompt or the tools.
  if (estimate_message_tokens(conversation) < threshold) {
    if (pruned > 0) emit_compaction(c, pruned, false);
    return;
  }
  (void)summarize_older_exchanges(c, plan, pruned, conversation);
}

}  // namespace torvanel::harness
