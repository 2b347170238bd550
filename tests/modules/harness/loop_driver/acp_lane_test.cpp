// Children on an ACP lane against the scripted SDK agent (tests/support/acp), started through
// the orchestration tools in real git repositories: the prompt, the merge-back of the child's
// worktree, the records, parts and notices of every end (the early ones included), the cancel
// on the wire, a resume that carries its session and its wake-up message, the write lane that
// keeps two lane-less children apart, and a follow-up that goes to the agent, not a model.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/runtime.hpp"
#include "modules/acp/acp_fixture.hpp"
#include "modules/acp/area.hpp"
#include "modules/acp/client/client.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/loop_driver/acp_lane.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/loop_driver/orchestration_tools.hpp"
#include "support/command_call.hpp"
#include "support/fake_provider.hpp"
#include "support/real_git.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace fixture = acp::fixture;

// The tests compare what a child leaves in three places: the harness state, the parts its parent's
// sink collected and the agent's log. call() plays the parent session chat-1 and dispatches a
// tool; the child may run on other threads, which is why reads of the state and of parts take a
// lock and why waits are polls with a deadline. dir comes before repo and log because both paths
// are built from it.
struct AcpLane : ::testing::Test {
  testing::GitHome git;
  testing::TempDir dir;
  fs::path repo = dir.path() / "repo";
  fs::path log = dir.path() / "agent.log";
  host::AppContext ctx;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  std::shared_ptr<acp::AcpRegistry> agents = acp::acp_registry_new();
  std::mutex parts_mutex;
  std::vector<json> parts;

  AcpLane() {
    ctx.runtime = &Runtime::shared();
    EXPECT_TRUE(ctx.states.manage(state));
    EXPECT_TRUE(ctx.states.manage(agents));
    EXPECT_TRUE(ctx.states.manage(acp::acp_lane_registry(agents)));
    agents->ensure_agents_path();
    acp::AcpLimits limits;
    // The three limits add up to 50 s, below the 60 s the destructor waits for runs to end.
    limits.initialize_timeout_secs = 10;
    limits.session_timeout_secs = 10;
    limits.prompt_timeout_secs = 30;
    agents->set_limits(limits);
    init_harness_dir(*state->subagents);
    fs::create_directories(repo);
    // The child's worktree is checked out from a commit, so the repository needs one before the
    // first start.
    testing::real_git(repo, {"init", "-q"});
    testing::write_text(repo / "notes.txt", "first line\n");
    testing::real_git(repo, {"add", "notes.txt"});
    testing::real_git(repo, {"commit", "-q", "-m", "base"});
  }
  // A child's run sends its last part (and gives its slot back) after the record and the
  // notice the tests wait for: wait for every run to end before the sink's vector goes.
  ~AcpLane() override {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      {
        // The lock covers only the look at the counter: sleeping under it would hold up the very
        // runs that are awaited.
        std::lock_guard lock(state->subagents->mutex);
        if (state->subagents->active == 0) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    acp::acp_close_all_clients(*agents);
  }

  // Registers a scripted agent that a child reaches as the model "acp:" plus the id. The ASSERT
  // returns from this helper only; the calling test goes on.
  void agent(const std::string& id, json script) {
    ASSERT_TRUE(agents->save_acp_agent(fixture::sdk_agent(id, script, log)));
  }
  // Builds the parent's turn input, with chat-1 as both session and agent id; that is the inbox
  // notice_from searches. The context is a parameter so that a test can pass one without an ACP
  // registry, while the harness state stays the fixture's.
  TurnLoopInput root(std::optional<fs::path> workspace, host::AppContext* app) {
    TurnLoopInput in;
    in.session_id = in.agent_id = "chat-1";
    in.route.provider = "openai";
    in.route.model = "gpt-4o";
    in.state = *state;
    in.app = app;
    if (workspace) in.workspace_root = workspace->string();
    in.sink = TurnSink([this](const json& part) {
      std::lock_guard lock(parts_mutex);
      parts.push_back(part);
    });
    return in;
  }
  TurnLoopInput root() { return root(repo, &ctx); }
  ToolOutcome call(const TurnLoopInput& in, const std::string& name, json args) {
    return dispatch_orchestration_tool(ToolCallSpec{"call-1", name, std::move(args)}, in, {});
  }
  // With wait true the call returns the child's outcome; with false it returns once the child is
  // started, and the end has to be awaited through notice_from. Children that share a test get
  // different names.
  json start_args(const std::string& model, const std::string& prompt, bool wait, const std::string& name = "worker") {
    return json{{"prompt", prompt}, {"model", model}, {"wait", wait}, {"role", "executor"}, {"name", name}};
  }
  // Copies the record out by value. The id must belong to a recorded child, since the lookup is
  // dereferenced without a check.
  ChildSessionRecord record(const std::string& id) { return *get_child_record(*state->subagents, id); }
  std::vector<json> parts_of(const std::string& phase) {
    std::lock_guard lock(parts_mutex);
    std::vector<json> out;
    for (const auto& p : parts)
      if (p.value("phase", "") == phase) out.push_back(p);
    return out;
  }
  // The completion notice the child's end posted to chat-1, waiting up to 20 s.
  std::optional<std::string> notice_from(const std::string& child) {
    // The notice comes from another thread, so the inbox is looked at every 10 ms with the mutex
    // released in between. The first match wins and nothing is taken out of the inbox.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(state->subagents->mutex);
        if (auto it = state->subagents->agents.find("chat-1"); it != state->subagents->agents.end())
          for (const auto& item : it->second.inbox)
            if (item.from_session_id == child && item.kind == InboxMessageKind::CompletionNotice) return item.text;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  std::vector<json> prompts() { return fixture::with_method(log, "session/prompt"); }
};

TEST_F(AcpLane, ACompletedRunIsMergedBackRecordedAndReported) {
  // The script writes into the agent's working folder and sets no reply, so the answer is the echo
  // of the prompt.
  agent("fix", {{"writeFile", {{"path", "notes.txt"}, {"text", "agent line\n"}}}});
  agent("blank", {{"reply", " \n "}});

  const ToolOutcome done = call(root(), "subagent", start_args("acp:fix", "  Fix the notes  ", true));
  ASSERT_TRUE(done.ok) << done.error.value_or("");
  const std::string child = done.output["childSessionId"];
  EXPECT_EQ(done.output["status"], "completed");
  EXPECT_EQ(done.output["summary"], "Fix the notes") << "the agent echoes its prompt: the trimmed task alone";
  EXPECT_EQ(testing::read_text(repo / "notes.txt"), "agent line\n") << "the worktree is merged back";
  const auto sessions = fixture::with_method(log, "session/new");
  // The blank agent is registered but not started yet, so the shared log holds one session.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_NE(sessions[0]["params"]["cwd"], repo.string()) << "the agent works in the child's own worktree";
  EXPECT_FALSE(fs::exists(sessions[0]["params"]["cwd"].get<std::string>())) << "and the worktree is gone";

  const ChildSessionRecord stored = record(child);
  EXPECT_EQ(stored.status, ChildSessionStatus::Completed);
  EXPECT_EQ(stored.summary, "Fix the notes");
  EXPECT_EQ(stored.acp_session_id, "sess-1");
  ASSERT_TRUE(stored.history);
  EXPECT_EQ(stored.history->back().role, "assistant");
  EXPECT_EQ(stored.history->back().content, "Fix the notes");
  const auto completed = parts_of("completed");
  // Counted before the second child runs, which would add an end of its own.
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["summary"], "Fix the notes");
  EXPECT_EQ(completed[0]["runs"], 1);
  EXPECT_EQ(completed[0]["childSessionId"], child);

  // White space: the waiting call gets it as it came, the record the stand-in text.
  const ToolOutcome blank = call(root(), "subagent", start_args("acp:blank", "say nothing", true, "quiet"));
  ASSERT_TRUE(blank.ok) << blank.error.value_or("");
  EXPECT_EQ(blank.output["summary"], " \n ");
  EXPECT_EQ(blank.output["result"], " \n ");
  EXPECT_EQ(record(blank.output["childSessionId"]).summary, "Completed without final text.");
}

TEST_F(AcpLane, ACancelDuringTheTurnReachesTheAgent) {
  agent("slow", {{"waitCancel", true}});
  TurnLoopInput in = root();
  // A waiting call blocks until the child ends, so it runs on another thread. The future is
  // declared after in: on an early return its destructor waits for the call before in goes.
  auto running =
      std::async(std::launch::async, [&] { return call(in, "subagent", start_args("acp:slow", "wait", true)); });
  // Cancelling earlier would end the child before its turn, the case the next test covers, and
  // there would be no turn to cancel on the wire.
  ASSERT_TRUE(fixture::wait_for_line(log, [](const json& m) { return m.value("method", "") == "session/prompt"; }));
  in.cancel.cancel();
  const ToolOutcome outcome = running.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Subagent cancelled");
  EXPECT_EQ(outcome.output["status"], "cancelled");
  const auto cancels = fixture::with_method(log, "session/cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["params"]["sessionId"], "sess-1");
  const ChildSessionRecord stored = record(outcome.output["childSessionId"]);
  EXPECT_EQ(stored.status, ChildSessionStatus::Cancelled);
  EXPECT_EQ(stored.failure, "Cancelled");
  EXPECT_EQ(parts_of("cancelled").size(), 1u);
}

// Four children end before any prompt: an unknown agent, one whose process exits, a context
// without a registry and one interrupted while it starts up. The starts themselves succeed; the
// end shows in the record, the notice and the cleared running flag, and for the three failures in
// a part too.
TEST_F(AcpLane, EveryEarlyEndIsRecordedAndNoticed) {
  acp::AcpAgentEntry gone;
  gone.id = "gone";
  gone.name = "Gone";
  gone.description = "d";
  gone.command = "sh";
  gone.args = {"-c", "read line; exit 3"};  // gone once it has the first request
  ASSERT_TRUE(agents->save_acp_agent(gone));
  agent("silent", {{"silent", true}});
  // root() still passes the fixture's harness state, so this child gets a record and a notice
  // although its context manages nothing.
  host::AppContext bare;  // no ACP registry registered
  bare.runtime = &Runtime::shared();

  struct Case {
    std::string model;
    host::AppContext* app;
    std::string failure;  // empty: a cancel before the agent was ready
  };
  int n = 0;
  for (const auto& c : std::vector<Case>{{"acp:nobody", &ctx, "Unknown ACP agent 'nobody'."},
                                         {"acp:gone", &ctx, "ACP agent exited"},
                                         {"acp:x", &bare, "ACP registry is unavailable in this build."},
                                         {"acp:silent", &ctx, ""}}) {
    // Not waited for, so the start answers ok even for an agent nobody registered; the failure
    // belongs to the run.
    const ToolOutcome started =
        call(root(repo, c.app), "subagent", start_args(c.model, "task", false, "early-" + std::to_string(++n)));
    ASSERT_TRUE(started.ok) << c.model << " " << started.error.value_or("");
    const std::string child = started.output["childSessionId"];
    if (c.failure.empty()) {
      // Once initialize is in the log the child is waiting for the answer. The interrupt has to
      // come within the 10 s initialize limit, or the end would be a timeout instead of a cancel.
      ASSERT_TRUE(fixture::wait_for_line(log, [](const json& m) { return m.value("method", "") == "initialize"; }));
      ASSERT_TRUE(handle_interrupt_agent(*state->subagents, std::nullopt, child));
    }
    const auto notice = notice_from(child);
    ASSERT_TRUE(notice) << c.model;
    const ChildSessionRecord stored = record(child);
    if (c.failure.empty()) {
      EXPECT_EQ(stored.status, ChildSessionStatus::Cancelled);
      EXPECT_EQ(stored.failure, "Cancelled");
      EXPECT_NE(notice->find("was interrupted/cancelled"), std::string::npos) << *notice;
    } else {
      EXPECT_EQ(stored.status, ChildSessionStatus::Error) << c.model;
      EXPECT_EQ(stored.failure, c.failure) << c.model;
      EXPECT_NE(notice->find(c.failure), std::string::npos) << *notice;
      // The part follows the record and its notice.
      bool sent = false;
      for (auto until = std::chrono::steady_clock::now() + 10s; !sent && std::chrono::steady_clock::now() < until;
           std::this_thread::sleep_for(10ms))
        for (const auto& p : parts_of("failed"))
          sent = sent || (p["childSessionId"] == child && p["error"] == c.failure);
      EXPECT_TRUE(sent) << c.model;
    }
    // The notice has been seen, so the flag must be down already: nothing waits for it here.
    std::lock_guard lock(state->subagents->mutex);
    EXPECT_FALSE(state->subagents->agents.at(child).running) << c.model;
  }
  EXPECT_TRUE(fs::is_empty(*lanes_folder())) << "every lane worktree of an early end is thrown away";
}

// The child's worktree starts from the base commit, and the parent's copy of notes.txt is changed
// once the prompt is out. The same line then reads "agent line" on one side and "parent line" on
// the other, so the merge-back cannot apply.
TEST_F(AcpLane, AMergeThatConflictsFailsAndKeepsTheWorktree) {
  // The 700 ms give the parent's edit below time to land before the merge-back starts.
  agent("fix", {{"delayMs", 700}, {"writeFile", {{"path", "notes.txt"}, {"text", "agent line\n"}}}});
  TurnLoopInput in = root();
  auto running =
      std::async(std::launch::async, [&] { return call(in, "subagent", start_args("acp:fix", "fix", true)); });
  ASSERT_TRUE(fixture::wait_for_line(log, [](const json& m) { return m.value("method", "") == "session/prompt"; }));
  testing::write_text(repo / "notes.txt", "parent line\n");
  const ToolOutcome outcome = running.get();
  ASSERT_FALSE(outcome.ok);
  const std::string cwd = fixture::with_method(log, "session/new")[0]["params"]["cwd"];
  // The record is looked up in the state rather than through the failed outcome. One child was
  // started, so the first record is the right one.
  const ChildSessionRecord stored = [&] {
    std::lock_guard lock(state->subagents->mutex);
    for (const auto& [id, r] : state->subagents->children) return r;
    return ChildSessionRecord{};
  }();
  EXPECT_EQ(stored.status, ChildSessionStatus::Error);
  ASSERT_TRUE(stored.failure);
  EXPECT_EQ(outcome.error, stored.failure);
  EXPECT_NE(stored.failure->find("notes.txt"), std::string::npos) << *stored.failure;
  EXPECT_TRUE(fs::exists(fs::path(cwd) / "notes.txt")) << "the worktree stays";
  EXPECT_TRUE(fs::exists(repo / ".torvanel/conflicts" / (stored.id + ".patch")));
  EXPECT_EQ(testing::read_text(repo / "notes.txt"), "parent line\n");
}

TEST_F(AcpLane, AResumedRunContinuesTheSessionWithTheMessageThatWokeIt) {
  agent("fix", json::object());
  const ToolOutcome first = call(root(), "subagent", start_args("acp:fix", "look around", true));
  ASSERT_TRUE(first.ok) << first.error.value_or("");
  const std::string child = first.output["childSessionId"];
  const ToolOutcome sent = call(root(), "send_message", {{"agent", child}, {"message", "also check the tests"}});
  ASSERT_TRUE(sent.ok) << sent.error.value_or("");
  EXPECT_EQ(sent.output["resumed"], true);
  // The tool does not return the second run's result, so its end is awaited before the log and the
  // run count are read.
  ASSERT_TRUE(notice_from(child));
  const auto loads = fixture::with_method(log, "session/load");
  // The second run loads the session that the first one stored as acp_session_id.
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["params"]["sessionId"], "sess-1");
  const auto all = prompts();
  ASSERT_EQ(all.size(), 2u);
  const std::string text = all[1]["params"]["prompt"][0]["text"];
  // The objective comes first, then a blank line, then the wake-up text; only the start and the
  // message are pinned, not the wording around the message.
  EXPECT_TRUE(text.starts_with("look around\n\n")) << text;
  EXPECT_NE(text.find("also check the tests"), std::string::npos) << text;
  EXPECT_EQ(record(child).runs, 2u);
}

TEST_F(AcpLane, LaneLessChildrenOfOneFolderTakeTurns) {
  // With 400 ms per turn the second child is started while the first still works, so without turns
  // their lines would mix in the log.
  agent("slow", {{"delayMs", 400}});
  const fs::path plain = dir.path() / "plain";  // not a repository: no worktree for anyone
  fs::create_directories(plain);
  std::vector<std::string> children;
  for (const char* name : {"one", "two"}) {
    const ToolOutcome started = call(root(plain, &ctx), "subagent", start_args("acp:slow", name, false, name));
    ASSERT_TRUE(started.ok) << started.error.value_or("");
    children.push_back(started.output["childSessionId"]);
  }
  for (const auto& child : children) ASSERT_TRUE(notice_from(child));
  // One agent's whole conversation before the other's start.
  std::vector<std::string> methods;
  for (const auto& m : fixture::received(log))
    if (m.contains("method")) methods.push_back(m["method"]);
  // Overlapping runs would show up as two initialize lines before the first session/prompt. Which
  // child goes first is left open.
  EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "session/new", "session/prompt", "initialize",
                                               "session/new", "session/prompt"}));
  EXPECT_EQ(fixture::with_method(log, "session/new")[1]["params"]["cwd"], plain.string());
}

TEST_F(AcpLane, AFollowUpGoesToTheAgentAndNoModel) {
  agent("fix", json::object());
  // Stands in for the model the request names: had the run gone to ollama:m1, the call would land
  // here.
  testing::FakeProvider fake;
  const ToolOutcome first = call(root(), "subagent", start_args("acp:fix", "look around", true));
  ASSERT_TRUE(first.ok) << first.error.value_or("");
  const std::string child = first.output["childSessionId"];
  static constexpr auto kRows = commands();
  auto answer = testing::call_command(kRows, "harness_followup_child_session",
                                      {{"request",
                                        {{"parentSessionId", "chat-1"},
                                         {"childId", child},
                                         {"message", "  and now the docs "},
                                         {"modelId", "ollama:m1"},
                                         {"workspaceRoot", repo.string()},
                                         {"localSettings", {{"ollamaBaseURL", fake.url("")}}}}}},
                                      ctx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "completed");
  EXPECT_EQ((*answer)["summary"], "and now the docs");
  EXPECT_EQ((*answer)["child"]["runs"], 2);
  EXPECT_EQ((*answer)["child"]["modelId"], "acp:fix");
  const auto all = prompts();
  ASSERT_EQ(all.size(), 2u);
  // The trimmed message alone, unlike a send_message wake-up, which puts the objective in front.
  EXPECT_EQ(all[1]["params"]["prompt"][0]["text"], "and now the docs");
  EXPECT_EQ(fixture::with_method(log, "session/load")[0]["params"]["sessionId"], "sess-1");
  EXPECT_TRUE(fake.requests().empty());
}

// The candidate is used if it exists, else the root, else the current folder, written as a dot.
TEST(AcpLaneFolder, TheWorkingFolder) {
  testing::TempDir dir;
  const std::string here = dir.path().string();
  struct Case {
    std::string candidate, root, folder;
  };
  // A root of only white space counts as empty and ends as a dot. A root with text is returned as
  // given; nothing here creates /elsewhere.
  for (const auto& c : std::vector<Case>{{here, "/elsewhere", here},
                                         {here + "/missing", "/elsewhere", "/elsewhere"},
                                         {here + "/missing", "", "."},
                                         {here + "/missing", " \t", "."},
                                         {"", "", "."}})
    EXPECT_EQ(acp_working_folder(c.candidate, c.root), c.folder) << c.candidate << " | " << c.root;
}

}  // namespace
}  // namespace torvanel::harness
