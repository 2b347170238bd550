// The turn loop and its tool phase in process, against the loopback fake provider (OpenAI
// SSE on an ollama route) with the fixture gate: batching and order of tool calls, the
// events a turn sends, auto-continue, the step ceiling, fallback and failure handling,
// steering and compaction requests, and the route choice of the turn entry.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "../jobs/jobs_test_support.hpp"
#include "core/clock.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/llm/prices.hpp"
#include "modules/harness/llm/provider_errors.hpp"
#include "modules/harness/llm/rate_limits.hpp"
#include "modules/harness/loop_driver/compaction.hpp"
#include "modules/harness/loop_driver/tool_phase.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "modules/harness/loop_driver/turn_loop.hpp"
#include "modules/workspace/registry.hpp"
#include "support/fake_provider.hpp"
#include "support/fixture_gate.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

using testing::FakeProvider;
using testing::FixtureGate;
using testing::ProviderReply;
using testing::stream_reply;
using testing::StreamToolCall;
using testing::StreamUsage;

ProviderReply text(const std::string& t, StreamUsage usage = {}) { return stream_reply(false, t, {}, usage); }
ProviderReply calls(std::vector<StreamToolCall> c, const std::string& t = "") { return stream_reply(false, t, c); }
ProviderReply one_call(const std::string& name, json args = json::object(), const std::string& id = "c1") {
  return calls({{id, name, args.dump()}});
}

// Events as the sink saw them, from every thread of the turn.
class Recorder {
 public:
  TurnSink sink() {
    return TurnSink([this](const json& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    });
  }
  std::vector<json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.value("type", ""));
    return out;
  }
  std::vector<json> of(const std::string& type) const {
    std::vector<json> out;
    for (const auto& e : events())
      if (e.value("type", "") == type) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> events_;
};

class TurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.journal->dir = home.home() / "journal";
    std::filesystem::create_directories(*state.journal->dir);
    services.gate = gate.gate();
  }

  LocalProviderSettings settings() const {
    LocalProviderSettings s;
    s.ollama_base_url = fake.url("");
    return s;
  }

  HarnessStartTurnRequest request(const std::string& prompt = "go") const {
    HarnessStartTurnRequest r;
    r.session_id = "s1";
    r.model_id = "ollama:m1";
    r.local_settings = settings();
    r.messages = {ChatMessage{"user", prompt, std::nullopt, std::nullopt, std::nullopt, {}}};
    return r;
  }

  ProviderRoute route(const std::string& model) const {
    return *resolve_provider_route(nullptr, "ollama:" + model, std::nullopt, settings(), std::nullopt);
  }

  // A loop input on the route of model m1 (the loop called directly, as a child run or with
  // a fallback route would be).
  TurnLoopInput loop_input(const std::string& prompt = "go") {
    TurnLoopInput in;
    in.agent_id = in.session_id = "s1";
    in.route = route("m1");
    in.messages = {ChatMessage{"user", prompt, std::nullopt, std::nullopt, std::nullopt, {}}};
    in.state = state;
    in.sink = recorder.sink();
    return in;
  }

  Status run(HarnessStartTurnRequest r) {
    return harness_run_turn(std::move(r), nullptr, state, recorder.sink(), services);
  }
  Status run() { return run(request()); }

  std::vector<json> bodies() const {
    std::vector<json> out;
    for (const auto& r : fake.requests()) out.push_back(json::parse(r.body));
    return out;
  }
  // The messages of request n, without the system message.
  json messages(std::size_t n) const {
    json out = json::array();
    const auto all = bodies();
    for (const auto& m : all.at(n)["messages"])
      if (m["role"] != "system") out.push_back(m);
    return out;
  }

  testing::TempHome home;
  FakeProvider fake;
  HarnessState state;
  FixtureGate gate;
  TurnServices services;
  Recorder recorder;
};

// ---- Tool phase ----------------------------------------------------------------------------

TEST_F(TurnTest, ReadsRunTogetherThenTheWriteThenTheSearchAndResultsKeepTheModelsOrder) {
  fake.script_for_model("m1", {calls({{"r1", "read_file", R"({"path":"a","sleep_ms":150,"output":"alpha"})"},
                                      {"r2", "read_file", R"({"path":"b","sleep_ms":150,"output":{"z":1,"a":[2]}})"},
                                      {"w1", "write_file", R"({"path":"c","image":"data:image/png;base64,AA=="})"},
                                      {"g1", "grep_search", R"({"pattern":"x","fail":"no match","note":"mind"})"}}),
                               text("done")});
  ASSERT_TRUE(run());

  const auto records = gate.records();
  ASSERT_EQ(records.size(), 4u);
  auto find = [&](const std::string& id) {
    return *std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == id; });
  };
  EXPECT_TRUE(testing::overlapped(find("r1"), find("r2")));
  EXPECT_LE(find("r1").ended, find("w1").started);
  EXPECT_LE(find("r2").ended, find("w1").started);
  EXPECT_LE(find("w1").ended, find("g1").started);

  const json m = messages(1);
  // user, assistant with four calls, four tool messages (the image as OpenAI's follow-up
  // user message), then the note.
  ASSERT_EQ(m.size(), 8u) << m.dump(1);
  EXPECT_EQ(m[1]["role"], "assistant");
  EXPECT_EQ(m[1]["tool_calls"].size(), 4u);
  EXPECT_EQ(m[2], (json{{"role", "tool"}, {"tool_call_id", "r1"}, {"content", "alpha"}}));
  EXPECT_EQ(m[3]["content"], R"({"a":[2],"z":1})");
  EXPECT_EQ(m[4]["tool_call_id"], "w1");
  EXPECT_EQ(m[4]["content"], R"({"tool":"write_file"})");
  EXPECT_EQ(m[5]["role"], "user");
  EXPECT_EQ(m[5]["content"][1]["image_url"]["url"], "data:image/png;base64,AA==");
  EXPECT_EQ(m[6]["content"], "ERROR: no match");
  EXPECT_EQ(m[7], (json{{"role", "user"}, {"content", "mind"}}));

  // Every output after the step's last input; the error names the failure.
  const auto types = recorder.types();
  auto last_input = std::find(types.rbegin(), types.rend(), "tool-input-available");
  auto first_output =
      std::find_if(types.begin(), types.end(), [](const auto& t) { return t.starts_with("tool-output-"); });
  EXPECT_LT(std::distance(types.begin(), last_input.base()) - 1, std::distance(types.begin(), first_output));
  EXPECT_EQ(recorder.of("tool-output-error").at(0),
            (json{{"type", "tool-output-error"}, {"toolCallId", "g1"}, {"errorText", "no match"}}));
  EXPECT_EQ(recorder.of("tool-output-available").size(), 3u);
}

TEST_F(TurnTest, SixReadsOverlapAtMostFour) {
  std::vector<StreamToolCall> six;
  for (int i = 0; i < 6; ++i) six.push_back({fmt::format("r{}", i), "read_file", R"({"sleep_ms":120})"});
  fake.script_for_model("m1", {calls(six), text("done")});
  ASSERT_TRUE(run());
  EXPECT_EQ(gate.max_running(), 4);
  EXPECT_EQ(gate.records().size(), 6u);
}

TEST(StepDetail, FirstKeyPresentDecides) {
  const std::string long_command(100, 'c');
  const struct {
    json args;
    json detail;
  } cases[] = {
      {json{{"command", long_command}}, std::string(80, 'c')},
      {json{{"path", 5}, {"command", "ls"}}, nullptr},
      {json{{"query", "q"}, {"subject", "s"}}, "q"},
      {json{{"subject", "\u00e9t\u00e9"}}, "\u00e9t\u00e9"},
      {json{{"other", "x"}}, nullptr},
      {json::array({"path"}), nullptr},
      {json{{"path", std::string(79, 'a') + "\u00e9\u00e9"}}, std::string(79, 'a') + "\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(step_detail(c.args), c.detail) << c.args.dump();
}

TEST_F(TurnTest, StepEventsCarryTheirDetail) {
  fake.script_for_model("m1", {calls({{"x1", "run_command", json{{"command", std::string(100, 'c')}}.dump()},
                                      {"x2", "read_file", R"({"path":5,"command":"ls"})"}}),
                               text("done")});
  ASSERT_TRUE(run());
  const auto steps = recorder.of("step");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], (json{{"type", "step"}, {"label", "run_command"}, {"detail", std::string(80, 'c')}}));
  EXPECT_EQ(steps[1]["detail"], nullptr);
}

TEST_F(TurnTest, TwoCallsWithOneIdEachGetTheirOwnOutcome) {
  fake.script_for_model(
      "m1", {calls({{"same", "read_file", R"({"output":"first"})"}, {"same", "read_file", R"({"output":"second"})"}}),
             text("done")});
  ASSERT_TRUE(run());
  const json m = messages(1);
  ASSERT_GE(m.size(), 4u);
  EXPECT_EQ(m[2]["content"], "first");
  EXPECT_EQ(m[3]["content"], "second");
}

TEST_F(TurnTest, CancelDuringAReadBatchStopsTheCallsNotStarted) {
  std::atomic<bool> once{false};
  gate.on_call([&](const ToolCallSpec& call) {
    if (call.id == "r1" && !once.exchange(true)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)cancel_session_turn(*state.running_turns, "s1");
    }
  });
  fake.script_for_model(
      "m1", {calls({{"r1", "read_file", "{}"}, {"w1", "write_file", "{}"}, {"r2", "read_file", "{}"}}), text("never")});
  ASSERT_TRUE(run());
  EXPECT_EQ(gate.records().size(), 1u);
  EXPECT_EQ(fake.requests().size(), 1u);
  const auto errors = recorder.of("tool-output-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["errorText"], kCancelledBeforeDispatchText);
  EXPECT_EQ(recorder.types().back(), "session.cancelled");
  EXPECT_TRUE(recorder.of("finish").empty());
}

TEST_F(TurnTest, WithoutAGateOrdinaryToolsAreNeitherOfferedNorRun) {
  services = TurnServices{};
  fake.script_for_model("m1", {one_call("read_file", json{{"path", "a"}}), text("done")});
  ASSERT_TRUE(run());
  EXPECT_FALSE(bodies()[0].contains("tools")) << bodies()[0].dump();
  EXPECT_EQ(messages(1)[2]["content"], "ERROR: Unknown or unsupported tool `read_file`.");
}

// ---- A whole turn ----------------------------------------------------------------------------

TEST_F(TurnTest, APlainTurnEndsWithFinishAndTheJournalHoldsOnlyEvents) {
  fake.script_for_model("m1", {stream_reply(false, "Hello there", {}, {1200, 300, 100}, 3)});
  ASSERT_TRUE(run());
  const auto types = recorder.types();
  EXPECT_EQ(types, (std::vector<std::string>{"start", "text-start", "text-delta", "text-delta", "text-delta",
                                             "text-end", "finish"}));
  const json finish = recorder.of("finish").at(0);
  EXPECT_EQ(finish["finishReason"], "stop");
  EXPECT_EQ(finish["usage"], (json{{"inputTokens", 1200}, {"outputTokens", 300}, {"cacheReadTokens", 100}}));
  EXPECT_EQ(finish["cost"], json(to_json(compute_cost_breakdown("m1", 1200, 300, 100))));
  EXPECT_EQ(finish["text"], "Hello there");
  EXPECT_EQ(finish["iterations"], 1);
  const auto journal = read_session_journal(*state.journal, "s1", 0);
  std::vector<std::string> journaled;
  for (const auto& r : journal) journaled.push_back(r.event["type"]);
  // The permission modes of the session are journaled by the entry only when they change.
  EXPECT_EQ(journaled, (std::vector<std::string>{"start", "finish"}));
  EXPECT_FALSE(is_session_running(*state.running_turns, "s1"));
}

// Replies after one tool use: whether the loop pushes on (the next body ends with the nudge).
TEST(AutoContinue, Phrases) {
  const std::string filler(700, 'x');
  const struct {
    std::string text;
    bool go_on;
  } cases[] = {
      {"Shall I run the tests?", true},
      {"I am blocked here; should i wait?", false},
      {"There is nothing left to do.", false},
      {"Theek hai, bata do", true},
      {"Next I'll update the docs.", true},
      {"All done.", false},
      {"", true},
      {"   \n ", true},
      {"Shall I go on?\n\nDone.", false},
      // The phrase begins just before the last 700 bytes: only its tail is seen.
      {"shall i" + filler, false},
      // A two-byte character at the cut: the cut moves forward, the phrase after it counts.
      {std::string(10, 'y') + "\u00e9" + std::string(692, 'z') + "shall i", true},
      {"SHALL I proceed?", true},
  };
  for (const auto& c : cases) EXPECT_EQ(should_auto_continue(c.text), c.go_on) << c.text.substr(0, 60);
}

TEST_F(TurnTest, AutoContinueNudgesTwiceAtMost) {
  fake.script_for_model("m1", {one_call("read_file"), text("Shall I run the tests?")});
  ASSERT_TRUE(run());
  const auto b = bodies();
  ASSERT_EQ(b.size(), 4u);  // the tool step, two nudged answers, the final one
  EXPECT_EQ(b[2]["messages"].back()["content"], kAutoContinueNudge);
  EXPECT_EQ(b[3]["messages"].back()["content"], kAutoContinueNudge);
  EXPECT_EQ(recorder.of("finish").at(0)["finishReason"], "stop");
}

TEST_F(TurnTest, NoToolUseNoAutoContinue) {
  fake.script_for_model("m1", {text("Shall I run the tests?")});
  ASSERT_TRUE(run());
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(TurnTest, BlankFirstReplyIsTheEmptyResponseError) {
  fake.script_for_model("m1", {text("  ")});
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kEmptyResponseText);
  EXPECT_EQ(recorder.of("error").at(0)["errorText"], kEmptyResponseText);
}

TEST_F(TurnTest, ThreeBlankRepliesAfterToolsIsTheNoAnswerError) {
  fake.script_for_model("m1", {one_call("read_file"), text("")});
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNoAnswerText);
  EXPECT_EQ(fake.requests().size(), 4u);
  EXPECT_EQ(recorder.of("error").at(0)["errorText"], kNoAnswerText);
}

// ---- The ceiling ----------------------------------------------------------------------------

TEST_F(TurnTest, ToolsInEveryStepReachTheCeiling) {
  fake.script_for_model("m1", {one_call("read_file")});
  TurnLoopInput in = loop_input();
  in.role = "planner";  // step base 10: 50 steps
  auto outcome = run_turn_loop(std::move(in), services);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(fake.requests().size(), 50u);
  EXPECT_EQ(outcome->iterations, 50u);
  const json finish = recorder.of("finish").at(0);
  EXPECT_EQ(finish["finishReason"], "max_steps");
  EXPECT_EQ(finish["text"], kCeilingNotice);
  const auto events = recorder.events();
  const auto n = events.size();
  EXPECT_EQ(events[n - 4], (json{{"type", "text-start"}, {"id", "txt-ceiling"}}));
  EXPECT_EQ(events[n - 3], (json{{"type", "text-delta"}, {"id", "txt-ceiling"}, {"delta", kCeilingNotice}}));
  EXPECT_EQ(events[n - 2], (json{{"type", "text-end"}, {"id", "txt-ceiling"}}));
}

TEST_F(TurnTest, AnAnswerInTheLastStepFinishesWithoutTheNotice) {
  std::vector<ProviderReply> script(49, one_call("read_file"));
  script.push_back(text("Finished."));
  fake.script_for_model("m1", script);
  TurnLoopInput in = loop_input();
  in.role = "planner";
  auto outcome = run_turn_loop(std::move(in), services);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->iterations, 50u);
  EXPECT_EQ(outcome->text, "Finished.");
  EXPECT_EQ(recorder.of("finish").at(0)["finishReason"], "stop");
}

// ---- Failures ------------------------------------------------------------------------------

TEST_F(TurnTest, AnAuthenticationFailureFallsBackOnce) {
  fake.script_for_model("m1", {testing::unauthorized_reply()});
  fake.script_for_model("m2", {one_call("read_file"), testing::unauthorized_reply()});
  TurnLoopInput in = loop_input();
  in.fallback_route = route("m2");
  auto outcome = run_turn_loop(std::move(in), services);
  ASSERT_FALSE(outcome);
  const auto fallback = recorder.of("lane-fallback");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0], (json{{"type", "lane-fallback"},
                               {"from", "m1"},
                               {"to", "m2"},
                               {"reason", std::string(kAuthenticationFailedText)}}));
  const auto b = bodies();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1]["model"], "m2");
  EXPECT_EQ(b[1]["messages"], b[0]["messages"]);
  EXPECT_EQ(recorder.of("error").size(), 1u);
}

TEST_F(TurnTest, AFallbackOnTheSameModelIsDroppedSilently) {
  fake.script_for_model("m1", {testing::unauthorized_reply()});
  TurnLoopInput in = loop_input();
  in.fallback_route = route("m1");
  ASSERT_FALSE(run_turn_loop(std::move(in), services));
  EXPECT_TRUE(recorder.of("lane-fallback").empty());
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(recorder.of("error").at(0)["errorText"], kAuthenticationFailedText);
}

TEST_F(TurnTest, TextBeforeTheFailureMeansNoFallback) {
  // Text, then the provider's authentication error inside the stream.
  ProviderReply late;
  late.body = "data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", "partial"}}}}}}}.dump() +
              "\n\ndata: " + json{{"error", {{"message", "401 invalid_api_key"}}}}.dump() + "\n\n";
  fake.script_for_model("m1", {late});
  TurnLoopInput in = loop_input();
  in.fallback_route = route("m2");
  auto outcome = run_turn_loop(std::move(in), services);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kAuthenticationFailedText);
  EXPECT_TRUE(recorder.of("lane-fallback").empty());
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(TurnTest, ARateLimitMarksTheModelAndFailsWithoutFallback) {
  const std::int64_t now = 1'700'000'000'000;
  ScopedTestClock clock([now] { return now; });
  fake.script_for_model("m1", {testing::rate_limited_reply()});
  TurnLoopInput in = loop_input();
  in.fallback_route = route("m2");
  ASSERT_FALSE(run_turn_loop(std::move(in), services));
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_TRUE(recorder.of("lane-fallback").empty());
  EXPECT_EQ(recorder.of("error").at(0)["errorText"], kRateLimitText);
  std::lock_guard lock(state.rate_limits->mutex);
  EXPECT_EQ(state.rate_limits->expiry_ms.at("m1"), static_cast<std::uint64_t>(now) + 300000u);
}

TEST_F(TurnTest, CancelWhileStreamingIsNotAnError) {
  ProviderReply slow = text("slow");
  slow.quiet_after_chunks = 1;
  fake.script_for_model("m1", {slow});
  std::jthread canceller([&] {
    while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)cancel_session_turn(*state.running_turns, "s1");
  });
  ASSERT_TRUE(run());
  EXPECT_EQ(recorder.types().back(), "session.cancelled");
  EXPECT_TRUE(recorder.of("error").empty());
}

TEST_F(TurnTest, SteeringDuringAToolPhaseReachesTheNextCall) {
  gate.on_call([&](const ToolCallSpec&) { (void)queue_steer_message(*state.running_turns, "s1", "also check b"); });
  fake.script_for_model("m1", {one_call("read_file"), text("done")});
  ASSERT_TRUE(run());
  EXPECT_EQ(bodies().at(1)["messages"].back(), (json{{"role", "user"}, {"content", "also check b"}}));
}

TEST_F(TurnTest, ACompactionRequestDuringATurnCompactsOnceBeforeTheNextCall) {
  gate.on_call([&](const ToolCallSpec&) { (void)request_session_compaction(*state.running_turns, "s1"); });
  // The tool step, the summary call the request starts, the answer on the compacted history.
  fake.script_for_model("m1", {one_call("read_file"), text("SUMMARY"), text("done")});
  HarnessStartTurnRequest r = request();
  r.compaction_mode = CompactionMode::Aggressive;  // keeps the last 4,000 tokens word for word
  r.messages.clear();
  for (int i = 0; i < 4; ++i) {
    r.messages.push_back(ChatMessage{"user",
                                     fmt::format("question {} {}", i, std::string(8000, 'q')),
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     {}});
    r.messages.push_back(ChatMessage{"assistant", "answer", std::nullopt, std::nullopt, std::nullopt, {}});
  }
  r.messages.push_back(ChatMessage{"user", "go", std::nullopt, std::nullopt, std::nullopt, {}});
  ASSERT_TRUE(run(r));
  EXPECT_EQ(recorder.of("compaction").size(), 1u);
  const auto b = bodies();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1]["messages"].back()["content"], kCompactionInstruction);
  bool summarised = false;
  for (const auto& m : b[2]["messages"])
    summarised |=
        m["content"].is_string() &&
        m["content"].get<std::string>().find("<compacted-summary>\nSUMMARY\n</compacted-summary>") != std::string::npos;
  EXPECT_TRUE(summarised);
  EXPECT_EQ(recorder.of("finish").at(0)["text"], "done");
}

// ---- The turn entry ---------------------------------------------------------------------------

TEST_F(TurnTest, TheRouteSkipsLimitedModels) {
  const std::int64_t now = 1'700'000'000'000;
  ScopedTestClock clock([now] { return now; });
  auto mark = [&](const std::string& id, std::int64_t at) {
    std::lock_guard lock(state.rate_limits->mutex);
    state.rate_limits->expiry_ms[id] = static_cast<std::uint64_t>(at);
  };
  HarnessStartTurnRequest r = request();
  r.model_id = "ollama:a";
  r.fallback_models = {"", " ollama:a ", "ollama:b"};
  mark("ollama:a", now + 1000);
  EXPECT_EQ(choose_turn_route(nullptr, r, *state.rate_limits)->model, "b");
  mark("ollama:b", now + 1000);
  EXPECT_EQ(choose_turn_route(nullptr, r, *state.rate_limits)->model, "a");
  mark("ollama:a", now);  // expired: removed and used
  EXPECT_EQ(choose_turn_route(nullptr, r, *state.rate_limits)->model, "a");
  std::lock_guard lock(state.rate_limits->mutex);
  EXPECT_FALSE(state.rate_limits->expiry_ms.contains("ollama:a"));
}

TEST_F(TurnTest, ProviderAndKeyApplyToTheRequestedModelOnly) {
  HarnessStartTurnRequest r = request();
  r.model_id = "gpt-5.5";
  r.provider = "openai";
  r.api_key_override = "sk-override";
  r.local_settings.provider_base_urls = {{"openai", fake.url("/v1")}};
  r.fallback_models = {"claude-sonnet-4-6", "ollama:b"};
  auto first = choose_turn_route(nullptr, r, *state.rate_limits);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->api_key, "sk-override");
  mark_model_rate_limited(*state.rate_limits, "gpt-5.5");
  // The fallbacks get neither the key (the first cannot resolve) nor the provider.
  auto second = choose_turn_route(nullptr, r, *state.rate_limits);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->provider, "ollama");
  EXPECT_EQ(second->model, "b");
  EXPECT_FALSE(second->api_key);
  // Every fallback unresolvable: the requested model after all.
  r.fallback_models = {"claude-sonnet-4-6"};
  EXPECT_EQ(choose_turn_route(nullptr, r, *state.rate_limits)->model, "gpt-5.5");
}

TEST_F(TurnTest, ASecondTurnOfTheSessionCancelsTheFirst) {
  ProviderReply slow = text("slow");
  slow.quiet_after_chunks = 1;
  fake.script_for_model("m1", {slow});
  Recorder first_events;
  std::jthread first([&] { (void)harness_run_turn(request(), nullptr, state, first_events.sink(), services); });
  while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ProviderReply held = text("second");
  held.quiet_after_chunks = 1;
  fake.script_for_model("m1", {held});
  std::jthread second([&] { (void)run(); });
  first.join();
  EXPECT_EQ(first_events.types().back(), "session.cancelled");
  EXPECT_TRUE(is_session_running(*state.running_turns, "s1"));
  fake.release();
  second.join();
  EXPECT_FALSE(is_session_running(*state.running_turns, "s1"));
}

TEST_F(TurnTest, RolesOtherThanTheThreeBecomeUser) {
  fake.script_for_model("m1", {text("ok")});
  HarnessStartTurnRequest r = request();
  r.messages = {ChatMessage{"system", "s", std::nullopt, std::nullopt, std::nullopt, {}},
                ChatMessage{"User", "u", std::nullopt, std::nullopt, std::nullopt, {}}};
  ASSERT_TRUE(run(r));
  const json m = messages(0);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (json{{"role", "user"}, {"content", "s"}}));
  EXPECT_EQ(m[1], (json{{"role", "user"}, {"content", "u"}}));
}

TEST(SessionFlagsFile, Table) {
  const struct {
    std::string text;
    bool parses;
  } cases[] = {
      {R"({"a":{"planMode":false}})", true},
      {R"( {"a":[true, 3, "g", "/w"]} )", true},
      {R"({"a":{"planMode":false},"b":{"planRevision":1}})", false},
      {R"({"a":{"planMode":false,"planMode":true}})", false},
      {R"({"a":{"planMode":"no"}})", false},
      {R"({"a":{"planMode":false}} x)", false},
      {R"({"a":{"planMode":false,"goalId":null,"workspaceOverride":null,"extra":1}})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_session_flags(c.text).has_value(), c.parses) << c.text;
  auto flags = parse_session_flags(R"({"a":{"planMode":false}})");
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->at("a").plan_revision, 0u);
  EXPECT_FALSE(flags->at("a").goal_id);
  EXPECT_FALSE(flags->at("a").workspace_override);
}

// The product's catalogue offers the orchestration and team-board entries exactly when the
// turn has the orchestration dispatch that runs them.
TEST_F(TurnTest, OrchestrationEntriesAreOfferedWithTheirDispatch) {
  services.catalogue = builtin_catalogue_sources();
  std::vector<std::string> dispatched;
  services.orchestration = [&](const ToolCallSpec& call, std::span<const ChatMessage>) {
    dispatched.push_back(call.name);
    return ToolOutcome{true, json("spawned"), std::nullopt, std::nullopt};
  };
  auto offered = [&](std::size_t n) {
    std::vector<std::string> names;
    const json body = bodies().at(n);
    for (const auto& t : body["tools"]) names.push_back(t["function"]["name"]);
    return names;
  };
  fake.script_for_model("m1", {one_call("subagent", json{{"role", "explorer"}, {"prompt", "look"}}), text("done")});
  ASSERT_TRUE(run());
  const std::vector<std::string> names = offered(0);
  const std::vector<std::string> orchestration = {
      "delegate_task",    "subagent",       "subagent_fork",   "list_agents",
      "send_message",     "wait_agent",     "interrupt_agent", "list_subagent_models",
      "team_task_create", "team_task_list", "team_task_get",   "team_task_update"};
  ASSERT_GE(names.size(), orchestration.size());
  EXPECT_EQ(std::vector<std::string>(names.end() - 12, names.end()), orchestration);
  EXPECT_EQ(names.front(), "read_spill");
  EXPECT_EQ(dispatched, std::vector<std::string>{"subagent"});
  EXPECT_EQ(messages(1)[2]["content"], "spawned");

  // Without the dispatch none of them is offered.
  services.orchestration = {};
  fake.script_for_model("m1", {text("done")});
  ASSERT_TRUE(run());
  for (const auto& name : offered(2))
    EXPECT_EQ(std::find(orchestration.begin(), orchestration.end(), name), orchestration.end()) << name;
}

TEST_F(TurnTest, LoadingFlagsKeepsTheOldMapWhenTheFileIsBad) {
  const auto file = home.data_home() / "app.torvanel/torvanel/session-state.json";
  testing::write_text(file, R"({"a":{"planMode":true,"workspaceOverride":"/w"}})");
  load_session_flags(*state.session_flags);
  testing::write_text(file, R"({"a":{"planMode":false},"b":{}})");
  load_session_flags(*state.session_flags);
  std::lock_guard lock(state.session_flags->flags_mutex);
  EXPECT_EQ(state.session_flags->flags.at("a").workspace_override, "/w");
  EXPECT_EQ(state.session_flags->path, file);
}

TEST_F(TurnTest, TheSessionsOverrideIsTheRootWhenTheRequestNamesNone) {
  {
    std::lock_guard lock(state.session_flags->flags_mutex);
    state.session_flags->flags["s1"] = SessionFlags{false, 0, std::nullopt, home.home().string()};
  }
  fake.script_for_model("m1", {text("ok")});
  ASSERT_TRUE(run());
  // Only a turn with a known workspace is offered the workspace tools.
  bool has_read_file = false;
  const auto all = bodies();
  for (const auto& t : all[0]["tools"]) has_read_file |= t["function"]["name"] == "read_file";
  EXPECT_TRUE(has_read_file);
}

// With the application: the harness is readied from its folders and the registry.
TEST_F(TurnTest, ExtraRootsThatCannotBeAuthorisedAreWarnedAboutAndTheTurnRuns) {
  host::AppContext ctx;
  auto registry = std::make_shared<workspace::WorkspaceRegistry>();
  ASSERT_TRUE(ctx.states.manage(registry));
  const auto missing = home.home() / "missing";
  const auto extra = home.home() / "extra";
  std::filesystem::create_directories(extra);
  fake.script_for_model("m1", {text("ok")});
  HarnessStartTurnRequest r = request();
  r.allowed_roots = {missing.string(), " ", "/", extra.string()};
  harness::jobs_test::LogCapture log;
  ASSERT_TRUE(harness_run_turn(r, &ctx, state, recorder.sink(), services));
  const std::string lines = log.text();
  EXPECT_NE(lines.find(fmt::format("[harness] cannot authorize extra root {}: ", missing.string())), std::string::npos);
  EXPECT_NE(lines.find(fmt::format("[harness] cannot authorize extra root /: {}", workspace::kRootNotAuthorized)),
            std::string::npos);
  std::lock_guard lock(registry->roots_mutex);
  EXPECT_TRUE(registry->roots.contains(std::filesystem::canonical(extra)));
  EXPECT_FALSE(registry->roots.contains("/"));
  EXPECT_EQ(recorder.of("finish").size(), 1u);
}

TEST_F(TurnTest, ALeftoverStopMarkerIsDeletedAndTheFoldersAreSet) {
  host::AppContext ctx;
  const auto journal = home.data_home() / "app.torvanel/torvanel/harness-journal";
  const auto stop = journal / "s1.stop";
  testing::write_text(stop, "");
  fake.script_for_model("m1", {text("ok")});
  ASSERT_TRUE(harness_run_turn(request(), &ctx, state, recorder.sink(), services));
  EXPECT_FALSE(std::filesystem::exists(stop));
  EXPECT_EQ(state.journal->dir, journal);
  EXPECT_TRUE(std::filesystem::is_directory(home.data_home() / "app.torvanel/torvanel/spills"));
  EXPECT_EQ(read_session_journal(*state.journal, "s1", 0).back().event["type"], "finish");
}

TEST_F(TurnTest, NoRouteFailsBeforeAnyEvent) {
  HarnessStartTurnRequest r = request();
  r.model_id = "gpt-5.5";  // no key anywhere
  auto result = run(r);
  ASSERT_FALSE(result);
  auto expected = resolve_provider_route(nullptr, "gpt-5.5", std::nullopt, {}, std::nullopt);
  ASSERT_FALSE(expected);
  EXPECT_EQ(result.error(), expected.error());
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_FALSE(is_session_running(*state.running_turns, "s1"));
}

}  // namespace
}  // namespace torvanel::harness
