// The board commands as the page calls them: any session of a tree answers the root's board,
// reading never writes, switching always does (a switch that cannot be saved is an error), and
// both answer without a data folder. Also the four team tools' schemas, as the model is
// offered them.
#include <gtest/gtest.h>

#include "core/app_dirs.hpp"
#include "core/clock.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/team/team_tasks.hpp"
#include "modules/harness/tools/definitions.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// The whole answer for a board nobody has touched, keys in the order the page receives them. The
// fixture tests and those that run the program compare against the same text.
constexpr std::string_view kEmptyS1 = R"({"teamId":"s1","enabled":false,"nextTaskNumber":1,"tasks":[]})";

struct TeamCommands : ::testing::Test {
  // Declared first, so the temporary home is in place before the state is built and goes away
  // after it.
  testing::TempHome home;
  ScopedTestClock clock{[] { return std::int64_t{1'700'000'000'000}; }};
  host::AppContext ctx;
  // The context manages this same object, so a test can put agents or tasks straight into it and
  // the commands will see them.
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  static constexpr auto kRows = commands();
  TeamCommands() { EXPECT_TRUE(ctx.states.manage(state)); }

  fs::path teams() const { return app_dirs::local_data_dir() / "harness" / "teams"; }
  // Uses the ordered call so that the answer keeps its key order and can be compared as text. The
  // streamed error is evaluated just when the expectation fails, so reading it there is valid; a
  // failed call then returns an empty string and the test goes on.
  std::string call(std::string_view name, json args) {
    auto answer = testing::call_command_ordered(kRows, name, std::move(args), ctx);
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? dump_json(*answer) : std::string();
  }
  std::string get(std::string_view session) { return call("harness_get_team_state", {{"sessionId", session}}); }
  std::string set(std::string_view session, bool on) {
    return call("harness_set_team_mode", {{"sessionId", session}, {"enabled", on}});
  }
};

TEST_F(TeamCommands, UnknownSessionGetsAnEmptyBoardOfItsOwnAndNothingIsWritten) {
  EXPECT_EQ(get("s1"), kEmptyS1);
  EXPECT_FALSE(fs::exists(teams()));
}

TEST_F(TeamCommands, AChildsIdNamesItsRootsBoard) {
  // Tells the registry that sub-1 belongs to chat-1. Without this entry the id would count as a
  // root of its own, as sub-9 does at the end of this test.
  state->subagents->agents["sub-1"] =
      AgentEntry{.session_id = "sub-1", .root_session_id = "chat-1", .path = "reviewer"};
  // Goes to the store directly, not through a command. Creating a task also switches the board on,
  // which is why the expected answer says enabled without any call to set.
  ASSERT_TRUE(handle_team_task_create(*state->teams, "chat-1", "Parse", "Write the parser", {}, {"src"}));
  const std::string root = get("chat-1");
  EXPECT_EQ(get("sub-1"), root);
  EXPECT_EQ(root, R"({"teamId":"chat-1","enabled":true,"nextTaskNumber":2,"tasks":[{"id":"task-1","revision":1,)"
                  R"("subject":"Parse","description":"Write the parser","status":"pending","blockedBy":[],)"
                  R"("writeScopes":["src"],"ready":true,"writeScopeWarnings":[],"createdAtMs":1700000000000,)"
                  R"("updatedAtMs":1700000000000}]})");

  // Switching through the child switches the root's board, and saves it under the root's name.
  EXPECT_NE(set("sub-1", false).find(R"("teamId":"chat-1","enabled":false)"), std::string::npos);
  EXPECT_NE(get("chat-1").find(R"("enabled":false)"), std::string::npos);
  std::vector<fs::path> boards;  // the lock files left out
  for (const auto& e : fs::directory_iterator(teams()))
    if (e.path().extension() != ".lock") boards.push_back(e.path());
  // One file in all: switching through sub-1 must not leave a sub-1.json beside the root's board.
  EXPECT_EQ(boards, std::vector<fs::path>{teams() / "chat-1.json"});

  // Off then on keeps the tasks as they were.
  std::string on = set("chat-1", true);
  // The full text is compared with the answer from before both switches, so a switch that raised a
  // task's revision from 1 would fail here.
  EXPECT_EQ(on, root);

  // A child the registry does not know (its parent's children not read yet) has a board of
  // its own.
  EXPECT_EQ(get("sub-9"), R"({"teamId":"sub-9","enabled":false,"nextTaskNumber":1,"tasks":[]})");
}

TEST_F(TeamCommands, SwitchingToTheSameValueStillWrites) {
  set("s1", false);
  // The new board is already off, so this first switch changes no value and must still create the
  // file. Removing it and switching again shows the same for a board the store already holds.
  const fs::path file = teams() / "s1.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(testing::read_text(file),
            "{\n  \"teamId\": \"s1\",\n  \"enabled\": false,\n  \"nextTaskNumber\": 1,\n  \"tasks\": []\n}");
  fs::remove(file);
  set("s1", false);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(TeamCommands, ArgumentsAreRequired) {
  // A missing key and a value of the wrong type, a number for sessionId, are both refused before
  // the board is touched, so no folder appears.
  auto missing = testing::call_command(kRows, "harness_set_team_mode", {{"sessionId", "s1"}}, ctx);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command harness_set_team_mode missing required key enabled");
  EXPECT_FALSE(testing::call_command(kRows, "harness_get_team_state", {{"sessionId", 1}}, ctx));
  EXPECT_FALSE(fs::exists(teams()));
}

// ---- through torvanel-call -----------------------------------------------------------------

std::string torvanel_call(const std::string& command, const std::string& args) {
  auto run = testing::run_program({testing::built_program("torvanel-call"), command, args});
  // Strips the newlines at the end: for '{}' and a newline the last other character is at 1, so
  // two characters are kept. Output that is empty or all newlines gives npos, and npos + 1 wraps
  // to 0, which yields an empty string.
  return run.out.substr(0, run.out.find_last_not_of('\n') + 1);
}

TEST(TeamCommandsCall, AnUnknownSessionAnswersExactlyAnEmptyBoard) {
  testing::TempHome home;
  EXPECT_EQ(torvanel_call("harness_get_team_state", R"({"sessionId":"s1"})"), kEmptyS1);
  // Checked before the switch below, which does write; at this point the program has just read and
  // must have left no folder behind.
  EXPECT_FALSE(fs::exists(app_dirs::local_data_dir() / "harness"));
  EXPECT_EQ(torvanel_call("harness_set_team_mode", R"({"sessionId":"s1","enabled":true})"),
            R"({"teamId":"s1","enabled":true,"nextTaskNumber":1,"tasks":[]})");
  // A new process reads the saved switch back.
  EXPECT_EQ(torvanel_call("harness_get_team_state", R"({"sessionId":"s1"})"),
            R"({"teamId":"s1","enabled":true,"nextTaskNumber":1,"tasks":[]})");
}

TEST(TeamCommandsCall, ADataFolderThatIsAFileAnswersTheSaveErrorAndSavesNothing) {
  testing::TempHome home;
  // The data folder is pointed at a plain file, so no folder can be made beneath it and the save
  // fails at its first step, taking the lock.
  const fs::path blocker = home.home() / "data-file";
  testing::write_text(blocker, "not a folder");
  testing::ScopedEnv data("XDG_DATA_HOME", blocker.string());
  // A switch that cannot be saved is an error, not a success that the next process forgets.
  const std::string answer = torvanel_call("harness_set_team_mode", R"({"sessionId":"s1","enabled":true})");
  // The program prints the error as a JSON string, hence the leading quote. The path that follows
  // differs from run to run, so the start and the system's reason are checked separately.
  EXPECT_TRUE(answer.starts_with(R"("could not save the team board: could not lock )")) << answer;
  EXPECT_NE(answer.find("Not a directory"), std::string::npos) << answer;
  // Reading does not need the folder: the same broken setting answers an empty board, still off,
  // which also shows that the failed switch left nothing behind.
  EXPECT_EQ(torvanel_call("harness_get_team_state", R"({"sessionId":"s1"})"), kEmptyS1);
  EXPECT_EQ(testing::read_text(blocker), "not a folder");
}

TEST(TeamToolSchemas, TheFourToolsInOrder) {
  json listed = json::array();
  for (const ToolDefinition& tool : team_tool_definitions())
    listed.push_back({{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.input_schema}});
  // The list is an array, so the order of the tools counts as well as their content. The status
  // values offered leave out 'deleted', in line with parse_team_task_status, which does not accept
  // that word.
  EXPECT_EQ(listed, json::parse(R"([
    {"name": "team_task_create",
     "description": "Create one unowned pending task on the shared Team task board with optional dependencies and workspace-relative advisory write_scopes.",
     "input_schema": {"type": "object", "required": ["subject", "description"], "properties": {
       "subject": {"type": "string", "description": "Concise task title."},
       "description": {"type": "string", "description": "Complete task details and acceptance criteria."},
       "blocked_by": {"type": "array", "items": {"type": "string"}, "description": "Task ids that must complete first."},
       "write_scopes": {"type": "array", "items": {"type": "string"},
                        "description": "Advisory file/dir prefixes relative to workspace root."}}}},
    {"name": "team_task_list",
     "description": "List shared Team tasks including readiness, owner, revision, blockers, and advisory write-scope overlap warnings.",
     "input_schema": {"type": "object", "properties": {
       "status": {"type": "string", "enum": ["pending", "in_progress", "completed"]},
       "owner": {"type": "string"}, "unowned": {"type": "boolean"}, "ready": {"type": "boolean"},
       "cursor": {"type": "integer"}, "limit": {"type": "integer"}}}},
    {"name": "team_task_get",
     "description": "Read the latest value and revision of one shared Team task before claiming or updating it.",
     "input_schema": {"type": "object", "required": ["task_id"], "properties": {"task_id": {"type": "string"}}}},
    {"name": "team_task_update",
     "description": "Compare-and-set transition on a shared Team task using expected_revision.",
     "input_schema": {"type": "object", "required": ["task_id", "expected_revision", "action"], "properties": {
       "task_id": {"type": "string"}, "expected_revision": {"type": "integer"},
       "action": {"type": "string", "enum": ["claim", "release", "edit", "set_dependencies", "complete", "reopen",
                                             "reassign", "delete"]},
       "subject": {"type": "string"}, "description": {"type": "string"},
       "blocked_by": {"type": "array", "items": {"type": "string"}},
       "write_scopes": {"type": "array", "items": {"type": "string"}}, "owner": {"type": "string"}}}}
  ])"));
}

}  // namespace
}  // namespace torvanel::harness
