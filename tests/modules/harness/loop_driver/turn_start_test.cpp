// harness_start_turn through torvanel-call --stdio against the loopback fake provider, in
// both wire formats (OpenAI SSE on an ollama route, Anthropic SSE on an anthropic route with
// a loopback base URL), and the command's refusals; a page that goes away during a turn.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/headless/headless_host.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "support/fake_provider.hpp"
#include "support/harness_files.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using testing::FakeProvider;
using testing::stream_reply;

using testing::StdioCall;

std::vector<std::string> types_of(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.value("type", ""));
  return out;
}

using testing::journal_events;

json user(const std::string& text) { return json{{"role", "user"}, {"content", text}}; }

TEST(StartTurnThroughTorvanelCall, APlainTurnInBothFormats) {
  testing::TempHome home;
  FakeProvider fake;
  fake.script_for_model("m1", {stream_reply(false, "Hello from ollama", {}, {900, 40, 0}, 3)});
  fake.script_for_model("claude-sonnet-4-6", {stream_reply(true, "Hello from anthropic", {}, {1500, 60, 200}, 2)});
  const struct {
    std::string session, model_id, wire_model;
    json settings;
    json key;
    std::size_t deltas;
  } cases[] = {
      {"ollama-turn", "ollama:m1", "m1", json{{"ollamaBaseURL", fake.url("")}}, nullptr, 3},
      {"anthropic-turn", "claude-sonnet-4-6", "claude-sonnet-4-6",
       json{{"providerBaseUrls", {{"anthropic", fake.url("/v1")}}}}, "sk-ant-test", 2},
  };
  StdioCall tool;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    auto answer = tool.call_with_channels("harness_start_turn", {{"request",
                                                                  {{"sessionId", c.session},
                                                                   {"modelId", c.model_id},
                                                                   {"messages", {user("hi")}},
                                                                   {"localSettings", c.settings},
                                                                   {"apiKeyOverride", c.key}}}});
    EXPECT_EQ(answer.line["result"], nullptr) << answer.line.dump();
    std::vector<std::string> expected = {"start", "text-start"};
    for (std::size_t i = 0; i < c.deltas; ++i) expected.push_back("text-delta");
    expected.insert(expected.end(), {"text-end", "finish"});
    EXPECT_EQ(types_of(answer.channel), expected);
    ASSERT_EQ(answer.channel.size(), expected.size());
    EXPECT_EQ(answer.channel[1], (json{{"type", "text-start"}, {"id", "txt-0"}}));
    const json finish = answer.channel.back();
    EXPECT_EQ(finish["model"], c.wire_model);
    const json usage = finish["usage"];
    auto cost = tool.call_with_channels("harness_calculate_cost", {{"modelId", c.wire_model},
                                                                   {"inputTokens", usage["inputTokens"]},
                                                                   {"outputTokens", usage["outputTokens"]},
                                                                   {"cacheReadTokens", usage["cacheReadTokens"]}});
    EXPECT_EQ(finish["cost"], cost.line["result"]);
    EXPECT_EQ(types_of(journal_events(home, c.session)), (std::vector<std::string>{"start", "finish"}));
  }
  // The Anthropic request went to /messages with the key.
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].target.ends_with("/messages"));
}

// A tool call of the model runs through the gate on the real file tools, and its result goes
// back to the model in the next request.
TEST(StartTurnThroughTorvanelCall, AToolCallRunsThroughTheGateAndItsResultReachesTheModel) {
  testing::TempHome home;
  const fs::path project = home.home() / "project";
  fs::create_directories(project);
  testing::write_text(project / "notes.txt", "the tide turns at noon\n");
  FakeProvider fake;
  const std::string args = json{{"path", (project / "notes.txt").string()}}.dump();
  fake.script_for_model(
      "m1", {stream_reply(false, "", {{"call-1", "read_file", args}}), stream_reply(false, "It turns at noon.")});
  StdioCall tool;
  auto answer =
      tool.call_with_channels("harness_start_turn", {{"request",
                                                      {{"sessionId", "tool-turn"},
                                                       {"modelId", "ollama:m1"},
                                                       {"workspaceRoot", project.string()},
                                                       {"messages", {user("when does the tide turn?")}},
                                                       {"localSettings", {{"ollamaBaseURL", fake.url("")}}}}}});
  EXPECT_EQ(answer.line["result"], nullptr) << answer.line.dump();
  const auto types = types_of(answer.channel);
  ASSERT_NE(std::find(types.begin(), types.end(), "tool-output-available"), types.end()) << json(types).dump();
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request offers the file tools; the second carries what read_file answered.
  EXPECT_NE(requests[0].body.find("\"read_file\""), std::string::npos);
  EXPECT_NE(requests[1].body.find("the tide turns at noon"), std::string::npos) << requests[1].body;
  EXPECT_EQ(answer.channel.back()["type"], "finish");
}

TEST(StartTurnThroughTorvanelCall, RefusalsRunNothing) {
  testing::TempHome home;
  FakeProvider fake;
  StdioCall tool;
  const json request = {{"sessionId", "s"}, {"modelId", "gpt-5.5"}, {"messages", {user("hi")}}};

  auto bad_channel = tool.call_with_channels("harness_start_turn", {{"request", request}, {"onEvent", "x"}});
  EXPECT_EQ(bad_channel.line["error"],
            "invalid channel value `x`, expected a string in the `__torvanel_channel__:ID` format");

  auto missing = tool.call_with_channels("harness_start_turn", {{"onEvent", "x"}});
  EXPECT_EQ(missing.line["error"], "command harness_start_turn missing required key request");

  // No key for the model: the route's own text, and nothing on the channel.
  auto no_key = tool.call_with_channels("harness_start_turn", {{"request", request}});
  EXPECT_TRUE(no_key.line["error"].get<std::string>().starts_with("No API key configured for provider `openai`"))
      << no_key.line.dump();
  EXPECT_TRUE(no_key.channel.empty());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(fs::exists(home.data_home() / "app.torvanel/torvanel/harness-journal/s.jsonl"));
}

// A page that goes away in the middle of a turn: the turn still ends and journals its finish.
TEST(StartTurnCommand, APageThatWentAwayDoesNotStopTheTurn) {
  testing::TempHome home;
  FakeProvider fake;
  testing::ProviderReply held = stream_reply(false, "first part and the rest", {}, {}, 4);
  held.quiet_after_chunks = 1;
  fake.script_for_model("m1", {held});

  host::HeadlessHost host;
  host.hold_raw_bytes();
  std::mutex mutex;
  std::vector<json> delivered;
  host.set_channel_sink([&](const std::string&, std::uint64_t, const host::ChannelPayload& p) {
    std::lock_guard lock(mutex);
    delivered.push_back(json(std::get<ordered_json>(p)));
  });
  host::AppContext ctx;
  ctx.host = &host;
  auto state = std::make_shared<HarnessState>();
  ASSERT_TRUE(ctx.states.manage(state));

  std::jthread leave([&] {
    while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.reload_page();
    fake.release();
  });
  host::Invocation inv("harness_start_turn",
                       json{{"request",
                             {{"sessionId", "gone"},
                              {"modelId", "ollama:m1"},
                              {"messages", {user("hi")}},
                              {"localSettings", {{"ollamaBaseURL", fake.url("")}}}}},
                            {"onEvent", host::channel_reference(7)}},
                       &ctx, nullptr);
  auto answer = harness_start_turn(inv);
  leave.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(types_of(delivered).empty());
    EXPECT_NE(types_of(delivered).back(), "finish");
  }
  EXPECT_EQ(types_of(journal_events(home, "gone")).back(), "finish");
}

}  // namespace
}  // namespace torvanel::harness
