// The token estimate, tool-result pruning and the compaction step, the summary call made
// against the loopback fake provider in both wire formats.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/text.hpp"
#include "modules/harness/llm/exchanges.hpp"
#include "modules/harness/loop_driver/compaction.hpp"
#include "support/fake_provider.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

using testing::FakeProvider;
using testing::ProviderReply;
using testing::TempDir;

ChatMessage msg(std::string role, std::string content) {
  return ChatMessage{std::move(role), std::move(content), std::nullopt, std::nullopt, std::nullopt, {}};
}

// An assistant message with no text and one call. The id is what pairs it with the tool_result
// that answers it.
ChatMessage tool_call(std::string id) {
  ChatMessage m = msg("assistant", "");
  m.tool_calls = std::vector<ToolCallSpec>{{id, "read_file", json{{"path", "a.txt"}}}};
  return m;
}

ChatMessage tool_result(std::string id, std::string content) {
  ChatMessage m = msg("tool", std::move(content));
  m.tool_call_id = std::move(id);
  m.name = "read_file";
  return m;
}

// One exchange: the user asks, the assistant calls a tool, the tool answers `result`.
void add_tool_exchange(std::vector<ChatMessage>& c, const std::string& ask, std::string result) {
  // The size makes the id unique within the conversation. Three messages go in at a time, so from
  // an empty start the ids are call-0, call-3, call-6 and the tool results sit at indexes 2, 5 and
  // 8, which the tests use.
  const std::string id = fmt::format("call-{}", c.size());
  c.push_back(msg("user", ask));
  c.push_back(tool_call(id));
  c.push_back(tool_result(id, std::move(result)));
}

// A user message whose estimate is exactly `tokens` (8 for the message, a quarter of its characters).
ChatMessage user_of_tokens(std::uint64_t tokens, char fill = 'x') {
  // 5000 tokens give (5000 - 8) * 4 = 19,968 characters, and 19,968 / 4 + 8 is 5000 again. tokens
  // must be at least 8, or the unsigned subtraction wraps round.
  return msg("user", std::string((tokens - 8) * 4, fill));
}

// Must match the pruner's text to the letter. removed counts characters, not bytes: 4001 cut to 2
// x 1200 leaves 1601 out.
std::string marker(std::size_t removed) {
  return fmt::format("\n[... {} chars pruned during compaction ...]\n", removed);
}

// A streamed answer of `text` in the route's format.
ProviderReply answer(bool anthropic, const std::string& text) {
  // Plays a complete reply in one of two stream formats: Anthropic's named events up to
  // message_stop, or OpenAI chunks closed by a finish_reason and [DONE]. The text goes through
  // dump_json, so its line breaks are escaped and cannot end a data line early.
  ProviderReply r;
  if (anthropic) {
    r.body =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":7}}}\n\n"
        "event: content_block_start\ndata: "
        "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
        "event: content_block_delta\ndata: " +
        dump_json(
            json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}) +
        "\n\nevent: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  } else {
    r.body = "data: " + dump_json(json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}) +
             "\n\ndata: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  }
  return r;
}

// What the compaction step reports and where it would call the model.
class Compaction : public ::testing::Test {
 protected:
  // Points the route at the loopback fake and the journal at a temporary folder. A test changes
  // the route before it calls context(), which passes it on as it is then.
  Compaction() {
    journal.dir = journal_dir.path();
    route.provider = "openai";
    route.model = "test-model";
    route.base_url = fake.url("/v1");
    route.api_key = "sk-test";
    route.allow_private_network = true;
  }

  void use_anthropic() {
    route.provider = "anthropic";
    route.model = "claude-test";
    route.anthropic_format = true;
  }

  // The defaults are balanced mode and no reported token count. A count of 0 means no report, and
  // an automatic step then goes by its own estimate.
  CompactionContext context(bool manual, std::uint64_t last_input_tokens = 0,
                            CompactionMode mode = CompactionMode::Balanced) {
    return CompactionContext{.manual_request = manual,
                             .last_input_tokens = last_input_tokens,
                             .route = route,
                             .mode = mode,
                             .system_prompt = "SYSTEM PROMPT",
                             .tools = tools,
                             .cancel = cancel,
                             .session_id = "s-1",
                             .sink = sink,
                             .journal = journal,
                             .limits = {}};
  }

  // Expected only where the user asked; an automatic step that finds nothing to do stays silent.
  static json skipped_event() {
    return {{"type", "compaction-skipped"}, {"reason", kNothingToCompact}, {"manual", true}};
  }
  std::vector<json> sent() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Reads session s-1 from the start. Clearing events between cases does not touch the journal, so
  // there the events add up over a whole test.
  std::vector<json> journaled() {
    std::vector<json> out;
    for (const auto& r : read_session_journal(journal, "s-1", 0)) out.push_back(r.event);
    return out;
  }
  // Both the page and the journal saw exactly `expected`.
  void expect_events(const std::vector<json>& expected) {
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(journaled(), expected);
  }
  // Expects exactly one request so far. Without any request it returns empty JSON, so the caller's
  // checks fail instead of reading past the end.
  json summary_request_body() {
    const auto requests = fake.requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return {};
    auto body = parse_json(requests.back().body);
    EXPECT_TRUE(body);
    return body ? *body : json();
  }

  FakeProvider fake;
  ProviderRoute route;
  const std::vector<ToolDefinition> tools = {{"read_file", "Read a file", json{{"type", "object"}}},
                                             {"grep_search", "Search", json{{"type", "object"}}}};
  CancelToken cancel;
  TempDir journal_dir;
  JournalStore journal;
  std::mutex mutex;
  std::vector<json> events;
  TurnSink sink{[this](const json& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  }};
};

TEST(TokenEstimate, Table) {
  // An empty list is not the same as none: it is counted as its JSON, two brackets, and so costs
  // one token.
  ChatMessage empty_calls = msg("assistant", "");
  empty_calls.tool_calls = std::vector<ToolCallSpec>{};
  ChatMessage one_call = msg("assistant", "ok");
  one_call.tool_calls = std::vector<ToolCallSpec>{{"c1", "read_file", json{{"path", "a"}}}};
  // The list as the estimate counts it: 57 characters, so 15 tokens rounded up. With 8 for the
  // message and 1 for "ok" that makes 24. Text and calls are rounded separately, since 59
  // characters together would make 23.
  const std::string one_call_json = R"([{"id":"c1","name":"read_file","arguments":{"path":"a"}}])";
  ChatMessage tool = tool_result("a-very-long-tool-call-id", "12345");
  ChatMessage with_image = msg("user", "abc");
  with_image.images.push_back({"image/png", "data:image/png;base64," + std::string(4000, 'A')});

  struct Case {
    std::string name;
    std::vector<ChatMessage> messages;
    std::uint64_t tokens;
  };
  // A message costs 8, plus a quarter of its characters, plus a quarter of its tool-call JSON,
  // both rounded up: "héllo" is five characters, so 8 + 2 = 10. The last case adds 9, 9 and 10.
  const std::vector<Case> cases = {
      {"nothing", {}, 0},
      {"empty content", {msg("user", "")}, 8},
      {"characters, not bytes", {msg("user", "éééé")}, 9},
      {"five characters round up", {msg("user", "héllo")}, 10},
      {"an empty tool-call list is two bytes", {empty_calls}, 9},
      {"one call", {one_call}, 8 + 1 + (one_call_json.size() + 3) / 4},
      {"tool ids and names are free", {tool}, 10},
      {"images are free", {with_image}, 9},
      {"a sum", {msg("user", "éééé"), empty_calls, tool}, 28},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_message_tokens(c.messages), c.tokens) << c.name;
}

TEST(PruneToolResults, LengthsAndCuts) {
  // A 4001-character result with two-byte characters right at both cuts.
  std::string awkward = std::string(1199, 'a') + "é" + std::string(4001 - 2400, 'm') + "ü" + std::string(1199, 'z');
  // 1200 + 1601 + 1200 characters. The first 1200 characters take 1201 bytes, so a cut after 1200
  // bytes would split the é.
  ASSERT_EQ(utf8_scalar_count(awkward), 4001u);
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  };
  // A result of up to 4000 characters stays whole; one character more and only the first and last
  // 1200 are kept around the marker. Characters count, not bytes: 4000 two-byte ones, 8000 bytes,
  // stay.
  const std::vector<Case> cases = {
      {"short", "tiny", "tiny"},
      {"4000 characters", std::string(4000, 'q'), std::string(4000, 'q')},
      {"4000 characters of two bytes",
       [] {
         std::string s;
         for (int i = 0; i < 4000; ++i) s += "é";
         return s;
       }(),
       ""},
      {"4001 characters", std::string(1200, 'h') + std::string(1601, 'm') + std::string(1200, 't'),
       std::string(1200, 'h') + marker(1601) + std::string(1200, 't')},
      {"cuts at multi-byte characters", awkward,
       std::string(1199, 'a') + "é" + marker(1601) + "ü" + std::string(1199, 'z')},
      {"long", std::string(10000, 'L'), std::string(1200, 'L') + marker(7600) + std::string(1200, 'L')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expectation stands for unchanged, as in the two-byte case.
    const std::string expected = c.expected.empty() ? c.content : c.expected;
    std::vector<ChatMessage> conversation;
    // The result under test goes into the oldest of three exchanges, the only one pruning may
    // touch. The 9000-character results after it are long enough to be cut if pruning went
    // further.
    add_tool_exchange(conversation, "first", c.content);
    add_tool_exchange(conversation, "second", std::string(9000, 's'));
    add_tool_exchange(conversation, "third", std::string(9000, 't'));
    const std::size_t count = prune_old_tool_results(conversation);
    EXPECT_EQ(count, expected == c.content ? 0u : 1u);
    EXPECT_EQ(conversation[2].content, expected);
    EXPECT_TRUE(is_valid_utf8(conversation[2].content));
    // The last two exchanges keep their results whole.
    EXPECT_EQ(conversation[5].content.size(), 9000u);
    EXPECT_EQ(conversation[8].content.size(), 9000u);
  }
}

TEST(PruneToolResults, OnlyToolMessagesOfOlderExchanges) {
  std::vector<ChatMessage> two;
  add_tool_exchange(two, "a", std::string(5000, 'x'));
  add_tool_exchange(two, "b", std::string(5000, 'x'));
  const auto before = two;
  EXPECT_EQ(prune_old_tool_results(two), 0u);
  EXPECT_EQ(two.size(), before.size());
  EXPECT_EQ(two[2].content, before[2].content);

  // A long user message and a long assistant text stay; both old tool results shrink.
  std::vector<ChatMessage> c;
  c.push_back(msg("user", std::string(6000, 'u')));
  c.push_back(tool_call("c1"));
  c.push_back(tool_result("c1", std::string(6000, 'r')));
  c.push_back(msg("assistant", std::string(6000, 'a')));
  add_tool_exchange(c, "second", std::string(4500, 'r'));
  add_tool_exchange(c, "third", std::string(6000, 'r'));
  add_tool_exchange(c, "fourth", std::string(6000, 'r'));
  // The first exchange has four messages, so the later tool results sit at 6, 9 and 12. Those at 2
  // and 6 are old enough to prune: 6000 - 2400 leaves 3600 out, 4500 - 2400 leaves 2100.
  EXPECT_EQ(prune_old_tool_results(c), 2u);
  EXPECT_EQ(c[0].content.size(), 6000u);
  EXPECT_EQ(c[3].content.size(), 6000u);
  EXPECT_EQ(c[2].content, std::string(1200, 'r') + marker(3600) + std::string(1200, 'r'));
  EXPECT_EQ(c[6].content, std::string(1200, 'r') + marker(2100) + std::string(1200, 'r'));
  EXPECT_EQ(c[9].content.size(), 6000u);
  EXPECT_EQ(c[12].content.size(), 6000u);
  // Pruning shortens in place and removes no message, so calls keep their results.
  EXPECT_EQ(c.size(), 13u);
}

TEST(CompactionPlans, Thresholds) {
  struct Case {
    std::uint64_t window;
    CompactionMode mode;
    std::uint64_t threshold;
  };
  // A window of 0 stands for 120,000 tokens: 0.6, 0.8 and 0.9 of it give the first three
  // thresholds. Fractions are dropped: 0.6 x 10,001 = 6000.6 becomes 6000.
  const Case cases[] = {
      {0, CompactionMode::Aggressive, 72000},         {0, CompactionMode::Balanced, 96000},
      {0, CompactionMode::Conservative, 108000},      {128000, CompactionMode::Balanced, 102400},
      {200000, CompactionMode::Conservative, 180000}, {10001, CompactionMode::Aggressive, 6000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compaction_threshold(c.window, c.mode), c.threshold) << c.window << " " << wire_name(c.mode);
  EXPECT_EQ(compaction_plan(CompactionMode::Aggressive).keep_recent_tokens, 4000u);
  EXPECT_EQ(compaction_plan(CompactionMode::Conservative).summary_max_tokens, 2500u);
}

TEST(CompactionTexts, Exact) {
  EXPECT_EQ(utf8_scalar_count(kCompactionInstruction), 592u);
  // Elsewhere the expected text comes from this same function, so this is where the wording itself
  // is checked.
  EXPECT_EQ(compacted_summary_message("S"),
            "This is an automatically generated checkpoint condensing an earlier span of the conversation to free up "
            "context. Continue the task directly without restating this notice.\n\n<compacted-summary>\nS\n"
            "</compacted-summary>");
}

// Old exchanges with long tool results and a short, recent tail: the count alone decides.
std::vector<ChatMessage> prunable_conversation() {
  // About 4000 tokens by estimate, nearly all in the two old results of 8000 characters, and far
  // below the 96,000 where balanced mode starts on the default window.
  std::vector<ChatMessage> c;
  add_tool_exchange(c, "one", std::string(8000, '1'));
  add_tool_exchange(c, "two", std::string(8000, '2'));
  add_tool_exchange(c, "three", "short");
  add_tool_exchange(c, "four", "short");
  return c;
}

TEST_F(Compaction, TriggerUsesTheReportedCountOverTheEstimate) {
  route.context_window = 0;  // the default window: balanced starts at 96000
  const json pruned_event = {{"type", "compaction"}, {"prunedToolResults", 2}};
  struct Case {
    std::string name;
    std::uint64_t last_input_tokens;
    bool prunes;
  };
  const std::vector<Case> cases = {
      {"no report, small estimate", 0, false},
      {"report below the threshold", 95999, false},
      {"report at the threshold", 96000, true},
      {"report above it", 500000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    auto conversation = prunable_conversation();
    maybe_compact(context(false, c.last_input_tokens), conversation);
    EXPECT_EQ(conversation[2].content.size(), c.prunes ? 2400u + marker(5600).size() : 8000u);
    EXPECT_EQ(sent(), c.prunes ? std::vector<json>{pruned_event} : std::vector<json>{});
  }
  // The journal was not cleared between cases, so it holds one event for each of the two that
  // pruned.
  EXPECT_EQ(journaled(), (std::vector<json>{pruned_event, pruned_event}));
  // After pruning the estimate decides, not the report: even a reported 500,000 leads to no
  // summary.
  EXPECT_TRUE(fake.requests().empty());  // pruning was enough: no summary call

  // Over the threshold by report, but nothing to prune and the estimate is below it: no event.
  events.clear();
  std::vector<ChatMessage> small = {msg("user", "hi"), msg("assistant", "hello")};
  maybe_compact(context(false, 500000), small);
  EXPECT_EQ(small.size(), 2u);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Compaction, OlderPartEndsAtTheFirstExchangeOverTheBudget) {
  struct Case {
    std::vector<std::uint64_t> exchange_tokens;
    std::size_t summarised;  // exchanges; 0: no call
  };
  // Balanced mode keeps up to 8000 recent tokens. The split goes back from the newest exchange,
  // which stays whatever its size, and stops at the first that would go over: 2000 + 4000 = 6000
  // fits, and 3000 more would make 9000.
  const std::vector<Case> cases = {
      {{5000, 5000, 9000}, 2},        // the last alone is over the budget; the next one ends the older part
      {{3000, 3000, 4000, 2000}, 2},  // 2000 + 4000 fits, + 3000 does not
      {{4000, 4000, 4000}, 1},        // exactly at the budget still fits
      {{3000, 3000, 1000}, 0},        // everything fits: nothing to summarise
      {{100000}, 0},                  // one exchange is never summarised
  };
  fake.reply_with(answer(false, "SUMMARY"));
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.exchange_tokens, ", ")));
    const std::size_t requests_before = fake.requests().size();
    events.clear();
    std::vector<ChatMessage> conversation;
    for (std::size_t i = 0; i < c.exchange_tokens.size(); ++i)
      conversation.push_back(user_of_tokens(c.exchange_tokens[i], static_cast<char>('a' + i)));
    const auto before = conversation;
    maybe_compact(context(true), conversation);

    if (c.summarised == 0) {
      EXPECT_EQ(fake.requests().size(), requests_before);
      EXPECT_EQ(conversation.size(), before.size());
      EXPECT_EQ(sent(), std::vector<json>{skipped_event()});
      continue;
    }
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), requests_before + 1);
    auto body = parse_json(requests.back().body);
    ASSERT_TRUE(body);
    const json& messages = (*body)["messages"];
    ASSERT_EQ(messages.size(), 1 + c.summarised + 1);  // system, the older part, the instruction
    for (std::size_t i = 0; i < c.summarised; ++i) EXPECT_EQ(messages[1 + i]["content"], before[i].content);

    // One summary takes the place of the older part: for 5000, 5000, 9000 that is 1 + 3 - 2 = 2
    // messages.
    ASSERT_EQ(conversation.size(), 1 + before.size() - c.summarised);
    EXPECT_EQ(conversation[0].role, "user");
    EXPECT_EQ(conversation[0].content, compacted_summary_message("SUMMARY"));
    for (std::size_t i = 1; i < conversation.size(); ++i)
      EXPECT_EQ(conversation[i].content, before[c.summarised + i - 1].content);
    EXPECT_EQ(sent(), (std::vector<json>{{{"type", "compaction"}, {"prunedToolResults", 0}, {"summarized", true}}}));
  }
}

// Automatic compaction on a small window: pruning is not enough, so the older part is summarised.
std::vector<ChatMessage> overflowing_conversation() {
  // At a window of 10,000 the step starts at 8000 tokens. Pruning the log still leaves about
  // 10,700, so a summary is needed. Going back, "continue" and the q message make 5010, and the p
  // exchange with another 5010 would pass the 8000 to keep: the first five of the seven messages
  // are summarised.
  std::vector<ChatMessage> c;
  add_tool_exchange(c, "read the logs", std::string(5000, 'L'));  // pruned: ~650 tokens left
  c.push_back(user_of_tokens(5000, 'p'));
  c.push_back(msg("assistant", "noted"));
  c.push_back(user_of_tokens(5000, 'q'));
  c.push_back(msg("user", "continue"));
  return c;
}

class CompactionFormats : public Compaction, public ::testing::WithParamInterface<bool> {};

TEST_P(CompactionFormats, SummaryCall) {
  const bool anthropic = GetParam();
  if (anthropic) use_anthropic();
  route.context_window = 10000;  // threshold 8000
  fake.reply_with(answer(anthropic, "  ## Primary Request and Intent\n- fix the logs \n\n"));

  auto conversation = overflowing_conversation();
  const auto before = conversation;
  maybe_compact(context(false, 0), conversation);

  const json body = summary_request_body();
  // The temperature is a float widened to double, so 0.1 goes out as 0.10000000149011612;
  // comparing with a plain 0.1 would fail.
  EXPECT_EQ(body["temperature"], static_cast<double>(0.1f));
  EXPECT_EQ(body["temperature"].dump(), "0.10000000149011612");
  EXPECT_EQ(body["max_tokens"], 1500);
  EXPECT_FALSE(body.contains("thinking"));
  EXPECT_FALSE(body.contains("reasoning_effort"));
  ASSERT_EQ(body["tools"].size(), 2u);
  const json& messages = body["messages"];
  // 5000 - 2400 = 2600. The summary request holds the shortened log, so pruning has to come first.
  const std::string pruned_logs = std::string(1200, 'L') + marker(2600) + std::string(1200, 'L');
  if (anthropic) {
    EXPECT_EQ(fake.requests().at(0).target, "/v1/messages");
    // Here the system prompt is a field of its own, so message indexes are one lower than in the
    // OpenAI branch.
    EXPECT_EQ(body["system"], "SYSTEM PROMPT");
    EXPECT_EQ(body["tools"][1]["name"], "grep_search");
    // user, assistant call, tool result, user, assistant: the older part; then the instruction.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[2]["content"][0]["type"], "tool_result");
    EXPECT_EQ(messages[2]["content"][0]["content"], pruned_logs);
    EXPECT_EQ(messages[5]["role"], "user");
    EXPECT_EQ(messages[5]["content"][0]["text"], kCompactionInstruction);
  } else {
    EXPECT_EQ(fake.requests().at(0).target, "/v1/chat/completions");
    EXPECT_EQ(messages[0]["role"], "system");
    EXPECT_EQ(messages[0]["content"], "SYSTEM PROMPT");
    EXPECT_EQ(body["tools"][1]["function"]["name"], "grep_search");
    ASSERT_EQ(messages.size(), 7u);  // system, the five older messages, the instruction
    EXPECT_EQ(messages[3]["content"], pruned_logs);
    EXPECT_EQ(messages[6]["role"], "user");
    EXPECT_EQ(messages[6]["content"], kCompactionInstruction);
  }

  // The answer, trimmed, stands for the older part; the recent part is word for word.
  ASSERT_EQ(conversation.size(), 3u);
  EXPECT_EQ(conversation[0].role, "user");
  EXPECT_EQ(conversation[0].content, compacted_summary_message("## Primary Request and Intent\n- fix the logs"));
  // before has the log exchange at 0 to 2, the p exchange at 3 and 4, and the q message at 5.
  EXPECT_EQ(conversation[1].content, before[5].content);
  EXPECT_EQ(conversation[2].content, "continue");
  const json event = {{"prunedToolResults", 1}, {"summarized", true}, {"type", "compaction"}};
  expect_events({event});
  EXPECT_EQ(dump_json(sent().at(0)), R"({"prunedToolResults":1,"summarized":true,"type":"compaction"})");
}

INSTANTIATE_TEST_SUITE_P(WireFormats, CompactionFormats, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Anthropic" : "OpenAi"; });

TEST_F(Compaction, FailedOrBlankSummaryLeavesThePrunedConversation) {
  struct Case {
    std::string name;
    ProviderReply reply;
  };
  ProviderReply cut = answer(false, "never finished");
  // Some of the reply has gone out when the stream breaks off; a partial summary must not be used.
  cut.cut_after_chunks = 1;
  const std::vector<Case> cases = {
      {"server error", testing::server_error_reply()},
      {"cut stream", cut},
      {"blank answer", answer(false, " \n\t ")},
  };
  route.context_window = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reply_with(c.reply);
    events.clear();
    const std::size_t requests_before = fake.requests().size();
    auto conversation = overflowing_conversation();
    auto expected = conversation;
    // The expectation comes from the pruner itself: a failed summary undoes nothing of the
    // pruning.
    ASSERT_EQ(prune_old_tool_results(expected), 1u);
    maybe_compact(context(false, 0), conversation);
    // At least one request; how often a failed call is repeated is left open.
    EXPECT_GT(fake.requests().size(), requests_before);
    ASSERT_EQ(conversation.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(conversation[i].content, expected[i].content);
    EXPECT_TRUE(sent().empty());
  }
  // The conversation was shortened, yet neither the page nor the journal hears of it, unlike a
  // step where pruning alone was enough.
  EXPECT_TRUE(journaled().empty());
}

TEST_F(Compaction, ManualRequestOnOneExchangeDoesNothing) {
  std::vector<ChatMessage> conversation;
  // Over the 4000-character limit, but the only exchange is a recent one, so it is neither pruned
  // nor summarised.
  add_tool_exchange(conversation, "only", std::string(20000, 'x'));
  maybe_compact(context(true), conversation);
  EXPECT_EQ(conversation.size(), 3u);
  EXPECT_EQ(conversation[2].content.size(), 20000u);
  EXPECT_TRUE(fake.requests().empty());
  // The user asked, so the page hears that nothing came of it.
  expect_events({skipped_event()});
}

TEST_F(Compaction, SecondCompactionSendsTheFirstSummary) {
  fake.reply_with(answer(false, "FIRST CHECKPOINT"));
  // Going back, c alone is over the 8000 to keep, so a and b are summarised, and the summary and c
  // remain.
  std::vector<ChatMessage> conversation = {user_of_tokens(5000, 'a'), user_of_tokens(5000, 'b'),
                                           user_of_tokens(9000, 'c')};
  maybe_compact(context(true), conversation);
  ASSERT_EQ(conversation.size(), 2u);

  fake.reply_with(answer(false, "MERGED CHECKPOINT"));
  // d stays as the newest; c would go over the budget, so it joins the older part together with
  // the first summary, which is a user message like the others.
  conversation.push_back(user_of_tokens(9000, 'd'));
  maybe_compact(context(true), conversation);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto body = parse_json(requests[1].body);
  ASSERT_TRUE(body);
  const json& messages = (*body)["messages"];
  // system, the first checkpoint, the exchange after it, the instruction
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["content"], compacted_summary_message("FIRST CHECKPOINT"));
  ASSERT_EQ(conversation.size(), 2u);
  EXPECT_EQ(conversation[0].content, compacted_summary_message("MERGED CHECKPOINT"));
  EXPECT_EQ(conversation[1].content, std::string((9000 - 8) * 4, 'd'));
  expect_events({{{"type", "compaction"}, {"prunedToolResults", 0}, {"summarized", true}},
                 {{"type", "compaction"}, {"prunedToolResults", 0}, {"summarized", true}}});
}

TEST_F(Compaction, CancelDuringAQuietSummaryEndsItAtOnce) {
  ProviderReply quiet = answer(false, "half a summary");
  quiet.quiet_after_chunks = 1;
  fake.reply_with(quiet);
  route.context_window = 10000;
  auto conversation = overflowing_conversation();
  auto expected = conversation;
  prune_old_tool_results(expected);

  // Waits up to 2000 x 5 ms = 10 s for the request, then 50 ms more so that the first chunk can
  // arrive and the stream is quiet. The jthread joins at the end of the test, before the fixture's
  // members go.
  std::jthread canceller([&] {
    for (int i = 0; i < 2000 && fake.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.cancel();
  });
  CompactionContext ctx = context(false, 0);
  // Twice the 30 s allowed below, so the idle limit cannot be what ends the wait in time.
  ctx.limits.idle = std::chrono::seconds(60);
  const auto start = std::chrono::steady_clock::now();
  maybe_compact(ctx, conversation);
  // Far below the idle limit: the cancel ended the wait, not the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_EQ(conversation.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(conversation[i].content, expected[i].content);
  // A cancelled summary ends like a failed one: the pruning stays and no event is sent.
  expect_events({});
}

}  // namespace
}  // namespace torvanel::harness
