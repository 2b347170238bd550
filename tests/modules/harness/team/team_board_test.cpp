// The team board store: write-scope normalisation, overlap, readiness and warnings in the
// views, dependency validation, the board file (golden form, strict reading, damaged files set
// aside, one file per key) and the key of a session's tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <map>

#include "core/clock.hpp"
#include "modules/harness/team/team_store.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

using Status_ = TeamTaskStatus;

// Whatever is not passed keeps the defaults of TeamTaskSnapshot. The golden file below relies on
// this: its second task sets no revision or owner, yet is expected with revision 1 and no owner
// keys.
TeamTaskSnapshot task(std::string id, Status_ status, std::vector<std::string> blocked_by = {},
                      std::vector<std::string> scopes = {}) {
  TeamTaskSnapshot t;
  t.id = std::move(id);
  t.subject = "s";
  t.description = "d";
  t.status = status;
  t.blocked_by = std::move(blocked_by);
  t.write_scopes = std::move(scopes);
  return t;
}

// With the error_code overload a missing folder gives an empty list instead of an exception.
// Directory order is unspecified, hence the sort before callers compare.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The boards' lock files are not listed.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() != ".lock") names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(TeamWriteScopes, NormalisesOrRefusesQuotingTheRawEntry) {
  const std::string rel = "TEAM_INVALID_WRITE_SCOPE: '{}' must be relative to the workspace root";
  const std::string dots = "TEAM_INVALID_WRITE_SCOPE: '{}' cannot contain '..' segments";
  // The entry goes in as it was given, so the refusal of ' .. ' must quote its spaces too.
  auto quote = [](std::string text, std::string_view raw) { return text.replace(text.find("{}"), 2, raw); };
  // Entries are trimmed, backslashes become slashes and '.' segments go, so ' \x' is refused as
  // the rooted '/x' and the three spellings of 'src' become one. Only a whole '..' segment is
  // refused, which lets 'a..b/..c' through. One bad entry fails the list, and the first one gives
  // the text: '..' ahead of '/etc' yields the '..' message.
  const std::pair<std::vector<std::string>, Result<std::vector<std::string>>> cases[] = {
      {{" ./src/ "}, std::vector<std::string>{"src"}},
      {{"src\\lib"}, std::vector<std::string>{"src/lib"}},
      {{"././"}, std::vector<std::string>{"."}},
      {{"."}, std::vector<std::string>{"."}},
      {{"src", "src", "./src"}, std::vector<std::string>{"src"}},
      {{"b", "a"}, std::vector<std::string>{"b", "a"}},
      {{}, std::vector<std::string>{}},
      {{"a..b/..c"}, std::vector<std::string>{"a..b/..c"}},
      {{"/etc"}, fail(quote(rel, "/etc"))},
      {{"C:/x"}, fail(quote(rel, "C:/x"))},
      {{" \\x"}, fail(quote(rel, " \\x"))},
      {{"a/../b"}, fail(quote(dots, "a/../b"))},
      {{" .. "}, fail(quote(dots, " .. "))},
      {{"ok", ""}, fail("TEAM_INVALID_WRITE_SCOPE: write_scopes cannot contain empty entries")},
      {{" \t"}, fail("TEAM_INVALID_WRITE_SCOPE: write_scopes cannot contain empty entries")},
      {{"..", "/etc"}, fail(quote(dots, ".."))},
  };
  for (const auto& [raw, want] : cases) {
    auto got = normalize_write_scopes(raw);
    // Both must agree on success before the value or the error is read below, since a result holds
    // just one of them.
    ASSERT_EQ(got.has_value(), want.has_value()) << (raw.empty() ? "" : raw[0]);
    if (want) EXPECT_EQ(*got, *want);
    else EXPECT_EQ(got.error(), want.error());
  }
}

TEST(TeamWriteScopes, Overlap) {
  // Scopes meet when they are equal or one is a folder above the other, counted in whole segments:
  // 'src' covers 'src/lib' but not 'srclib'. '.' covers every path, letter case counts, and
  // swapping the two sides changes nothing.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"src", "src/lib", true}, {"src/lib", "src", true}, {"src", "srclib", false}, {"src", "src", true},
      {".", "deep/x", true},    {"x", ".", true},         {"Src", "src", false},    {"a/b", "a/c", false},
  };
  for (const auto& [a, b, want] : cases) EXPECT_EQ(write_scopes_overlap(a, b), want) << a << " / " << b;
}

TEST(TeamViews, WarningsOnlyAgainstOtherInProgressTasks) {
  PersistedTeam board = new_team("k");
  // Statuses are mixed with scopes that would meet: task-1, task-5 and task-7 all hold 'src', yet
  // no task may be warned about them, as none of the three is in progress.
  board.tasks = {task("task-1", Status_::Pending, {}, {"src"}),   task("task-2", Status_::InProgress, {}, {"src/lib"}),
                 task("task-3", Status_::InProgress, {}, {"."}),  task("task-4", Status_::InProgress, {}, {"srclib"}),
                 task("task-5", Status_::Completed, {}, {"src"}), task("task-6", Status_::InProgress, {}, {}),
                 task("task-7", Status_::Deleted, {}, {"src"}),   task("task-8", Status_::Pending, {}, {})};
  TeamView view = build_team_view(board);
  ASSERT_EQ(view.tasks.size(), 7u);  // the deleted one is left out
  std::map<std::string, std::vector<std::string>> warnings;
  // Looking up an absent id in this map gives an empty list, the same as a task without warnings,
  // so the size check has to come first.
  for (const auto& t : view.tasks) warnings[t.id] = t.write_scope_warnings;
  using W = std::vector<std::string>;
  // A pending task is warned as well; it is the other task that must be in progress. 'src' meets
  // 'src/lib' of task-2 and '.' of task-3 but not 'srclib' of task-4, and the warnings follow
  // board order.
  EXPECT_EQ(warnings["task-1"], (W{"write scopes overlap with task-2", "write scopes overlap with task-3"}));
  EXPECT_EQ(warnings["task-2"], (W{"write scopes overlap with task-3"}));
  EXPECT_EQ(warnings["task-3"], (W{"write scopes overlap with task-2", "write scopes overlap with task-4"}));
  EXPECT_EQ(warnings["task-4"], (W{"write scopes overlap with task-3"}));
  EXPECT_EQ(warnings["task-5"], W{});  // completed: none of its own
  EXPECT_EQ(warnings["task-6"], W{});  // no scopes
  EXPECT_EQ(warnings["task-8"], W{});
  // A deleted task still has a view (team_task_get shows it), without warnings.
  EXPECT_EQ(build_task_view(board.tasks, board.tasks[6]).write_scope_warnings, W{});
}

TEST(TeamViews, ReadinessAndOwner) {
  PersistedTeam board = new_team("k");
  board.tasks = {task("task-1", Status_::Completed), task("task-2", Status_::Deleted),
                 task("task-3", Status_::Pending)};
  // Ready means pending with every blocker completed. One open blocker holds the task back, and a
  // deleted (task-2) or unknown (task-9) blocker counts as not completed.
  const std::tuple<Status_, std::vector<std::string>, bool> cases[] = {
      {Status_::Pending, {}, true},
      {Status_::Pending, {"task-1"}, true},
      {Status_::Pending, {"task-1", "task-3"}, false},
      {Status_::Pending, {"task-2"}, false},
      {Status_::Pending, {"task-9"}, false},
      {Status_::InProgress, {}, false},
      {Status_::Completed, {}, false},
  };
  for (const auto& [status, blockers, want] : cases)
    EXPECT_EQ(build_task_view(board.tasks, task("x", status, blockers)).ready, want) << blockers.size();

  // The view has a single owner text: the id while no name is stored, the name once there is one.
  TeamTaskSnapshot owned = task("x", Status_::InProgress);
  owned.owner_id = "sub-1";
  EXPECT_EQ(build_task_view(board.tasks, owned).owner, "sub-1");
  owned.owner_name = "reviewer";
  EXPECT_EQ(build_task_view(board.tasks, owned).owner, "reviewer");
}

TEST(TeamDependencies, RefusalsWithTheirTexts) {
  const std::vector<TeamTaskSnapshot> board = {task("task-1", Status_::Pending),
                                               task("task-2", Status_::Deleted),
                                               task("task-3", Status_::Pending, {"task-1"}),
                                               task("task-4", Status_::Pending, {"task-5"}),
                                               task("task-5", Status_::Pending, {"task-6"}),
                                               task("task-6", Status_::Pending)};
  // A candidate with a stored id stands in for that stored task, and a new id joins the board.
  // Giving task-6 the blocker task-4 therefore closes the stored chain into a ring, which is
  // reported by the member that comes first on the board, not by the task being changed.
  const std::pair<TeamTaskSnapshot, std::string> cases[] = {
      {task("task-7", Status_::Pending, {"task-7"}), "TEAM_TASK_DEPENDENCY_CYCLE: task 'task-7' cannot block itself"},
      {task("task-7", Status_::Pending, {"task-1", "task-1"}),
       "TEAM_TASK_DEPENDENCY_DUPLICATE: task 'task-7' repeats blocker 'task-1'"},
      {task("task-7", Status_::Pending, {"task-9"}),
       "TEAM_TASK_DEPENDENCY_MISSING: blocker 'task-9' for 'task-7' is missing or deleted"},
      {task("task-7", Status_::Pending, {"task-2"}),
       "TEAM_TASK_DEPENDENCY_MISSING: blocker 'task-2' for 'task-7' is missing or deleted"},
      // task-1 blocked by task-3, which task-1 blocks: a two-cycle, found from task-1 first.
      {task("task-1", Status_::Pending, {"task-3"}),
       "TEAM_TASK_DEPENDENCY_CYCLE: task dependency cycle includes 'task-1'"},
      // task-6 -> task-4 -> task-5 -> task-6.
      {task("task-6", Status_::Pending, {"task-4"}),
       "TEAM_TASK_DEPENDENCY_CYCLE: task dependency cycle includes 'task-4'"},
      // Deleting a task a live task waits for leaves that task's blocker missing.
      {task("task-1", Status_::Deleted),
       "TEAM_TASK_DEPENDENCY_MISSING: blocker 'task-1' for 'task-3' is missing or deleted"},
  };
  for (const auto& [candidate, text] : cases) {
    auto got = validate_task_dependencies(board, candidate);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), text);
  }
  // Waiting for task-4 pulls in its chain through task-5 to task-6, which waits for nothing, so
  // depth without a ring is accepted.
  EXPECT_TRUE(validate_task_dependencies(board, task("task-7", Status_::Pending, {"task-1", "task-3", "task-4"})));
  EXPECT_TRUE(validate_task_dependencies(board, task("task-4", Status_::Deleted, {"task-9"})));  // deleted: not checked
}

// ---- the file ------------------------------------------------------------------------------

struct TeamFile : ::testing::Test {
  testing::TempDir dir;
  TeamStore store;
  // The time is fixed because the name of a file set aside ends in the clock's milliseconds, and
  // the tests spell that name out.
  ScopedTestClock clock{[] { return std::int64_t{1'700'000'000'123}; }};
  TeamFile() { store.harness_dir = dir.path() / "harness"; }
  fs::path teams() const { return dir.path() / "harness" / "teams"; }
  // Plants text where the store looks for the board of this key, without going through
  // persist_team, so it can be damaged or foreign. The stream is a temporary, so it is flushed and
  // closed before the path is returned.
  fs::path write_board(std::string_view key, const std::string& text) {
    fs::create_directories(teams());
    fs::path path = team_file_path(*store.harness_dir, key);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// The exact bytes of a saved board: this key order, two-space indents, empty lists as [] and no
// newline at the end. An unset owner field is left out, as in task-2, while one set to an empty
// text is written, as ownerName is in task-1.
constexpr std::string_view kGolden = R"({
  "teamId": "chat-1",
  "enabled": true,
  "nextTaskNumber": 3,
  "tasks": [
    {
      "id": "task-1",
      "revision": 2,
      "subject": "Parse",
      "description": "Write the parser",
      "status": "in_progress",
      "ownerId": "sub-1",
      "ownerName": "",
      "blockedBy": [],
      "writeScopes": [
        "src"
      ],
      "createdAtMs": 10,
      "updatedAtMs": 20
    },
    {
      "id": "task-2",
      "revision": 1,
      "subject": "Test",
      "description": "Test it",
      "status": "pending",
      "blockedBy": [
        "task-1"
      ],
      "writeScopes": [],
      "createdAtMs": 30,
      "updatedAtMs": 30
    }
  ]
})";

TEST_F(TeamFile, GoldenFormAndRoundTrip) {
  PersistedTeam board = new_team("chat-1");
  board.enabled = true;
  board.next_task_number = 3;
  TeamTaskSnapshot a = task("task-1", Status_::InProgress, {}, {"src"});
  a.subject = "Parse";
  a.description = "Write the parser";
  a.revision = 2;
  a.owner_id = "sub-1";
  a.owner_name = "";
  a.created_at_ms = 10;
  a.updated_at_ms = 20;
  TeamTaskSnapshot b = task("task-2", Status_::Pending, {"task-1"});
  b.subject = "Test";
  b.description = "Test it";
  b.created_at_ms = b.updated_at_ms = 30;
  board.tasks = {a, b};
  EXPECT_TRUE(persist_team(store, board));
  const fs::path path = teams() / "chat-1.json";
  EXPECT_EQ(testing::read_text(path), kGolden);
  // The mask leaves just the read, write and execute bits, so the file must be 0600 and both
  // folders 0700.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(teams()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir.path() / "harness").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(files_in(teams()), std::vector<std::string>{"chat-1.json"});  // no temporary file left

  PersistedTeam& loaded = load_team_for_session(store, "chat-1");
  EXPECT_EQ(team_file_text(loaded), kGolden);
}

TEST_F(TeamFile, OptionalFieldsDefaultAndUnknownKeysAreSkipped) {
  // A null ownerId reads as an absent one, missing lists become empty, and spaces after the
  // closing brace are accepted. The counter is taken as stored, 7 here, although the last task is
  // task-1.
  write_board("k", R"({"teamId":"k","enabled":true,"nextTaskNumber":7,"extra":[1],"tasks":[
    {"id":"task-1","revision":1,"subject":"s","description":"d","status":"completed","ownerId":null,
     "createdAtMs":1,"updatedAtMs":2,"note":"x"}]}   )");
  PersistedTeam& board = load_team_for_session(store, "k");
  ASSERT_EQ(board.tasks.size(), 1u);
  EXPECT_EQ(board.next_task_number, 7u);
  EXPECT_FALSE(board.tasks[0].owner_id);
  EXPECT_TRUE(board.tasks[0].blocked_by.empty());
  EXPECT_TRUE(board.tasks[0].write_scopes.empty());
  EXPECT_EQ(files_in(teams()), std::vector<std::string>{"k.json"});
}

TEST_F(TeamFile, UnreadableFileIsSetAsideAndTheBoardStartsEmpty) {
  const std::string good_task =
      R"({"id":"task-1","revision":1,"subject":"s","description":"d","status":"pending","createdAtMs":1,"updatedAtMs":1})";
  auto board_text = [](std::string head, std::string tasks) {
    return "{" + head + R"(,"nextTaskNumber":2,"tasks":[)" + tasks + "]}";
  };
  // A board is not partly accepted: one bad task sets the whole file aside. The array row has a
  // value for each of the eleven task fields in order and is still refused, as a task must be an
  // object.
  const std::string cases[] = {
      board_text(R"("teamId":"k")", good_task),                                // no enabled
      board_text(R"("teamId":"k","enabled":true)", R"({"id":"task-1","revision":1,"subject":"s","description":"d",
        "status":"done","createdAtMs":1,"updatedAtMs":1})"),                   // unknown status
      board_text(R"("teamId":"k","enabled":true)", R"({"id":"task-1","revision":-1,"subject":"s","description":"d",
        "status":"pending","createdAtMs":1,"updatedAtMs":1})"),                // negative revision
      board_text(R"("teamId":"k","enabled":true,"enabled":true)", good_task),  // a key twice
      board_text(R"("teamId":"k","enabled":true)", good_task) + " x",          // trailing text
      board_text(R"("teamId":"k","enabled":true)", R"(["task-1",1,"s","d","pending",null,null,[],[],1,1])"),
      "[]",
      "",
  };
  for (const std::string& text : cases) {
    // A store remembers the boards it has loaded, so each case needs a new one. The folder is
    // emptied too, because the fixed clock gives each file set aside the same name.
    TeamStore fresh;
    fresh.harness_dir = store.harness_dir;
    fs::remove_all(teams());
    write_board("k", text);
    PersistedTeam& board = load_team_for_session(fresh, "k");
    EXPECT_FALSE(board.enabled) << text;
    EXPECT_TRUE(board.tasks.empty()) << text;
    EXPECT_EQ(board.next_task_number, 1u);
    EXPECT_EQ(board.team_id, "k");
    EXPECT_EQ(files_in(teams()), std::vector<std::string>{"k.json.corrupt-1700000000123"}) << text;
    EXPECT_EQ(testing::read_text(teams() / "k.json.corrupt-1700000000123"), text);
    EXPECT_TRUE(persist_team(fresh, board));
    EXPECT_EQ(files_in(teams()), (std::vector<std::string>{"k.json", "k.json.corrupt-1700000000123"}));
  }
}

TEST_F(TeamFile, EveryKeyHasItsOwnFileAndTheTeamIdNamesIt) {
  // 'a:b' and 'a_b' share the stem 'a_b', so without the hash on the first they would overwrite
  // each other's board.
  for (const char* key : {"a:b", "a_b", ""}) {
    PersistedTeam& board = load_team_for_session(store, key);
    board.enabled = true;
    EXPECT_TRUE(persist_team(store, board));
  }
  // The stem, then a hash of the key whenever the stem is not the key itself.
  EXPECT_EQ(files_in(teams()), (std::vector<std::string>{"a_b-6783a31e.json", "a_b.json", "session-e3b0c442.json"}));
  for (const char* key : {"a:b", "a_b", ""}) {
    // A new store has nothing in memory and must find the file from the key. The exact key then
    // comes back from teamId, since the file name no longer shows the colon of 'a:b'.
    TeamStore again;
    again.harness_dir = store.harness_dir;
    EXPECT_EQ(load_team_for_session(again, key).team_id, key);
    EXPECT_TRUE(load_team_for_session(again, key).enabled);
  }

  // A board loaded under one key but made for another is saved under its own teamId's stem.
  write_board("alias", R"({"teamId":"origin","enabled":true,"nextTaskNumber":1,"tasks":[]})");
  PersistedTeam& alias = load_team_for_session(store, "alias");
  EXPECT_EQ(alias.team_id, "origin");
  alias.enabled = false;
  EXPECT_TRUE(persist_team(store, alias));
  EXPECT_EQ(testing::read_text(teams() / "origin.json"),
            "{\n  \"teamId\": \"origin\",\n  \"enabled\": false,\n  \"nextTaskNumber\": 1,\n  \"tasks\": []\n}");
  // The save went by teamId, so the file the board was loaded from keeps its old compact text and
  // stays switched on.
  EXPECT_NE(testing::read_text(teams() / "alias.json").find("\"enabled\":true"), std::string::npos);
}

TEST_F(TeamFile, ABoardIsReadAgainOnlyWhenAnotherProcessReplacedItsFile) {
  PersistedTeam& board = load_team_for_session(store, "k");
  board.enabled = true;
  ASSERT_TRUE(persist_team(store, board));
  EXPECT_TRUE(load_team_for_session(store, "k").enabled);  // its own save: not read again
  // Changes the file behind the store's back. The next load must return these values, not the
  // remembered ones, or this process would go on working from a stale board.
  write_board("k", R"({"teamId":"k","enabled":false,"nextTaskNumber":9,"tasks":[]})");
  EXPECT_FALSE(load_team_for_session(store, "k").enabled);
  EXPECT_EQ(load_team_for_session(store, "k").next_task_number, 9u);
}

TEST_F(TeamFile, WithoutAHarnessFolderNothingIsReadOrWritten) {
  // With no harness_dir set, persist_team reports success although it writes nothing, so callers
  // need no special case.
  TeamStore bare;
  PersistedTeam& board = load_team_for_session(bare, "k");
  board.enabled = true;
  EXPECT_TRUE(persist_team(bare, board));
  EXPECT_FALSE(fs::exists(teams()));
}

TEST(TeamKey, RegistryPlacesNameTheRootsBoard) {
  SubagentRegistry registry;
  // A child record names its place; a live agent entry wins over the record.
  registry.children["sub-2"] =
      ChildSessionRecord{.id = "sub-2", .root_session_id = "chat-1", .path = "reviewer/checker"};
  registry.children["sub-3"] = ChildSessionRecord{.id = "sub-3", .root_session_id = "chat-x", .path = "stale"};
  registry.agents["sub-3"] = AgentEntry{.session_id = "sub-3", .root_session_id = "chat-7", .path = "planner"};
  // sub-3 is in both maps with different answers, chat-7 from the agent and chat-x from the
  // record. A session in neither map, such as chat-9, is its own root with the path 'root'.
  EXPECT_EQ(resolve_root_session_id(registry, "sub-3"), "chat-7");
  EXPECT_EQ(agent_path_of_session(registry, "sub-3"), "planner");
  EXPECT_EQ(resolve_root_session_id(registry, "sub-2"), "chat-1");
  EXPECT_EQ(agent_path_of_session(registry, "sub-2"), "reviewer/checker");
  EXPECT_EQ(resolve_root_session_id(registry, "chat-9"), "chat-9");
  EXPECT_EQ(agent_path_of_session(registry, "chat-9"), "root");
}

}  // namespace
}  // namespace torvanel::harness
