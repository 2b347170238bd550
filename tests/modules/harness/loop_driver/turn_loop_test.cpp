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
#include "modules/harness/loop_driver/orchestration_tools.hpp"
#include "modules/harness/loop_driver/tool_phase.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "modules/harness/loop_driver/turn_loop.hpp"
#include "modules/harness/team/team_tasks.hpp"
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
// The arguments are dumped because a streamed tool call carries them as text. A script that makes
// a second call passes its own id, as "c2" in the orchestration tests; otherwise both calls would
// be "c1".
ProviderReply one_call(const std::string& name, json args = json::object(), const std::string& id = "c1") {
  return calls({{id, name, args.dump()}});
}

// Events as the sink saw them, from every thread of the turn.
class Recorder {
 public:
  TurnSink sink() {
    // The callback holds a pointer to this recorder, so the recorder has to outlive the turn it
    // listens to. The lock is needed because events can come from several threads of one turn.
    return TurnSink([this](const json& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    });
  }
  std::vector<json> events() const {
    // Returns a copy taken under the lock. types() and of() go through here and then walk their
    // copy unlocked, so they can be called while a turn is still sending.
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

// Gives each test its own home folder, fake provider, harness state, gate and recorder. Tests
// change services, or the marks and flags in state, before calling run(), which hands over
// whatever those members hold at that moment.
class TurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is set by hand because run() passes no application context. When a context is
    // given, the harness puts its own journal folder here instead, as the stop-marker test checks.
    state.journal->dir = home.home() / "journal";
    std::filesystem::create_directories(*state.journal->dir);
    services.gate = gate.gate();
  }

  LocalProviderSettings settings() const {
    LocalProviderSettings s;
    // Points the ollama route at the fake, so any "ollama:x" model ends up there. The fake's
    // scripts are keyed by the name on the wire, without the prefix: a request for "ollama:m1" is
    // answered by the script of "m1".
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
    // The result is dereferenced without a check, so this helper is for models known to resolve.
    // Ollama models do so here without a key, given the base URL from settings().
    return *resolve_provider_route(nullptr, "ollama:" + model, std::nullopt, settings(), std::nullopt);
  }

  // A loop input on the route of model m1 (the loop called directly, as a child run or with
  // a fallback route would be).
  TurnLoopInput loop_input(const std::string& prompt = "go") {
    // model_id is left unset, so events and rate-limit marks of such a run carry the route's name
    // "m1". Tests that need the full id set model_id to "ollama:m1" themselves. What the loop
    // changes through in.state, such as marks and child records, is read back through the
    // fixture's state.
    TurnLoopInput in;
    in.agent_id = in.session_id = "s1";
    in.route = route("m1");
    in.messages = {ChatMessage{"user", prompt, std::nullopt, std::nullopt, std::nullopt, {}}};
    in.state = state;
    in.sink = recorder.sink();
    return in;
  }

  Status run(HarnessStartTurnRequest r) {
    // The null argument is the application context. Tests that need folders or the workspace
    // registry call harness_run_turn themselves with a context.
    return harness_run_turn(std::move(r), nullptr, state, recorder.sink(), services);
  }
  Status run() { return run(request()); }

  std::vector<json> bodies() const {
    std::vector<json> out;
    // Requests are listed in the order they arrived, whatever their model and whichever run made
    // them. An index therefore goes on counting when a test runs a second turn.
    for (const auto& r : fake.requests()) out.push_back(json::parse(r.body));
    return out;
  }
  // The messages of request n, without the system message.
  json messages(std::size_t n) const {
    json out = json::array();
    // The copy is kept in a named variable because the loop below walks into one of its elements.
    // Looping over bodies().at(n)["messages"] directly would leave a reference into a vector that
    // is already destroyed. at() throws if fewer than n + 1 requests were made.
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
  // The arguments steer the fixture gate: sleep_ms makes the call last, output becomes its result,
  // fail its error, image an attached picture and note an extra user message. Ids r, w and g stand
  // for the reads, the write and the search, so the records can be matched to the calls.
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
  // Both reads last 150 ms, so running them one after the other could not overlap. The write must
  // start after both have ended, and the search after the write.
  EXPECT_TRUE(testing::overlapped(find("r1"), find("r2")));
  EXPECT_LE(find("r1").ended, find("w1").started);
  EXPECT_LE(find("r2").ended, find("w1").started);
  EXPECT_LE(find("w1").ended, find("g1").started);

  // Request 1 is the one made after the tool phase, so its history holds the results. The places
  // are: 0 user, 1 assistant, 2 and 3 the reads, 4 the write, 5 its image, 6 the search, 7 the
  // note.
  const json m = messages(1);
  // user, assistant with four calls, four tool messages (the image as OpenAI's follow-up
  // user message), then the note.
  ASSERT_EQ(m.size(), 8u) << m.dump(1);
  EXPECT_EQ(m[1]["role"], "assistant");
  EXPECT_EQ(m[1]["tool_calls"].size(), 4u);
  EXPECT_EQ(m[2], (json{{"role", "tool"}, {"tool_call_id", "r1"}, {"content", "alpha"}}));
  // An output that is not a string is sent as dumped JSON with sorted keys, so the call's
  // {"z":1,"a":[2]} arrives as {"a":[2],"z":1}.
  EXPECT_EQ(m[3]["content"], R"({"a":[2],"z":1})");
  EXPECT_EQ(m[4]["tool_call_id"], "w1");
  // The write's arguments have no output key, so the fixture's own result appears here. The image
  // does not appear in this text; it follows as the second content item of the next message.
  EXPECT_EQ(m[4]["content"], R"({"tool":"write_file"})");
  EXPECT_EQ(m[5]["role"], "user");
  EXPECT_EQ(m[5]["content"][1]["image_url"]["url"], "data:image/png;base64,AA==");
  EXPECT_EQ(m[6]["content"], "ERROR: no match");
  EXPECT_EQ(m[7], (json{{"role", "user"}, {"content", "mind"}}));

  // Every output after the step's last input; the error names the failure.
  const auto types = recorder.types();
  // Searching from the back finds the last input event. base() of a reverse iterator points one
  // past its element, so one is taken off below to get the element's index from the front.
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
  // Six reads of 120 ms ask for more than four places at once. Equality with 4 shows that the
  // limit is reached as well as kept, and the six records show that the two waiting calls ran
  // later.
  for (int i = 0; i < 6; ++i) six.push_back({fmt::format("r{}", i), "read_file", R"({"sleep_ms":120})"});
  fake.script_for_model("m1", {calls(six), text("done")});
  ASSERT_TRUE(run());
  EXPECT_EQ(gate.max_running(), 4);
  EXPECT_EQ(gate.records().size(), 6u);
}

TEST(StepDetail, FirstKeyPresentDecides) {
  const std::string long_command(100, 'c');
  // The first known key that is present decides even when its value is no use:
  // {"path":5,"command":"ls"} gives null and does not move on to command. The limit of 80 counts
  // characters, not bytes: 79 letters and one two-byte character are kept, 81 bytes in all, and
  // the second such character is cut. Arguments that are not an object give null.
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
  // The event carries a null detail and does not leave the key out. That matters here, because
  // steps is const and reading a missing key from a const JSON object is not allowed.
  EXPECT_EQ(steps[1]["detail"], nullptr);
}

// A child's tool calls reach the parent as steps of its run: each call once as it starts and
// once with its outcome, under its call id, keeping the counters the run's card reads.
TEST_F(TurnTest, AChildsCallsAreStepsWithTheirOutcome) {
  fake.script_for_model(
      "m1",
      {calls({{"k1", "read_file", R"({"path":"a.txt"})"}, {"k2", "run_command", R"({"fail":"no"})"}}), text("done")});
  TurnLoopInput in = loop_input();
  // Setting child_agent_id makes the loop report as a child's run: progress goes out as subagent
  // events, with this id as both subagentId and childSessionId, and no step events are sent.
  in.child_agent_id = "sub-7";
  in.role = "explorer";
  ASSERT_TRUE(run_turn_loop(std::move(in), services));
  const auto progress = recorder.of("subagent");
  ASSERT_EQ(progress.size(), 4u);
  struct Step {
    std::string call, tool, status;
    json detail;
    int total;
  };
  // Both calls are announced before either outcome. The total counts calls started, so it goes 1,
  // 2 and then stays at 2 while the outcomes arrive. k2 has none of the keys that give a detail,
  // so its detail is null in both events.
  const std::vector<Step> want = {{"k1", "read_file", "running", "a.txt", 1},
                                  {"k2", "run_command", "running", nullptr, 2},
                                  {"k1", "read_file", "completed", "a.txt", 2},
                                  {"k2", "run_command", "failed", nullptr, 2}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const json& e = progress[i];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["phase"], "progress");
    EXPECT_EQ(e["subagentId"], "sub-7");
    EXPECT_EQ(e["childSessionId"], "sub-7");
    EXPECT_EQ(e["iteration"], 1);
    EXPECT_EQ(e["callId"], want[i].call);
    EXPECT_EQ(e["tool"], want[i].tool);
    EXPECT_EQ(e["label"], want[i].tool);
    EXPECT_EQ(e["status"], want[i].status);
    EXPECT_EQ(e["detail"], want[i].detail);
    EXPECT_EQ(e["totalToolCalls"], want[i].total);
  }
  EXPECT_TRUE(recorder.of("step").empty()) << "a child's calls are not the parent's own steps";
}

TEST_F(TurnTest, TwoCallsWithOneIdEachGetTheirOwnOutcome) {
  // Both calls are named "same", so an outcome looked up by id alone would be given to both.
  // Expecting "first" and then "second" requires each outcome to stay with its own call.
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
  // Cancels from inside the running r1, so r1 itself still completes and leaves the single record.
  // The write w1 and the read r2 behind it have not started and are answered with the cancelled
  // text. The flag makes the cancel happen once.
  gate.on_call([&](const ToolCallSpec& call) {
    if (call.id == "r1" && !once.exchange(true)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)cancel_session_turn(*state.running_turns, "s1");
    }
  });
  fake.script_for_model(
      "m1", {calls({{"r1", "read_file", "{}"}, {"w1", "write_file", "{}"}, {"r2", "read_file", "{}"}}), text("never")});
  // A cancelled turn counts as a success for its caller. It shows in the events: session.cancelled
  // comes last and no finish is sent. The scripted "never" stays unused, since no second request
  // follows.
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
  // Replaces the services whole, which drops the gate from SetUp. The request then has no tools
  // key at all, and a model that calls a tool anyway gets the refusal as that call's result, after
  // which the turn goes on to "done".
  services = TurnServices{};
  fake.script_for_model("m1", {one_call("read_file", json{{"path", "a"}}), text("done")});
  ASSERT_TRUE(run());
  EXPECT_FALSE(bodies()[0].contains("tools")) << bodies()[0].dump();
  EXPECT_EQ(messages(1)[2]["content"], "ERROR: Unknown or unsupported tool `read_file`.");
}

// ---- A whole turn ----------------------------------------------------------------------------

TEST_F(TurnTest, APlainTurnEndsWithFinishAndTheJournalHoldsOnlyEvents) {
  // The three usage numbers are input, output and cache-read tokens, as the finish event shows.
  // The last argument splits the text into three pieces, hence the three text-delta events.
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
  // Text parts go to the sink alone. The journal holds start and finish, so a reader of the
  // journal takes the answer from the finish event's text.
  const auto journal = read_session_journal(*state.journal, "s1", 0);
  std::vector<std::string> journaled;
  for (const auto& r : journal) journaled.push_back(r.event["type"]);
  // The permission modes of the session are journaled by the entry only when they change.
  EXPECT_EQ(journaled, (std::vector<std::string>{"start", "finish"}));
  EXPECT_FALSE(is_session_running(*state.running_turns, "s1"));
}

// Replies after one tool use: whether the loop pushes on (the next body ends with the nudge).
TEST(AutoContinue, Phrases) {
  // In the last but one case the text is 10 + 2 + 692 + 7 = 711 bytes, so the cut falls at byte
  // 11, the second byte of the two-byte character. Moving forward to byte 12 leaves 699 bytes,
  // with "shall i" still among them. In the case before it, 7 + 700 bytes are cut to exactly the
  // filler.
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
  // The fake goes on giving the last scripted reply once the script is used up, so two replies
  // serve four requests: the tool call, the question, and the question again after each of two
  // nudges. The turn then accepts the question as its answer and ends with "stop".
  fake.script_for_model("m1", {one_call("read_file"), text("Shall I run the tests?")});
  ASSERT_TRUE(run());
  const auto b = bodies();
  ASSERT_EQ(b.size(), 4u);  // the tool step, two nudged answers, the final one
  EXPECT_EQ(b[2]["messages"].back()["content"], kAutoContinueNudge);
  EXPECT_EQ(b[3]["messages"].back()["content"], kAutoContinueNudge);
  EXPECT_EQ(recorder.of("finish").at(0)["finishReason"], "stop");
}

TEST_F(TurnTest, NoToolUseNoAutoContinue) {
  // The same question as in the test above, but with no tool call before it: the turn takes it as
  // the answer after one request.
  fake.script_for_model("m1", {text("Shall I run the tests?")});
  ASSERT_TRUE(run());
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(TurnTest, BlankFirstReplyIsTheEmptyResponseError) {
  fake.script_for_model("m1", {text("  ")});
  auto result = run();
  ASSERT_FALSE(result);
  // Two spaces count as a blank reply. The caller's error and the error event carry the same text,
  // so either can be shown to the user.
  EXPECT_EQ(result.error(), kEmptyResponseText);
  EXPECT_EQ(recorder.of("error").at(0)["errorText"], kEmptyResponseText);
}

TEST_F(TurnTest, ThreeBlankRepliesAfterToolsIsTheNoAnswerError) {
  fake.script_for_model("m1", {one_call("read_file"), text("")});
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNoAnswerText);
  // One request for the tool call and three for blank replies. A blank reply after a tool use is
  // nudged like a question, and after two nudges the third blank ends the turn with its own error,
  // not the one for a blank first reply.
  EXPECT_EQ(fake.requests().size(), 4u);
  EXPECT_EQ(recorder.of("error").at(0)["errorText"], kNoAnswerText);
}

// ---- The ceiling ----------------------------------------------------------------------------

TEST_F(TurnTest, ToolsInEveryStepReachTheCeiling) {
  // The single scripted reply is repeated for each request, so the model keeps calling a tool and
  // does not answer.
  fake.script_for_model("m1", {one_call("read_file")});
  TurnLoopInput in = loop_input();
  in.role = "planner";  // step base 10: 50 steps
  auto outcome = run_turn_loop(std::move(in), services);
  // Reaching the ceiling is a result and not an error: the outcome holds a value with its 50
  // iterations, and the reason "max_steps" is in the finish event.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(fake.requests().size(), 50u);
  EXPECT_EQ(outcome->iterations, 50u);
  const json finish = recorder.of("finish").at(0);
  EXPECT_EQ(finish["finishReason"], "max_steps");
  EXPECT_EQ(finish["text"], kCeilingNotice);
  const auto events = recorder.events();
  const auto n = events.size();
  // The notice goes out as a text part with an id of its own, in the three places just before the
  // turn's last event. A client that shows text parts thus shows the notice without special
  // handling.
  EXPECT_EQ(events[n - 4], (json{{"type", "text-start"}, {"id", "txt-ceiling"}}));
  EXPECT_EQ(events[n - 3], (json{{"type", "text-delta"}, {"id", "txt-ceiling"}, {"delta", kCeilingNotice}}));
  EXPECT_EQ(events[n - 2], (json{{"type", "text-end"}, {"id", "txt-ceiling"}}));
}

TEST_F(TurnTest, AnAnswerInTheLastStepFinishesWithoutTheNotice) {
  // 49 tool steps and one answer use exactly the 50 steps a planner has. An answer in step 50
  // still counts as a normal end; the notice is for a last step that asked for tools again.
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
  // The second route works for one step and then fails in the same way. The fallback has been used
  // by then, so this failure ends the turn: three requests, one lane-fallback event and one error
  // event.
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
  // The fallback's first request repeats the same messages, so the failed call left nothing behind
  // in the history.
  EXPECT_EQ(b[1]["messages"], b[0]["messages"]);
  EXPECT_EQ(recorder.of("error").size(), 1u);
}

TEST_F(TurnTest, AFallbackOnTheSameModelIsDroppedSilently) {
  fake.script_for_model("m1", {testing::unauthorized_reply()});
  TurnLoopInput in = loop_input();
  // A fallback to the model that has just failed is not tried: no event, no second request, and
  // the authentication error is reported as if no fallback were set.
  in.fallback_route = route("m1");
  ASSERT_FALSE(run_turn_loop(std::move(in), services));
  EXPECT_TRUE(recorder.of("lane-fallback").empty());
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(recorder.of("error").at(0)["errorText"], kAuthenticationFailedText);
}

TEST_F(TurnTest, TextBeforeTheFailureMeansNoFallback) {
  // Text, then the provider's authentication error inside the stream.
  ProviderReply late;
  // Two server-sent events, each ended by a blank line: a normal text chunk, then an error object.
  // The failure is therefore read from the stream's content, after the reply has begun.
  late.body = "data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", "partial"}}}}}}}.dump() +
              "\n\ndata: " + json{{"error", {{"message", "401 invalid_api_key"}}}}.dump() + "\n\n";
  fake.script_for_model("m1", {late});
  TurnLoopInput in = loop_input();
  in.fallback_route = route("m2");
  auto outcome = run_turn_loop(std::move(in), services);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kAuthenticationFailedText);
  // "partial" had already been streamed when the error came. Moving to another model then would
  // add a second answer to text the client already has, so the turn fails and m2 gets no request.
  EXPECT_TRUE(recorder.of("lane-fallback").empty());
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(TurnTest, ARateLimitMarksTheModelAndFailsWithoutFallback) {
  const std::int64_t now = 1'700'000'000'000;
  // The clock is held still so that the expiry can be compared exactly: the mark lasts 300000 ms,
  // five minutes, from this moment.
  ScopedTestClock clock([now] { return now; });
  fake.script_for_model("m1", {testing::rate_limited_reply()});
  TurnLoopInput in = loop_input();
  in.fallback_route = route("m2");
  ASSERT_FALSE(run_turn_loop(std::move(in), services));
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_TRUE(recorder.of("lane-fallback").empty());
  EXPECT_EQ(recorder.of("error").at(0)["errorText"], kRateLimitText);
  std::lock_guard lock(state.rate_limits->mutex);
  // The mark is kept under "m1" because loop_input() sets no model id. The map is guarded by its
  // mutex, which is why each test locks it before looking.
  EXPECT_EQ(state.rate_limits->expiry_ms.at("m1"), static_cast<std::uint64_t>(now) + 300000u);
}

// The turn's model id ("ollama:m1"), not the route's wire name ("m1"), is what a rate-limit
// mark is kept under, what a later turn start skips, and what a fallback moves to.
TEST_F(TurnTest, MarksAndFallbacksUseTheTurnsModelId) {
  const std::int64_t now = 1'700'000'000'000;
  ScopedTestClock clock([now] { return now; });
  // Takes the lock for the length of the copy and gives it back on return, so it can be called
  // between turns.
  const auto marked = [&] {
    std::lock_guard lock(state.rate_limits->mutex);
    std::vector<std::string> ids;
    for (const auto& [id, expiry] : state.rate_limits->expiry_ms) ids.push_back(id);
    return ids;
  };

  // A turn start on "ollama:m1" is rate limited; the next one passes over it.
  fake.script_for_model("m1", {testing::rate_limited_reply()});
  fake.script_for_model("m2", {text("From m2.")});
  ASSERT_FALSE(run());
  EXPECT_EQ(marked(), std::vector<std::string>{"ollama:m1"});
  HarnessStartTurnRequest next = request();
  // The request still asks for "ollama:m1". The clock does not move, so the mark has not expired,
  // and the turn starts on the fallback without trying m1 again.
  next.fallback_models = {"ollama:m2"};
  ASSERT_TRUE(run(next));
  EXPECT_EQ(bodies().back()["model"], "m2");

  // A fallback takes the fallback's id: the event names both ids, a rate limit on the new
  // route marks the new id.
  fake.script_for_model("m1", {testing::unauthorized_reply()});
  fake.script_for_model("m3", {testing::rate_limited_reply()});
  // "ollama:m1" is still marked at this point, but the loop called directly uses the route it is
  // given. It reaches the authentication failure, falls back to m3, and the rate limit there adds
  // the second mark.
  TurnLoopInput in = loop_input();
  in.model_id = "ollama:m1";
  in.fallback_route = route("m3");
  in.fallback_model_id = "ollama:m3";
  ASSERT_FALSE(run_turn_loop(std::move(in), services));
  const auto fallback = recorder.of("lane-fallback");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0]["from"], "ollama:m1");
  EXPECT_EQ(fallback[0]["to"], "ollama:m3");
  EXPECT_EQ(marked(), (std::vector<std::string>{"ollama:m1", "ollama:m3"}));

  // In a child run the child's record keeps the lane it fell back to, for its next run.
  SpawnRequest spawn;
  spawn.parent_session_id = spawn.root_session_id = "s1";
  spawn.parent_path = "root";
  spawn.role = "executor";
  spawn.objective = "go";
  spawn.model_id = "ollama:m1";
  // The child has to be spawned first, since the loop changes its record in the registry. The
  // input below uses the new id as agent, session and child id, so that the loop finds this
  // record.
  auto child = spawn_subagent(*state.subagents, spawn);
  ASSERT_TRUE(child) << child.error();
  fake.script_for_model("m1", {testing::unauthorized_reply()});
  fake.script_for_model("m4", {text("Done on m4.")});
  TurnLoopInput child_in = loop_input();
  child_in.agent_id = child_in.session_id = child->id;
  child_in.child_agent_id = child->id;
  child_in.model_id = "ollama:m1";
  child_in.fallback_route = route("m4");
  child_in.fallback_model_id = "ollama:m4";
  auto outcome = run_turn_loop(std::move(child_in), services);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->text, "Done on m4.");
  EXPECT_EQ(get_child_record(*state.subagents, child->id)->model_id, "ollama:m4");
}

TEST_F(TurnTest, CancelWhileStreamingIsNotAnError) {
  ProviderReply slow = text("slow");
  // The fake sends one chunk and then goes silent, which leaves the turn waiting in the middle of
  // a stream. Nothing releases the reply here, so the cancel is what ends the turn.
  slow.quiet_after_chunks = 1;
  fake.script_for_model("m1", {slow});
  // Waiting for the first request makes sure the session is registered before it is cancelled. The
  // further 200 ms let the first chunk arrive, so that the cancel hits a stream already in
  // progress.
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
  // The steer was queued while the tool ran, yet it is the last message of the next request: it is
  // placed after the tool's result, so the call and its result stay together.
  EXPECT_EQ(bodies().at(1)["messages"].back(), (json{{"role", "user"}, {"content", "also check b"}}));
}

TEST_F(TurnTest, SteeringWhileTheFinalAnswerStreamsGetsOneMoreCall) {
  ProviderReply first = text("first answer");
  // Holding the reply after its first chunk gives the other thread time to queue the steer while
  // the answer is unfinished. release() then lets the stream end.
  first.quiet_after_chunks = 1;
  fake.script_for_model("m1", {first, text("answer to the steer")});
  std::jthread steerer([&] {
    while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(queue_steer_message(*state.running_turns, "s1", "go left").status, "sent");
    fake.release();
  });
  ASSERT_TRUE(run());
  steerer.join();
  const auto b = bodies();
  // Without the steer this turn would end after one request. The queued text leads to a second
  // one, and the finish event carries that reply's text, not "first answer".
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1]["messages"].back(), (json{{"role", "user"}, {"content", "go left"}}));
  ASSERT_EQ(recorder.of("steer-applied").size(), 1u);
  EXPECT_EQ(recorder.of("steer-applied")[0]["texts"], json::array({"go left"}));
  EXPECT_EQ(recorder.of("finish").at(0)["text"], "answer to the steer");
}

TEST(SteerQueueTest, AQueueClosedByTheTurnsLastLookTurnsLaterSteersAway) {
  RunningTurns turns;
  const RunningTurn turn = register_running_turn(turns, "s1");
  EXPECT_EQ(queue_steer_message(turns, "s1", "early").status, "sent");
  // The first look finds a text, returns it and leaves the queue open. The second finds nothing
  // and closes the queue in the same call, so a steer is either handed to the turn or refused with
  // "turn-ended"; it cannot be accepted and then lost.
  EXPECT_EQ(take_steer_texts_or_close(*turn.steer_queue), std::vector<std::string>{"early"});
  EXPECT_TRUE(take_steer_texts_or_close(*turn.steer_queue).empty());
  // The entry is still registered, but the turn will not read another steer.
  EXPECT_EQ(queue_steer_message(turns, "s1", "late").status, "turn-ended");
  // Nothing comes back, so the refused "late" was not stored in the queue.
  EXPECT_TRUE(close_steer_queue(*turn.steer_queue).empty());
}

TEST_F(TurnTest, ACompactionRequestDuringATurnCompactsOnceBeforeTheNextCall) {
  gate.on_call([&](const ToolCallSpec&) { (void)request_session_compaction(*state.running_turns, "s1"); });
  // The tool step, the summary call the request starts, the answer on the compacted history.
  fake.script_for_model("m1", {one_call("read_file"), text("SUMMARY"), text("done")});
  HarnessStartTurnRequest r = request();
  r.compaction_mode = CompactionMode::Aggressive;  // keeps the last 4,000 tokens word for word
  r.messages.clear();
  // Four questions of 8,000 characters make the history larger than the 4,000 tokens kept, so
  // there is older text to summarise. With a short history the request would have nothing to
  // compact.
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
  // The summary call goes to the same model and so takes the second scripted reply, "SUMMARY". The
  // answer on the compacted history gets the third.
  EXPECT_EQ(b[1]["messages"].back()["content"], kCompactionInstruction);
  bool summarised = false;
  // The type is checked before the text is read, because content can also be null or a list, as in
  // an assistant message with tool calls, and get<std::string>() would throw on those.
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
  // Sets an expiry directly, so a test can choose a time on either side of the fixed clock. The
  // lock ends with the call, before choose_turn_route looks at the same store.
  auto mark = [&](const std::string& id, std::int64_t at) {
    std::lock_guard lock(state.rate_limits->mutex);
    state.rate_limits->expiry_ms[id] = static_cast<std::uint64_t>(at);
  };
  HarnessStartTurnRequest r = request();
  r.model_id = "ollama:a";
  // The blank entry and the padded repeat of the requested model are passed over, which leaves
  // "ollama:b" as the one real alternative.
  r.fallback_models = {"", " ollama:a ", "ollama:b"};
  mark("ollama:a", now + 1000);
  EXPECT_EQ(choose_turn_route(nullptr, r, *state.rate_limits)->model, "b");
  mark("ollama:b", now + 1000);
  // With both models limited the requested one is used after all, so a turn gets a route even when
  // all its choices are marked.
  EXPECT_EQ(choose_turn_route(nullptr, r, *state.rate_limits)->model, "a");
  // An expiry equal to the current time already counts as over. Looking the model up also removes
  // the mark, as the last check shows.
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
  // The requested model is not limited yet, so it is chosen and takes the override key.
  auto first = choose_turn_route(nullptr, r, *state.rate_limits);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->api_key, "sk-override");
  // From here the requested model is passed over. Had the override key been handed on, the claude
  // fallback would have resolved; as it is, that one is skipped and "ollama:b" is chosen, without
  // a key and with its own provider.
  mark_model_rate_limited(*state.rate_limits, "gpt-5.5");
  // The fallbacks get neither the key (the first cannot resolve) nor the provider.
  auto second = choose_turn_route(nullptr, r, *state.rate_limits);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->provider, "ollama");
  EXPECT_EQ(second->model, "b");
  EXPECT_FALSE(second->api_key);
  // Every fallback unresolvable: the requested model after all.
  r.fallback_models = {"claude-sonnet-4-6"};
  // The requested model is returned although it is still marked: a limited route is preferred to
  // none.
  EXPECT_EQ(choose_turn_route(nullptr, r, *state.rate_limits)->model, "gpt-5.5");
}

TEST_F(TurnTest, ASecondTurnOfTheSessionCancelsTheFirst) {
  ProviderReply slow = text("slow");
  slow.quiet_after_chunks = 1;
  fake.script_for_model("m1", {slow});
  // The first turn gets its own recorder, so that its last event can be told apart from those of
  // the second, which go to the fixture's recorder.
  Recorder first_events;
  std::jthread first([&] { (void)harness_run_turn(request(), nullptr, state, first_events.sink(), services); });
  while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ProviderReply held = text("second");
  held.quiet_after_chunks = 1;
  // The script is replaced after the first request has arrived and before the second turn starts,
  // so each turn gets the reply meant for it.
  fake.script_for_model("m1", {held});
  std::jthread second([&] { (void)run(); });
  // The first reply is silent and not yet released, so this join returns because the second turn
  // cancelled the first. If that failed, the test would hang here.
  first.join();
  EXPECT_EQ(first_events.types().back(), "session.cancelled");
  // The second turn is still held at this point. The first one has cleaned up after itself by now,
  // and must not have removed the entry that belongs to its successor.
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
  // messages() leaves system messages out, so a size of 2 shows that the "system" message of the
  // request arrived as an ordinary user message. "User" with a capital is not one of the known
  // roles and ends up as user too.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (json{{"role", "user"}, {"content", "s"}}));
  EXPECT_EQ(m[1], (json{{"role", "user"}, {"content", "u"}}));
}

TEST(SessionFlagsFile, Table) {
  // An entry may be an object or a list in the order planMode, planRevision, goalId,
  // workspaceOverride. planMode is required, and one bad entry refuses the whole file: "b" without
  // planMode rejects "a" as well. Repeated keys, wrong types and text after the end are refused;
  // unknown keys are let through.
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
  // Fields left out get their defaults: revision 0, no goal and no override.
  EXPECT_EQ(flags->at("a").plan_revision, 0u);
  EXPECT_FALSE(flags->at("a").goal_id);
  EXPECT_FALSE(flags->at("a").workspace_override);
}

// The product's catalogue offers the orchestration and team-board entries exactly when the
// turn has the orchestration dispatch that runs them.
TEST_F(TurnTest, OrchestrationEntriesAreOfferedWithTheirDispatch) {
  services.catalogue = builtin_catalogue_sources();
  std::vector<std::string> dispatched;
  // Stands in for the real dispatch and notes which calls reach it. The vector is captured by
  // reference, so it has to outlive the services that hold this function.
  services.orchestration = [&](const ToolCallSpec& call, const TurnLoopInput&, std::span<const ChatMessage>) {
    dispatched.push_back(call.name);
    return ToolOutcome{true, json("spawned"), std::nullopt, std::nullopt};
  };
  auto offered = [&](std::size_t n) {
    std::vector<std::string> names;
    // The named copy keeps the body alive while the loop walks its tools.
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
  // Guards the subtraction below: end() - 12 is valid only if at least twelve names are there.
  ASSERT_GE(names.size(), orchestration.size());
  // The orchestration and team entries come last, in exactly this order, after the other tools. A
  // new entry in the catalogue has to be added to this list and to the number 12.
  EXPECT_EQ(std::vector<std::string>(names.end() - 12, names.end()), orchestration);
  EXPECT_EQ(names.front(), "read_spill");
  EXPECT_EQ(dispatched, std::vector<std::string>{"subagent"});
  EXPECT_EQ(messages(1)[2]["content"], "spawned");

  // Without the dispatch none of them is offered.
  services.orchestration = {};
  fake.script_for_model("m1", {text("done")});
  ASSERT_TRUE(run());
  // The fake goes on counting across turns. Requests 0 and 1 belong to the first run, so the
  // request of the second run is number 2.
  for (const auto& name : offered(2))
    EXPECT_EQ(std::find(orchestration.begin(), orchestration.end(), name), orchestration.end()) << name;
}

TEST_F(TurnTest, LoadingFlagsKeepsTheOldMapWhenTheFileIsBad) {
  const auto file = home.data_home() / "app.torvanel/torvanel/session-state.json";
  testing::write_text(file, R"({"a":{"planMode":true,"workspaceOverride":"/w"}})");
  load_session_flags(*state.session_flags);
  // The second text has an entry "b" without planMode, so it does not parse. The load then leaves
  // the map as it was, override "/w" included, and does not take over the valid part.
  testing::write_text(file, R"({"a":{"planMode":false},"b":{}})");
  load_session_flags(*state.session_flags);
  std::lock_guard lock(state.session_flags->flags_mutex);
  EXPECT_EQ(state.session_flags->flags.at("a").workspace_override, "/w");
  EXPECT_EQ(state.session_flags->path, file);
}

TEST_F(TurnTest, TheSessionsOverrideIsTheRootWhenTheRequestNamesNone) {
  {
    std::lock_guard lock(state.session_flags->flags_mutex);
    // The values are plan mode, plan revision, goal and workspace override, in that order. The
    // inner block gives the mutex back before run(), which has to read these flags.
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
  // Four kinds of root at once: a folder that does not exist, a blank, the file system's root, and
  // a folder that can be authorised. The first and third must be warned about, while the last is
  // registered.
  r.allowed_roots = {missing.string(), " ", "/", extra.string()};
  harness::jobs_test::LogCapture log;
  ASSERT_TRUE(harness_run_turn(r, &ctx, state, recorder.sink(), services));
  const std::string lines = log.text();
  // The text after the colon is the system's own reason for the missing folder, so the search
  // stops before it. For "/" the reason is a fixed constant and is compared in full.
  EXPECT_NE(lines.find(fmt::format("[harness] cannot authorize extra root {}: ", missing.string())), std::string::npos);
  EXPECT_NE(lines.find(fmt::format("[harness] cannot authorize extra root /: {}", workspace::kRootNotAuthorized)),
            std::string::npos);
  std::lock_guard lock(registry->roots_mutex);
  // Roots are registered by canonical path. The temp folder may itself lie behind a symbolic link,
  // so the expected path is made canonical too.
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
  // With a context the harness sets up its own folders. The journal folder from SetUp is replaced,
  // so the finish event is read from the new place below.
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
  // Resolving the same model with empty settings gives the expected error, so the test does not
  // repeat its wording.
  auto expected = resolve_provider_route(nullptr, "gpt-5.5", std::nullopt, {}, std::nullopt);
  ASSERT_FALSE(expected);
  EXPECT_EQ(result.error(), expected.error());
  // The route is chosen before the start event, so a turn that cannot run leaves no events and no
  // entry among the running sessions.
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_FALSE(is_session_running(*state.running_turns, "s1"));
}

// ---- Orchestration tools ---------------------------------------------------------------------

class OrchestrationTest : public TurnTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first: it sets the journal folder and the gate. The catalogue and the
    // real dispatch are then added to the same services, so whole turns can run the orchestration
    // tools.
    TurnTest::SetUp();
    services.catalogue = builtin_catalogue_sources();
    services.orchestration = [](const ToolCallSpec& call, const TurnLoopInput& caller,
                                std::span<const ChatMessage> snapshot) {
      return dispatch_orchestration_tool(call, caller, snapshot);
    };
  }
  // A loop input whose lanes resolve against the fake.
  TurnLoopInput input() {
    TurnLoopInput in = loop_input();
    // loop_input() sets the parent's route but not these settings. A lane named "ollama:m2" is
    // resolved from them, so without this line a child's requests would not go to the fake.
    in.local_settings = settings();
    return in;
  }
  ToolOutcome call(const std::string& name, json args, const TurnLoopInput& in) {
    // Calls the dispatch directly, past the loop and the gate, with an empty snapshot of the
    // caller's messages.
    return dispatch_orchestration_tool(ToolCallSpec{"c", name, std::move(args)}, in, {});
  }
  // Parent and child share one fake, and their requests can arrive in any order. Filtering by
  // model gives each its own numbering, which is why children run on m2 here and the parent on m1.
  std::vector<json> bodies_of(const std::string& model) const {
    std::vector<json> out;
    for (auto& b : bodies())
      if (b.value("model", "") == model) out.push_back(b);
    return out;
  }
  static std::string last_user(const json& body) {
    // The last match wins. Content that is not plain text, such as a message with an image, is
    // passed over, and a body without a user message gives an empty string.
    std::string out;
    for (const auto& m : body["messages"])
      if (m["role"] == "user" && m["content"].is_string()) out = m["content"];
    return out;
  }
};

TEST_F(OrchestrationTest, DelegateWaitsAndSubagentNoticeReachesTheNextRequest) {
  fake.script_for_model("m2", {text("child answer"), text("second answer")});
  TurnLoopInput in = input();
  (void)enter_root_agent(*state.subagents, "s1");
  // wait is false, yet the output is already "completed": delegate_task waits whatever the
  // argument says. The objective " sum " reaches the child trimmed.
  ToolOutcome delegated = call("delegate_task", {{"objective", " sum "}, {"model", "ollama:m2"}, {"wait", false}}, in);
  ASSERT_TRUE(delegated.ok) << delegated.error.value_or("");
  EXPECT_EQ(delegated.output["status"], "completed");
  EXPECT_EQ(delegated.output["summary"], "child answer");
  EXPECT_EQ(delegated.output["result"], "child answer");
  EXPECT_EQ(delegated.output["role"], "executor");
  EXPECT_EQ(delegated.output["iterations"], 1);
  EXPECT_EQ(delegated.output["totalToolCalls"], 0);
  // A one-shot child's first message has no delivery paragraph and is not noticed to its parent.
  EXPECT_EQ(last_user(bodies_of("m2").at(0)), "sum");
  EXPECT_TRUE(drain_agent_inbox(*state.subagents, "s1").empty());

  // subagent without wait: running at once, then its notice in the parent's next request.
  fake.script_for_model("m1",
                        {one_call("subagent", {{"prompt", "look"}, {"context", "in src"}, {"model", "ollama:m2"}}),
                         one_call("wait_agent", {{"timeout_ms", 20000}}, "c2"), text("done")});
  ASSERT_TRUE(run());
  const auto parent = bodies_of("m1");
  // Three requests: the subagent call, the wait_agent call, and the final answer. The wait holds
  // the turn until the child's notice is there, so the notice is sure to be in the third request.
  ASSERT_EQ(parent.size(), 3u);
  // The tool's output is JSON inside a JSON string, so its quotes are escaped in the dumped body
  // and the search has to include the backslashes.
  EXPECT_NE(parent[1].dump().find(R"(\"running\")"), std::string::npos) << parent[1].dump();
  EXPECT_EQ(last_user(parent[2]), "Subagent \"executor-2\" completed.\nSummary:\nsecond answer");
  EXPECT_EQ(last_user(bodies_of("m2").at(1)),
            fmt::format("look\n\nContext:\nin src\n\n{}", kSubagentDeliveryParagraph));
}

// Stopping the caller's turn ends the child it waits for: the output comes with the error.
TEST_F(OrchestrationTest, CancelledWaitedChildAnswersWithItsOutput) {
  ProviderReply held = text("never");
  // The reply is kept open, so the child does not finish by itself and the caller stays in its
  // wait until the cancel.
  held.hold_open = true;
  fake.script_for_model("m2", {held});
  TurnLoopInput in = input();
  // The cancel handle is captured by copy and still stops the call made with in, so copies share
  // one state. The wait for the child's request is bounded at 500 times 10 ms, so the cancel comes
  // even if no child starts.
  std::jthread stop([cancel = in.cancel, this] {
    for (int i = 0; i < 500 && bodies_of("m2").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel.cancel();
  });
  ToolOutcome out = call("delegate_task", {{"objective", "x"}, {"model", "ollama:m2"}}, in);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error.value_or(""), "Subagent cancelled");
  EXPECT_EQ(out.output["status"], "cancelled");
  // The cancel reaches the child's own record and not just the waiting call.
  EXPECT_EQ(get_child_record(*state.subagents, out.output["childSessionId"].get<std::string>())->status,
            ChildSessionStatus::Cancelled);
}

TEST_F(OrchestrationTest, ArgumentsAndLanes) {
  TurnLoopInput in = input();
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> refusals = {
      {{{"prompt", "   "}}, "Subagent prompt/objective cannot be empty."},
      {{{"prompt", "x"}, {"model", "acp:"}}, "acp: lane needs an agent id, e.g. \"acp:codex\"."},
      {{{"prompt", "x"}, {"model", " acp:   "}}, "acp: lane needs an agent id, e.g. \"acp:codex\"."},
  };
  for (const Case& c : refusals) {
    ToolOutcome out = call("subagent", c.args, in);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error.value_or(""), c.error) << c.args.dump();
  }
  {
    // The refused calls must not keep a slot, so the count is back at, or still at, zero.
    std::lock_guard lock(state.subagents->mutex);
    EXPECT_EQ(state.subagents->active, 0u);
  }
  // The agent id is trimmed after the prefix, so "acp:  codex " gives the label "acp:codex". An id
  // of blanks alone is refused, as in the cases above.
  EXPECT_EQ(choose_child_lane({{"model", "acp:  codex "}}, in, "executor")->label, "acp:codex");
  EXPECT_EQ(choose_child_lane({{"model", "ollama:m2"}}, in, "executor")->route.model, "m2");
  // The prefix is case-sensitive: "ACP:x" is no ACP lane (it may not resolve as a model either).
  const auto upper = choose_child_lane({{"model", "ACP:x"}}, in, "executor");
  EXPECT_TRUE(!upper || !upper->acp_agent_id);
  in.model_id = "ollama:m1";
  in.lane_policy = "auto";
  // The blank entry is skipped and "ollama:m3" is the first usable lane. Under "auto" an explorer
  // takes it, while an executor stays on the caller's model.
  in.lane_models = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{" ", "ollama:m3"});
  EXPECT_EQ(choose_child_lane(json::object(), in, "explorer")->label, "ollama:m3");
  EXPECT_EQ(choose_child_lane(json::object(), in, "executor")->label, "ollama:m1");
  EXPECT_EQ(call("nope", json::object(), in).error.value_or(""), "Unknown orchestration tool 'nope'");
}

TEST_F(OrchestrationTest, CapacityIsEightAndTheSlotCountStays) {
  std::vector<SubagentSlot> held;
  // A slot is held for as long as its object lives, so the vector keeps all eight taken until the
  // test ends.
  for (int i = 0; i < 8; ++i) held.push_back(std::move(*acquire_subagent_slot(state.subagents)));
  ToolOutcome out = call("subagent", {{"prompt", "x"}}, input());
  // rfind with position 0 gives 0 exactly when the text starts with this prefix. The rest of the
  // message is left open.
  EXPECT_EQ(out.error.value_or("").rfind("SUBAGENT_CAPACITY_EXCEEDED: 8/8 ", 0), 0u) << out.error.value_or("");
  {
    std::lock_guard lock(state.subagents->mutex);
    // Eight and not nine or seven: the refused call neither counts itself in nor gives back a slot
    // it did not get.
    EXPECT_EQ(state.subagents->active, 8u);
  }
}

TEST_F(OrchestrationTest, WaitAgentTimeoutsReportsAndCancels) {
  // Whole numbers are held between 1000 and 300000 ms, so 0 and 999 become 1000 and 300001 becomes
  // 300000. A negative number, a fraction, a string or null is not accepted as a timeout and gives
  // the default of 30000.
  const std::vector<std::pair<json, long>> timeouts = {{0, 1000},   {999, 1000},  {1000, 1000}, {300001, 300000},
                                                       {-1, 30000}, {1.5, 30000}, {"x", 30000}, {nullptr, 30000}};
  for (const auto& [value, ms] : timeouts)
    EXPECT_EQ(wait_agent_timeout({{"timeout_ms", value}}).count(), ms) << value.dump();

  // The inbox is shared with other threads, so the message is queued with the registry's mutex
  // held.
  auto queue = [&](const std::string& id) {
    std::lock_guard lock(state.subagents->mutex);
    queue_inbox_message(*state.subagents, "s1", {.id = id, .text = "t"});
  };
  TurnLoopInput in = input();
  EXPECT_EQ(call("wait_agent", json::object(), in).error.value_or(""),
            "WAIT_UNAVAILABLE: calling agent not registered");
  (void)enter_root_agent(*state.subagents, "s1");
  queue("m0");
  queue("m1");
  // Two messages are waiting already, so the call returns without sleeping although no timeout is
  // given.
  EXPECT_EQ(call("wait_agent", json::object(), in).output, (json{{"timedOut", false}, {"pendingCount", 2}}));

  // Nothing new: the second call sleeps its whole second without spinning.
  const auto cpu0 = std::clock();
  const auto t0 = std::chrono::steady_clock::now();
  // The two messages were reported by the call before, so they do not end this one. The timeout of
  // 0 is raised to 1000 ms, hence the full second checked below.
  EXPECT_EQ(call("wait_agent", {{"timeout_ms", 0}}, in).output, (json{{"timedOut", true}, {"pendingCount", 0}}));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_LT(double(std::clock() - cpu0) / CLOCKS_PER_SEC, 0.05);

  // A new item ends the wait; a lowered interrupt signal does not; a cancel does.
  std::jthread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
      std::lock_guard lock(state.subagents->mutex);
      // Setting the signal to false may wake the waiting call, but that is no reason to return. If
      // it did return, the count would not be the 1 that comes with "m9" 100 ms later.
      state.subagents->agents.at("s1").cancel_signal->set(false);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue("m9");
  });
  EXPECT_EQ(call("wait_agent", {{"timeout_ms", 20000}}, in).output["pendingCount"], 1);
  later.join();
  std::jthread cancel([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    in.cancel.cancel();
  });
  EXPECT_EQ(call("wait_agent", {{"timeout_ms", 20000}}, in).error.value_or(""), "ABORTED: wait_agent cancelled");
}

TEST_F(OrchestrationTest, NamesMessagesAndTheTree) {
  SubagentRegistry& reg = *state.subagents;
  (void)enter_root_agent(reg, "s1");
  auto spawn = [&](const std::string& parent, const std::string& path, const std::string& name, ChildSessionMode mode,
                   std::uint64_t depth) {
    SpawnRequest r;
    r.parent_session_id = parent;
    r.root_session_id = "s1";
    r.parent_path = path;
    r.child_depth = depth;
    r.requested_name = name;
    r.role = "explorer";
    r.objective = "o";
    r.mode = mode;
    // The result is dereferenced unchecked, so this helper is for spawns expected to succeed. The
    // caller passes path and depth itself, and they have to match the given parent.
    return spawn_subagent(reg, r)->id;
  };
  // Builds root with children a and b, each with a child named x. The repeated name makes "x"
  // ambiguous from the root but not from a or by the path "a/x".
  const std::string a = spawn("s1", "root", "a", ChildSessionMode::Continuable, 1);
  const std::string b = spawn("s1", "root", "b", ChildSessionMode::OneShot, 1);
  const std::string ax = spawn(a, "a", "x", ChildSessionMode::Continuable, 2);
  const std::string bx = spawn(b, "b", "x", ChildSessionMode::Continuable, 2);
  {
    SpawnRequest other;
    other.parent_session_id = other.root_session_id = "s9";
    other.role = "explorer";
    (void)spawn_subagent(reg, other);
  }
  // This session has a single child, spawned just above, so the first entry is its id. It stands
  // for an agent outside the tree of s1.
  const std::string foreign = reg.parents.at("s9").front();

  struct Case {
    std::string caller, name, want;
  };
  // Names are trimmed, and a blank one is refused. "x" asked by a gives a's own child first, while
  // from the root the same name matches two agents. An id from another tree is recognised and
  // refused as such, not reported as missing.
  const std::vector<Case> cases = {
      {"s1", "root", "s1"},
      {a, " parent ", "s1"},
      {"s1", "parent", "ERR:AGENT_NOT_FOUND: root agent has no parent"},
      {"s1", foreign, fmt::format("ERR:UNAUTHORIZED: agent '{}' belongs to another session tree", foreign)},
      {"s1", "a/x", ax},
      {a, "x", ax},
      {"s1", "x", "ERR:AMBIGUOUS_AGENT_NAME: multiple agents named 'x'; use full path from root (e.g. parent/child)"},
      {"s1", "b", b},
      {"s1", "zz", "ERR:AGENT_NOT_FOUND: no agent named 'zz' in your subagent tree"},
      {"s1", "  ", "ERR:AGENT_NOT_FOUND: empty agent name"},
  };
  for (const Case& c : cases) {
    auto got = resolve_agent_name(reg, c.caller, c.name);
    // The result and the error are folded into one string, with "ERR:" before an error, so one
    // column of the table covers both.
    EXPECT_EQ(got ? *got : "ERR:" + got.error(), c.want) << c.caller << " " << c.name;
  }
  (void)bx;

  TurnLoopInput in = input();
  EXPECT_EQ(call("send_message", {{"agent", "root"}, {"message", "hi"}}, in).error.value_or(""),
            "INVALID_TARGET: an agent cannot send_message to itself");
  // b was spawned as one-shot, so a message to it does not start it again.
  EXPECT_EQ(call("send_message", {{"agent", "b"}, {"message", "hi"}}, in).output["resumed"], false);
  // The output repeats the name as the caller wrote it, though the lookup trims it.
  EXPECT_EQ(call("interrupt_agent", {{"agent", "  b "}}, in).output["agent"], "  b ");
  {
    // No free slot: the message waits in the inbox and nothing resumes.
    std::vector<SubagentSlot> held;
    for (int i = 0; i < 8; ++i) held.push_back(std::move(*acquire_subagent_slot(state.subagents)));
    EXPECT_EQ(call("send_message", {{"agent", "a"}, {"message", "hi"}}, in).output["resumed"], false);
    // This lock is declared after held, so it is released first when the block ends. A slot is
    // given back under the same mutex, so with the order reversed the slots would wait for a lock
    // this thread still holds.
    std::lock_guard lock(reg.mutex);
    EXPECT_EQ(reg.agents.at(a).inbox.size(), 1u);
    EXPECT_FALSE(reg.agents.at(a).running);
  }

  const AgentTree tree = list_agent_tree(reg, ax);
  // Asked from a grandchild, the list still covers the whole tree: the root, a, b and the two
  // named x. The agent under s9 is not in it.
  ASSERT_EQ(tree.entries.size(), 5u);
  EXPECT_EQ(tree.entries[0].name, "root");
  EXPECT_TRUE(tree.entries[0].running);
  EXPECT_EQ(tree.limit, 8u);
  // Entry 0 is the root, which has no child record to compare, so the pairs start with entries 1
  // and 2. The order is by creation time, then depth, then path; the last two decide when agents
  // were created at the same time.
  for (std::size_t i = 2; i < tree.entries.size(); ++i) {
    const auto& p = tree.entries[i - 1];
    const auto& q = tree.entries[i];
    const ChildSessionRecord rp = *get_child_record(reg, p.child_session_id);
    const ChildSessionRecord rq = *get_child_record(reg, q.child_session_id);
    EXPECT_TRUE(std::tie(rp.created_at, rp.depth, rp.path) <= std::tie(rq.created_at, rq.depth, rq.path));
  }
}

TEST_F(OrchestrationTest, ResumedChildStaysOnItsLaneModel) {
  fake.script_for_model("m2", {text("first"), text("again")});
  TurnLoopInput in = input();
  (void)enter_root_agent(*state.subagents, "s1");
  // Waiting for the first run leaves the child idle, so the message below can resume it. The lane
  // is given once, here, and the second request to m2 shows that the record kept it.
  ToolOutcome started = call("subagent", {{"prompt", "p"}, {"model", "ollama:m2"}, {"wait", true}, {"name", "w"}}, in);
  ASSERT_TRUE(started.ok) << started.error.value_or("");
  const std::string id = started.output["childSessionId"];
  EXPECT_EQ(get_child_record(*state.subagents, id)->model_id, "ollama:m2");
  ToolOutcome sent = call("send_message", {{"agent", "w"}, {"message", "more"}}, in);
  EXPECT_EQ(sent.output["resumed"], true);
  // The resumed run goes on in another thread, so the test looks for its request for up to 200
  // times 20 ms, about four seconds.
  for (int i = 0; i < 200 && bodies_of("m2").size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(bodies_of("m2").size(), 2u);
  EXPECT_EQ(last_user(bodies_of("m2")[1]), "Agent root sent a message:\nmore");
  // The slot is given back on the child's thread, under the registry's lock.
  const auto active = [&] {
    std::lock_guard lock(state.subagents->mutex);
    return state.subagents->active;
  };
  // Gives the resumed run time to end before the fixture, whose provider and state it uses, is
  // destroyed.
  for (int i = 0; i < 200 && active() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_F(OrchestrationTest, SubagentModelsList) {
  TurnLoopInput in = input();
  in.model_id = "ollama:m1";
  in.local_settings.ollama_model_id = " llama3 ";
  in.local_settings.openrouter_model_id = " or/x ";
  in.local_settings.custom_endpoints = {
      CustomEndpointConfig{.id = "e1", .name = "E", .base_url = "http://h", .model_id = ""}};
  json out = call("list_subagent_models", json::object(), in).output;
  ASSERT_EQ(out["models"].size(), 3u) << out.dump();
  EXPECT_EQ(out["models"][0]["id"], "ollama:m1");
  EXPECT_EQ(out["models"][1]["id"], "ollama: llama3 ");
  EXPECT_EQ(out["models"][2]["id"], "openrouter:or/x");
  // An empty list and not null, so a reader can walk it without a check.
  EXPECT_EQ(out["providers"], json::array());
  EXPECT_EQ(out["personas"].size(), 6u);
}

TEST_F(OrchestrationTest, TeamBoardTools) {
  TurnLoopInput in = input();
  (void)enter_root_agent(*state.subagents, "s1");
  struct Case {
    std::string tool;
    json args;
    std::string error;
  };
  // The revision must be a number, so the string "3" counts as missing, and action names are
  // case-sensitive. The owner and unowned filters clash by being present together, even when
  // unowned is false.
  const std::vector<Case> refusals = {
      {"team_task_update", json::object(), "expected_revision is required"},
      {"team_task_update", {{"expected_revision", "3"}, {"action", "claim"}}, "expected_revision is required"},
      {"team_task_update", {{"expected_revision", 1}, {"action", "Claim"}}, "Unknown team_task_update action 'Claim'"},
      {"team_task_list", {{"owner", "root"}, {"unowned", false}}, "owner and unowned filters cannot be combined"},
      {"team_task_create", {{"subject", ""}}, "TEAM_INVALID_ARGS: subject cannot be empty"},
  };
  for (const Case& c : refusals) EXPECT_EQ(call(c.tool, c.args, in).error.value_or(""), c.error) << c.args.dump();
  // Refused calls change nothing on the board and so send no team event.
  EXPECT_TRUE(recorder.of("team").empty());

  // blocked_by is a string here and not a list. It is ignored without an error, and the task is
  // created with no blockers.
  ToolOutcome made = call("team_task_create", {{"subject", "s"}, {"description", "d"}, {"blocked_by", "T-1"}}, in);
  ASSERT_TRUE(made.ok) << made.error.value_or("");
  EXPECT_EQ(made.output["blockedBy"], json::array());
  const std::string task = made.output["id"];
  EXPECT_TRUE(call("team_task_get", {{"task_id", task}}, in).ok);
  // An unknown status does not filter anything out, so the task is still listed.
  EXPECT_EQ(call("team_task_list", {{"status", "nonsense"}}, in).output["tasks"].size(), 1u);
  // The update passes the revision that the create call returned, which names the state of the
  // task it is meant to change.
  EXPECT_TRUE(call("team_task_update",
                   {{"task_id", task}, {"expected_revision", made.output["revision"]}, {"action", "claim"}}, in)
                  .ok);
  const auto team = recorder.of("team");
  // Create and claim send one event each; reading a task or the list sends none. Claiming makes
  // the calling agent the owner, here root.
  ASSERT_EQ(team.size(), 2u);
  EXPECT_EQ(team[1]["sessionId"], "s1");
  EXPECT_EQ(team[1]["teamState"]["tasks"][0]["owner"], "root");

  // A child's task goes on its root's board.
  SpawnRequest r;
  r.parent_session_id = r.root_session_id = "s1";
  r.role = "executor";
  TurnLoopInput child = input();
  // Agent and session are the child's own id, yet the task is counted on the board of s1 and the
  // event names s1, so the board is found through the child's root.
  child.agent_id = child.session_id = spawn_subagent(*state.subagents, r)->id;
  child.agent_name = "executor";
  child.subagent_depth = 1;
  ASSERT_TRUE(call("team_task_create", {{"subject", "c"}, {"description", "d"}}, child).ok);
  EXPECT_EQ(get_team_view(*state.teams, "s1").tasks.size(), 2u);
  EXPECT_EQ(recorder.of("team").back()["sessionId"], "s1");
}

TEST_F(OrchestrationTest, TurnHonoursTeamFlagDepthAndInboxSteering) {
  fake.script_for_model("m1", {text("ok")});
  HarnessStartTurnRequest r = request();
  r.team_enabled = true;
  // A depth of 0 leaves the turn no room for children, so subagent is not offered. The team tools
  // do not depend on it and stay.
  r.max_subagent_depth = 0;
  {
    std::lock_guard lock(state.subagents->mutex);
    // Queued before the turn starts, so the first request already has to pick it up. It comes
    // after the prompt "go" as the last user message, with a prefix that marks it as steering.
    queue_inbox_message(*state.subagents, "s1",
                        {.id = "q1", .text = "steer me", .kind = InboxMessageKind::UserSteering});
  }
  ASSERT_TRUE(run(r));
  const json body = bodies().at(0);
  EXPECT_NE(body.dump().find("Shared Team Task Board"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& t : body["tools"]) names.push_back(t["function"]["name"]);
  EXPECT_EQ(std::find(names.begin(), names.end(), "subagent"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "team_task_list"), names.end());
  EXPECT_EQ(last_user(body), "[User steering] steer me");
  // The turn registers its session as the root agent and clears the running flag at its end, so
  // the agent is still listed but idle.
  EXPECT_FALSE(state.subagents->agents.at("s1").running);
  EXPECT_TRUE(is_team_enabled(state, "s1"));
}

}  // namespace
}  // namespace torvanel::harness
