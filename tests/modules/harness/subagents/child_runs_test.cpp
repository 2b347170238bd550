// Starting child runs (the record, the agent entry, the started part, the run's workspace and
// a lane worktree in a real git repository) with an injected run body; the lane routes; and
// the seven orchestration tool schemas.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "core/clock.hpp"
#include "modules/harness/subagents/child_runs.hpp"
#include "modules/harness/tools/definitions.hpp"
#include "support/fake_program.hpp"
#include "support/real_git.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMarch7 = 1772874301042;  // 2026-03-07T09:05:01.042Z

// What the injected body saw of its run.
struct SeenRun {
  // The body in request_for fills this struct with a braced list, by position. Neighbouring
  // members often share a type, so changing the order here without changing it there still
  // compiles but mixes up the values.
  std::string child_id, path, parent_workspace;
  std::optional<std::string> workspace_root;
  std::optional<fs::path> worktree;
  bool write_mode = false, lane_missing = false, notify_parent = false, resumed = false, slot_held = false;
  std::uint32_t runs = 0;
  std::uint64_t depth = 0;
  std::size_t messages = 0;
  // Starts as true so that a body that never ran cannot pass the check that the run was not
  // cancelled.
  bool cancelled_at_start = true;
};

// Members are initialised in the order they are declared. parent_turn() reads harness and state
// and captures this for parts and its mutex, so parent must stay below all of them.
struct RunFixture : ::testing::Test {
  testing::GitHome git;
  const testing::TempHome& home = git.home();
  fs::path harness = home.home() / "harness";
  HarnessState state;
  std::vector<json> parts;
  std::mutex parts_mutex;
  TurnLoopInput parent = parent_turn();
  ScopedTestClock clock{[] { return kMarch7; }};

  TurnLoopInput parent_turn() {
    // Child records are saved below this folder, which is where children_file() looks for them. It
    // has to be set before the first spawn.
    state.subagents->harness_dir = harness;
    TurnLoopInput in;
    in.session_id = in.agent_id = "chat-1";
    in.route.provider = "openai";
    in.route.model = "gpt-4o";
    in.route.api_key = "parent-key";
    in.subagent_depth = 0;
    in.max_subagent_depth = 2;
    // The tests look at state.subagents after a run to see what it did, so the turn has to work on
    // the same subagent registry as the fixture.
    in.state = state;
    in.sink = TurnSink([this](const json& part) {
      // A part may be emitted from a thread other than the test's, hence the lock. The tests read
      // parts after the run's outcome has arrived or after the start was refused.
      std::lock_guard lock(parts_mutex);
      parts.push_back(part);
    });
    return in;
  }

  // Only registers the child, which is then idle with zero runs; no body is started here. The
  // single history message is what a first run later sees as its one message.
  ChildSessionRecord spawn(std::string role) {
    SpawnRequest s;
    s.parent_session_id = s.root_session_id = "chat-1";
    s.parent_path = "root";
    s.role = role;
    s.objective = "Check the diff";
    s.history = {ChatMessage{.role = "user", .content = "go"}};
    auto record = spawn_subagent(*state.subagents, s);
    EXPECT_TRUE(record) << record.error();
    return *record;
  }

  // Builds a request that would start normally, which a test can then spoil or adjust. The body
  // keeps a reference to seen, so seen has to outlive the run.
  StartChildRunRequest request_for(const ChildSessionRecord& record, SeenRun& seen) {
    StartChildRunRequest r;
    r.spec = {.child_id = record.id,
              .name = record.name,
              .path = record.path,
              .role = record.role,
              .objective = record.objective,
              .lane = {.route = parent.route}};
    r.history = chat_messages_from_child_history(*record.history);
    // The slot is taken here, before any start, and travels inside the request. It counts as
    // active from this line on, and is given back when the run ends or the start is refused.
    r.slot = *acquire_subagent_slot(state.subagents);
    r.body = [&seen](ChildRun& run) -> ChildRunResult {
      // The values follow the member order of SeenRun. They are copied out while the body runs,
      // because the run and its slot are gone by the time the test checks them.
      seen = {run.spec.child_id,
              run.spec.path,
              run.parent_workspace,
              run.turn.workspace_root,
              run.worktree ? std::optional<fs::path>(run.worktree->path) : std::nullopt,
              run.write_mode,
              run.lane_missing,
              run.spec.notify_parent,
              run.spec.resumed,
              run.slot.held(),
              run.runs,
              run.turn.subagent_depth,
              run.turn.messages.size(),
              run.turn.cancel.is_cancelled()};
      return TurnOutcome{.text = "done"};
    };
    return r;
  }

  // Starts a run and waits for its body.
  SeenRun run(const ChildSessionRecord& record, std::function<void(StartChildRunRequest&)> adjust = {}) {
    SeenRun seen;
    auto r = request_for(record, seen);
    // Applied after the defaults are filled in, so a test can override any field of the request.
    if (adjust) adjust(r);
    auto handle = start_child_run(parent, std::move(r));
    EXPECT_TRUE(handle);
    if (handle) {
      // Waits for the body to finish. Without this, seen could be read while it is still being
      // written, or go out of scope under the body.
      auto outcome = handle->get();
      EXPECT_TRUE(outcome && outcome->text == "done");
    }
    return seen;
  }

  fs::path children_file() const { return child_records_path(harness, "chat-1"); }
};

// The expected numbers come from the setup: the record has zero runs, so this is run 1; the parent
// turn has depth 0, so the child has depth 1; spawn gave one history message, so the turn holds
// one.
TEST_F(RunFixture, AStartMarksTheRecordAndEmitsTheStartedPart) {
  const auto child = spawn("reviewer");
  const SeenRun seen = run(child);
  EXPECT_EQ(seen.child_id, child.id);
  EXPECT_EQ(seen.runs, 1u);
  EXPECT_EQ(seen.depth, 1u);
  EXPECT_EQ(seen.messages, 1u);
  EXPECT_TRUE(seen.slot_held);
  EXPECT_FALSE(seen.cancelled_at_start);
  EXPECT_EQ(state.subagents->active, 0u);  // the slot went back with the run

  ASSERT_EQ(parts.size(), 1u);
  const std::string want = R"({"childSessionId":")" + child.id +
                           R"(","maxRuns":16,"name":"reviewer","objective":"Check the diff","phase":"started",)"
                           R"("resumed":false,"role":"reviewer","runs":1,"subagentId":")" +
                           child.id + R"(","type":"subagent"})";
  // The json type writes object keys in sorted order, so the whole part can be compared as text.
  // An added, missing or renamed field fails here.
  EXPECT_EQ(parts[0].dump(), want);

  const auto record = *get_child_record(*state.subagents, child.id);
  // The body has already returned, yet the record still says running: starting a run marks only
  // its beginning, and this injected body does nothing to mark the end.
  EXPECT_EQ(record.status, ChildSessionStatus::Running);
  EXPECT_EQ(record.started_at, "2026-03-07T09:05:01.042Z");
  // Reads the file as well as the record in memory, so a start that forgot to save would be
  // caught.
  const auto saved = json::parse(testing::read_text(children_file()));
  EXPECT_EQ(saved[0]["status"], "running");
  EXPECT_EQ(saved[0]["runs"], 1);
  std::lock_guard lock(state.subagents->mutex);
  EXPECT_TRUE(state.subagents->agents.at(child.id).running);
}

TEST_F(RunFixture, AFurtherRunCountsOnAndClearsTheFailure) {
  const auto child = spawn("reviewer");
  run(child);
  {
    // Puts the child by hand into the state of a run that failed and was cancelled and reported,
    // as the injected body leaves none of this behind. The mutex is held just for the edit and
    // released at the end of the block, before the next run.
    std::lock_guard lock(state.subagents->mutex);
    auto* record = find_child_record(*state.subagents, child.id);
    record->status = ChildSessionStatus::Error;
    record->failure = "boom";
    record->completed_at = "2026-03-07T09:05:02.000Z";
    state.subagents->agents.at(child.id).cancel_signal->set(true);
    state.subagents->agents.at(child.id).reported_to_parent = true;
  }
  // Takes over from the fixture's clock for the rest of the test. 60,000 ms later turns
  // 09:05:01.042 into 09:06:01.042, so a time written by the second run can be told from one kept
  // from the first.
  ScopedTestClock later([] { return kMarch7 + 60'000; });
  const SeenRun seen = run(child, [](StartChildRunRequest& r) { r.spec.resumed = true; });
  EXPECT_EQ(seen.runs, 2u);
  EXPECT_TRUE(seen.resumed);
  EXPECT_FALSE(seen.cancelled_at_start);
  const auto record = *get_child_record(*state.subagents, child.id);
  EXPECT_FALSE(record.failure);
  // A further run clears the failure but keeps the earlier completion time and the first start
  // time; only updated_at moves to the new minute.
  EXPECT_EQ(record.completed_at, "2026-03-07T09:05:02.000Z");
  EXPECT_EQ(record.started_at, "2026-03-07T09:05:01.042Z");
  EXPECT_EQ(record.updated_at, "2026-03-07T09:06:01.042Z");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1]["runs"], 2);
  EXPECT_EQ(parts[1]["resumed"], true);
  std::lock_guard lock(state.subagents->mutex);
  // A signal left set from the earlier run would cancel the new one at its start, and a leftover
  // reported flag would describe the wrong run. Both are therefore reset.
  EXPECT_FALSE(state.subagents->agents.at(child.id).cancel_signal->get());
  EXPECT_FALSE(state.subagents->agents.at(child.id).reported_to_parent);
}

TEST_F(RunFixture, RunsStayAtTheirCeiling) {
  const auto child = spawn("reviewer");
  {
    // The largest 32-bit count is 4294967295. Plain addition would wrap to 0 and make a much used
    // child look as if it had never run, so the count has to stay where it is.
    std::lock_guard lock(state.subagents->mutex);
    find_child_record(*state.subagents, child.id)->runs = std::numeric_limits<std::uint32_t>::max();
  }
  EXPECT_EQ(run(child).runs, 4294967295u);
}

TEST_F(RunFixture, WritingRolesGetALaneWorktree) {
  const fs::path repo = home.home() / "repo";
  fs::create_directories(repo);
  testing::real_git(repo, {"init", "-q"});
  std::ofstream(repo / "a.txt") << "one\n";
  testing::real_git(repo, {"add", "a.txt"});
  // A lane is checked out from a commit, so the repository needs at least one before a writer can
  // get its worktree.
  testing::real_git(repo, {"commit", "-qm", "one"});
  parent.workspace_root = repo.string();

  const SeenRun writer = run(spawn("executor"));
  ASSERT_TRUE(writer.worktree);
  // The child's turn is moved into the worktree, while parent_workspace goes on naming the
  // repository that the lane was made from.
  EXPECT_EQ(writer.workspace_root, writer.worktree->string());
  EXPECT_TRUE(writer.write_mode);
  EXPECT_FALSE(writer.lane_missing);
  EXPECT_EQ(writer.parent_workspace, repo.string());
  EXPECT_TRUE(fs::exists(*writer.worktree / "a.txt"));
  // Asks git itself, so a plain copy of the folder would not pass for a worktree.
  EXPECT_NE(testing::real_git(repo, {"worktree", "list"}).find(writer.worktree->string()), std::string::npos);

  // A reading role works directly in the parent's workspace. lane_missing stays false because no
  // lane was wanted, unlike the writer below, which wanted one and could not have it.
  const SeenRun reader = run(spawn("explorer"));
  EXPECT_FALSE(reader.worktree);
  EXPECT_FALSE(reader.write_mode);
  EXPECT_FALSE(reader.lane_missing);
  EXPECT_EQ(reader.workspace_root, repo.string());

  // A plain folder: the writer works in the workspace itself.
  parent.workspace_root = (home.home() / "plain").string();
  fs::create_directories(*parent.workspace_root);
  const SeenRun plain = run(spawn("executor"));
  EXPECT_FALSE(plain.worktree);
  EXPECT_TRUE(plain.lane_missing);
  EXPECT_EQ(plain.workspace_root, parent.workspace_root);
}

// A root that is absent and one made of blanks are treated alike: the parent workspace becomes
// \".\" and no lane is tried. The fake git comes first on PATH, so any git run by name would be
// counted.
TEST_F(RunFixture, NoWorkspaceRootMeansNoGitAtAll) {
  testing::TempDir bin;
  testing::FakeProgram fake_git(bin, "git");
  testing::ScopedPathPrefix path(bin.path());
  for (std::optional<std::string> root : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    parent.workspace_root = root;
    const SeenRun seen = run(spawn("executor"));
    EXPECT_FALSE(seen.worktree);
    EXPECT_TRUE(seen.lane_missing);
    EXPECT_EQ(seen.parent_workspace, ".");
  }
  EXPECT_EQ(fake_git.run_count(), 0);
  // The same fake is seen when a root is given: the count above means something.
  parent.workspace_root = home.home().string();
  run(spawn("executor"));
  EXPECT_GT(fake_git.run_count(), 0);
}

TEST_F(RunFixture, NoRunStartsWithoutARecordOrForAnAcpLaneWithoutTheApplication) {
  const auto child = spawn("reviewer");
  const std::string before = testing::read_text(children_file());
  SeenRun seen;

  // Each request takes a slot of its own, and both refused starts must give theirs back. The first
  // is refused for its lane although the child's record exists; the second has an ordinary lane
  // but an id that no record carries.
  auto acp = request_for(child, seen);
  acp.spec.lane.acp_agent_id = "codex";
  EXPECT_EQ(state.subagents->active, 1u);
  EXPECT_FALSE(start_child_run(parent, std::move(acp)));

  auto missing = request_for(child, seen);
  missing.spec.child_id = "sub-0-0";
  EXPECT_FALSE(start_child_run(parent, std::move(missing)));

  EXPECT_EQ(state.subagents->active, 0u);
  // A refused start must leave no trace: no part is emitted, the saved file keeps its exact bytes,
  // and the record stays idle with zero runs.
  EXPECT_TRUE(parts.empty());
  EXPECT_EQ(testing::read_text(children_file()), before);
  const auto record = *get_child_record(*state.subagents, child.id);
  EXPECT_EQ(record.status, ChildSessionStatus::Idle);
  EXPECT_EQ(record.runs, 0u);
  std::lock_guard lock(state.subagents->mutex);
  EXPECT_FALSE(state.subagents->agents.at(child.id).running);
}

// ---- lane routes ----------------------------------------------------------------------------

TEST_F(RunFixture, LaneRouteKeys) {
  // In each case the model gpt-4o belongs to provider openai and the parent holds \"parent-key\".
  // In the last one the parent's provider is anthropic, so its key is not lent to openai and the
  // result is an error.
  const LocalProviderSettings settings;
  struct Case {
    std::string what;
    std::map<std::string, std::string> keys;
    std::string parent_provider;
    std::string want;  // the key, or the error text
  };
  const std::vector<Case> cases = {
      {"the turn's key for the provider, trimmed", {{"openai", "  turn-key "}}, "openai", "turn-key"},
      {"a blank turn key falls to the parent's", {{"openai", "  "}}, "openai", "parent-key"},
      {"the parent's key only for its own provider",
       {},
       "anthropic",
       "No API key configured for provider `openai`. Add one in Settings -> Models."},
  };
  for (const auto& c : cases) {
    auto route = resolve_lane_model_route(nullptr, "gpt-4o", settings, c.parent_provider, "parent-key", c.keys);
    EXPECT_EQ(route ? route->api_key.value_or("<none>") : route.error(), c.want) << c.what;
  }
}

TEST_F(RunFixture, FallbackRoutes) {
  parent.local_settings.openai_compatible_base_url = "https://lab.example/v1";
  parent.local_settings.openai_compatible_model_id = "m";
  // The test keeps its own pointer to this map, so keys added further down reach parent without
  // assigning provider_keys again.
  auto keys = std::make_shared<std::map<std::string, std::string>>();
  parent.provider_keys = keys;
  const std::vector<std::string> skipped = {
      "  ",                        // blank
      " gpt-4o ",                  // the parent's own model
      "gemini-2.5-pro",            // no key: does not resolve
      "openai-compatible-custom",  // resolves, but without a key and not local
  };
  EXPECT_FALSE(first_resolvable_fallback_route(skipped, parent));

  auto with_local = skipped;
  with_local.push_back("ollama-local");
  // The local route is accepted although it has no key, while the custom compatible one just
  // before it is passed over for lacking one.
  auto local = first_resolvable_fallback_route(with_local, parent);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->provider, "ollama");
  EXPECT_FALSE(local->api_key);

  (*keys)["google"] = "g-key";
  // The list is the same as before, but gemini-2.5-pro now has a key. It stands ahead of
  // ollama-local, and the first entry that can be used wins.
  auto keyed = first_resolvable_fallback_route(with_local, parent);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->provider, "google");
  EXPECT_EQ(keyed->api_key, "g-key");

  // With no model asked for, resolving the lane gives nothing, and child_route_or_parent_route
  // turns that nothing into the parent's route.
  EXPECT_EQ(child_route_or_parent_route(std::nullopt, parent), parent.route);
  EXPECT_FALSE(resolve_child_lane_route(std::nullopt, parent));
  EXPECT_EQ(resolve_child_lane_route("gemini-2.5-pro", parent)->api_key, "g-key");

  (*keys)["openai"] = "o";
  (*keys)["zeta"] = " ";
  // Of the three keys, zeta holds only a blank and is left out. The map is sorted by provider,
  // which gives google before openai.
  const auto ids = collect_lane_model_ids(*keys);
  EXPECT_EQ(ids, (std::vector<std::string>{"google", "openai"}));
  const auto entries = lane_model_entries(ids, parent.route);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].dump(), R"({"available":true,"provider":"google"})");
  // The current field appears only on the entry for the parent's own provider; the google entry
  // leaves it out instead of saying false.
  EXPECT_EQ(entries[1].dump(), R"({"available":true,"current":true,"provider":"openai"})");
}

// ---- the seven tool schemas -----------------------------------------------------------------

TEST(SubagentTools, TheSevenSchemas) {
  struct Want {
    std::string name;
    std::vector<std::string> required;
    std::vector<std::pair<std::string, std::string>> parameters;  // name, type
  };
  const std::vector<Want> wants = {
      {"subagent",
       {"role", "prompt"},
       {{"name", "string"}, {"role", "string"}, {"prompt", "string"}, {"model", "string"}, {"wait", "boolean"}}},
      {"subagent_fork",
       {"role", "prompt"},
       {{"name", "string"}, {"role", "string"}, {"prompt", "string"}, {"wait", "boolean"}}},
      {"list_agents", {}, {}},
      {"send_message", {"agent", "message"}, {{"agent", "string"}, {"message", "string"}}},
      {"wait_agent", {}, {{"timeout_ms", "integer"}}},
      {"interrupt_agent", {"agent"}, {{"agent", "string"}}},
      {"list_subagent_models", {}, {}},
  };
  // Not every parameter has its text here. Those without an entry are checked for their type
  // alone, and the model text of the subagent tool is checked piece by piece at the end.
  const std::map<std::string, std::string> texts = {
      {"subagent.name", "Optional lowercase sibling name matching ^[a-z0-9][a-z0-9_-]*$"},
      {"subagent.role", "Persona/role (explorer, planner, executor, auditor, reviewer, researcher, etc.)"},
      {"subagent.prompt", "Complete self-contained task prompt."},
      {"subagent.wait",
       "If true, wait for initial turn completion before returning (default false for parallel "
       "coordination)."},
      {"subagent_fork.name", "Optional lowercase sibling name."},
      {"subagent_fork.role", "Persona/role."},
      {"subagent_fork.prompt", "Focused continuation instruction building on shared history."},
      {"subagent_fork.wait", "If true, await initial completion (default false)."},
      {"send_message.agent", "Target agent name or path from root."},
      {"send_message.message", "Message text to deliver."},
      {"wait_agent.timeout_ms", "Wait timeout in ms (1000..300000, default 30000)."},
      {"interrupt_agent.agent", "Target descendant agent name or path."},
  };
  const auto tools = subagent_tool_definitions();
  // Has to stop the test on a mismatch, since the loop uses one index for both lists. The order of
  // the tools is part of what is checked.
  ASSERT_EQ(tools.size(), wants.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& tool = tools[i];
    const auto& want = wants[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(tool.name, want.name);
    EXPECT_FALSE(tool.description.empty());
    EXPECT_EQ(tool.input_schema["type"], "object");
    // A schema that leaves out required counts as one with an empty list, so tools without
    // required parameters may do either.
    EXPECT_EQ(tool.input_schema.value("required", json::array()), json(want.required));
    // The loop below only looks up expected names; comparing the count is what catches an extra
    // parameter.
    EXPECT_EQ(tool.input_schema["properties"].size(), want.parameters.size());
    for (const auto& [param, type] : want.parameters) {
      const json& schema = tool.input_schema["properties"][param];
      EXPECT_EQ(schema["type"], type) << param;
      auto text = texts.find(want.name + "." + param);
      if (text != texts.end()) {
        EXPECT_EQ(schema["description"], text->second) << param;
      }
    }
  }
  const std::string model = tools[0].input_schema["properties"]["model"]["description"];
  for (std::string_view piece : {"acp:<agentId>", "codex", "claude-code", "opencode", "parent"})
    EXPECT_NE(model.find(piece), std::string::npos) << piece;
  EXPECT_NE(tools[1].description.find("it does not see the in-flight tool batch"), std::string::npos);
}

}  // namespace
}  // namespace torvanel::harness
