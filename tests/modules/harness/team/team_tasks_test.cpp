// The team board's task operations: creating, the action rules for each kind of caller, the
// compare-and-set under racing claims, deleting against dependents, and the list's filters
// and pages. Every refusal must leave the board file as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <thread>

#include "core/clock.hpp"
#include "modules/harness/team/team_tasks.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using S = TeamTaskStatus;
using A = TeamTaskAction;
using Strings = std::vector<std::string>;

constexpr std::int64_t kNow = 1'700'000'000'000;
// The largest value the task counter and the revisions can hold; adding one to it would wrap to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The callers the action rules tell apart. The last value is true for the root alone; the other
// two differ just in whether task-2 is put in their name, which the action cases do for kOwner.
const TeamCaller kRoot{"chat-1", "root", true};
const TeamCaller kOwner{"sub-1", "worker", false};
const TeamCaller kOther{"sub-2", "helper", false};

struct TeamTasks : ::testing::Test {
  testing::TempDir dir;
  TeamStore store;
  // The clock reads this member through the fixture, so a test moves time by assigning to it. It
  // is declared before the clock that uses it.
  std::int64_t now = kNow;
  ScopedTestClock clock{[this] { return now; }};
  TeamTasks() { store.harness_dir = dir.path(); }

  fs::path file() const { return team_file_path(dir.path(), "chat-1"); }
  // Gives a fixed text when nothing has been saved yet, so comparing before and after works
  // whether or not the file exists.
  std::string file_text() const {
    std::error_code ec;
    return fs::exists(file(), ec) ? testing::read_text(file()) : std::string("(none)");
  }
  // For tasks that are expected to be accepted. Ids follow the order of the calls, so on a new
  // board the first is task-1 and the second task-2, which the tests count on when they name
  // blockers.
  TeamChange create(std::string subject, Strings blocked_by = {}, Strings scopes = {}) {
    auto made = handle_team_task_create(store, "chat-1", subject, "details", std::move(blocked_by), scopes);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : TeamChange{};
  }
  PersistedTeam& board() { return load_team_for_session(store, "chat-1"); }
  // Returns the board's own entry, so tests can force a status or revision that no action would
  // give. Such a change raises no revision and is not in the file until the board is saved. The
  // reference must not be kept across a create, which may move the tasks.
  TeamTaskSnapshot& stored(std::string_view id) {
    for (auto& t : board().tasks)
      if (t.id == id) return t;
    throw std::runtime_error("no task");
  }
  Result<TeamChange> update(const TeamCaller& who, TeamTaskUpdate u) {
    return handle_team_task_update(store, "chat-1", who, u);
  }
};

TEST_F(TeamTasks, CreateNumbersTrimsAndSwitchesTheBoardOn) {
  // The id comes from the counter, not from the number of tasks: an empty board with the counter
  // at 7 gives task-7 and moves on to 8.
  board().next_task_number = 7;
  auto made = handle_team_task_create(store, "chat-1", "  Parse  ", "\tWrite it\n", {}, {" ./src/ "});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->task.id, "task-7");
  EXPECT_EQ(made->task.revision, 1u);
  EXPECT_EQ(made->task.status, S::Pending);
  EXPECT_EQ(made->task.subject, "Parse");
  EXPECT_EQ(made->task.description, "Write it");
  EXPECT_EQ(made->task.write_scopes, Strings{"src"});
  EXPECT_EQ(made->task.created_at_ms, static_cast<std::uint64_t>(kNow));
  EXPECT_EQ(made->task.updated_at_ms, static_cast<std::uint64_t>(kNow));
  EXPECT_FALSE(made->task.owner);
  EXPECT_TRUE(made->team.enabled);
  EXPECT_EQ(made->team.next_task_number, 8u);
  EXPECT_NE(file_text().find("\"nextTaskNumber\": 8"), std::string::npos);

  // The texts are trimmed before the check, so blanks alone count as empty. With both empty the
  // subject is reported, as it is checked first.
  const std::pair<std::pair<std::string, std::string>, std::string> refused[] = {
      {{"  ", "d"}, "TEAM_INVALID_ARGS: subject cannot be empty"},
      {{"", ""}, "TEAM_INVALID_ARGS: subject cannot be empty"},
      {{"s", " \n"}, "TEAM_INVALID_ARGS: description cannot be empty"},
  };
  const std::string before = file_text();
  for (const auto& [args, text] : refused) {
    auto got = handle_team_task_create(store, "chat-1", args.first, args.second, {}, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), text);
  }
  EXPECT_EQ(file_text(), before);
}

TEST_F(TeamTasks, RefusedCreateStillSwitchesOnButSavesNothing) {
  // Saves a board that is switched off, so that there is a file to compare with.
  EXPECT_TRUE(set_team_enabled(store, "chat-1", false));
  const std::string before = file_text();
  auto got = handle_team_task_create(store, "chat-1", "s", "d", {"task-9"}, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "TEAM_TASK_DEPENDENCY_MISSING: blocker 'task-9' for 'task-1' is missing or deleted");
  // The refused create leaves the board on in memory while the file still says off. The error
  // names task-1, the id the task would have had, but the number is not used up.
  EXPECT_TRUE(board().enabled);
  EXPECT_EQ(board().next_task_number, 1u);
  EXPECT_TRUE(board().tasks.empty());
  EXPECT_EQ(file_text(), before);
  auto scopes = handle_team_task_create(store, "chat-1", "s", "d", {}, {"/etc"});
  EXPECT_EQ(scopes.error(), "TEAM_INVALID_WRITE_SCOPE: '/etc' must be relative to the workspace root");
}

TEST_F(TeamTasks, CountersStopAtTheLargestValue) {
  // At the limit the counter stays where it is: the task gets the largest number and the next
  // number is that same value, where adding one would have wrapped to 0. The revision below is
  // held in the same way.
  board().next_task_number = kMax;
  TeamChange made = create("s");
  EXPECT_EQ(made.task.id, fmt::format("task-{}", kMax));
  EXPECT_EQ(made.team.next_task_number, kMax);
  stored(made.task.id).revision = kMax;
  auto edited = update(kRoot, {.task_id = made.task.id, .expected_revision = kMax, .action = A::Edit});
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->task.revision, kMax);
}

// The rows are filled by position, so moving a field would change the meaning of every row. Fields
// left off at the end take these defaults, and the last two are read just for accepted actions.
struct ActionCase {
  A action;
  const TeamCaller* who;
  S status;
  bool owned = false;         // task-2 held by kOwner
  bool blocker_done = true;   // task-1, which task-2 waits for, completed
  TeamTaskUpdate extra = {};  // subject, description, blockers, scopes, owner of the update
  std::string error;          // empty: accepted
  S after = S::Pending;
  std::optional<std::string> owner_after = std::nullopt;
};

// Many rows break two rules at once, and the expected text shows which is checked first. A claim
// by kOther on a pending task that is both owned and blocked must answer BLOCKED, not OWNED. Being
// root does not help with a claim: a task held by another caller is refused to it too.
TEST_F(TeamTasks, ActionsByCallerAndStatus) {
  const std::string state = "TEAM_TASK_INVALID_STATE: ";
  const std::string denied = "TEAM_TASK_UNAUTHORIZED: ";
  const ActionCase cases[] = {
      // claim: state, then blockers, then owner.
      {A::Claim, &kOther, S::Pending, false, true, {}, "", S::InProgress, "helper"},
      {A::Claim, &kOwner, S::Pending, true, true, {}, "", S::InProgress, "worker"},
      {A::Claim, &kRoot, S::Pending, true, true, {}, "TEAM_TASK_OWNED: task 'task-2' is already owned by 'worker'"},
      {A::Claim,
       &kOther,
       S::Pending,
       true,
       false,
       {},
       "TEAM_TASK_BLOCKED: task 'task-2' still has incomplete blockers"},
      {A::Claim, &kOther, S::InProgress, true, false, {}, state + "cannot claim task 'task-2' in status InProgress"},
      {A::Claim, &kRoot, S::Completed, false, true, {}, state + "cannot claim task 'task-2' in status Completed"},
      // release: state, then owner or root.
      {A::Release, &kOwner, S::InProgress, true, true, {}, "", S::Pending},
      {A::Release, &kRoot, S::InProgress, true, true, {}, "", S::Pending},
      {A::Release, &kOther, S::InProgress, true, true, {}, denied + "only owner or root can release"},
      {A::Release, &kOther, S::Pending, true, true, {}, state + "cannot release task 'task-2' in status Pending"},
      // edit: owner or root, any status; the status and owner stay.
      {A::Edit, &kOwner, S::Completed, true, true, {.subject = " New "}, "", S::Completed, "worker"},
      {A::Edit, &kRoot, S::Pending, false, false, {.write_scopes = Strings{"lib"}}, "", S::Pending},
      {A::Edit, &kOther, S::InProgress, true, true, {.subject = "x"}, denied + "only owner or root can edit"},
      {A::Edit, &kRoot, S::Pending, false, true, {.subject = " "}, "TEAM_INVALID_ARGS: subject cannot be empty"},
      {A::Edit, &kRoot, S::Pending, false, true, {.description = ""}, "TEAM_INVALID_ARGS: description cannot be empty"},
      {A::Edit,
       &kOwner,
       S::InProgress,
       true,
       true,
       {.write_scopes = Strings{".."}},
       "TEAM_INVALID_WRITE_SCOPE: '..' cannot contain '..' segments"},
      // set_dependencies: root only; the new list must validate.
      {A::SetDependencies, &kRoot, S::Pending, false, false, {}, "", S::Pending},
      {A::SetDependencies, &kOwner, S::InProgress, true, true, {}, denied + "only root can set dependencies"},
      {A::SetDependencies,
       &kRoot,
       S::Pending,
       false,
       true,
       {.blocked_by = Strings{"task-2"}},
       "TEAM_TASK_DEPENDENCY_CYCLE: task 'task-2' cannot block itself"},
      // complete: state, then blockers, then owner or root; the owner stays.
      {A::Complete, &kOwner, S::InProgress, true, true, {}, "", S::Completed, "worker"},
      {A::Complete, &kRoot, S::Pending, false, true, {}, "", S::Completed},
      {A::Complete, &kOther, S::InProgress, true, true, {}, denied + "only owner or root can complete"},
      {A::Complete,
       &kOther,
       S::InProgress,
       true,
       false,
       {},
       "TEAM_TASK_BLOCKED: task 'task-2' cannot complete while blockers are incomplete"},
      {A::Complete, &kOther, S::Completed, true, false, {}, state + "'task-2' already completed"},
      // reopen: state, then root; the owner goes.
      {A::Reopen, &kRoot, S::Completed, true, true, {}, "", S::Pending},
      {A::Reopen, &kOwner, S::Completed, true, true, {}, denied + "only root can reopen completed tasks"},
      {A::Reopen, &kOwner, S::InProgress, true, true, {}, state + "only completed tasks can be reopened"},
      // reassign: root, then state.
      {A::Reassign, &kRoot, S::InProgress, true, true, {}, "", S::Pending},
      {A::Reassign, &kRoot, S::Pending, false, true, {.owner_id = "sub-3", .owner_name = "x"}, "", S::Pending, "x"},
      {A::Reassign,
       &kRoot,
       S::InProgress,
       true,
       true,
       {.owner_id = "sub-3", .owner_name = "x"},
       "",
       S::InProgress,
       "x"},
      {A::Reassign, &kRoot, S::Completed, true, true, {}, state + "cannot reassign completed task"},
      {A::Reassign, &kOwner, S::Completed, true, true, {}, denied + "only root can reassign tasks"},
      // delete: root; the owner goes.
      {A::Delete, &kRoot, S::InProgress, true, true, {}, "", S::Deleted},
      {A::Delete, &kRoot, S::Completed, false, true, {}, "", S::Deleted},
      {A::Delete, &kOwner, S::InProgress, true, true, {}, denied + "only root can delete tasks"},
  };
  for (const ActionCase& c : cases) {
    const std::string label = fmt::format("{} by {} on {}", kTeamTaskActionNames[static_cast<int>(c.action)],
                                          c.who->agent_path, wire_name(c.status));
    // Both the remembered boards and the files must go. If either stayed, the next two creates
    // would not be task-1 and task-2, the ids that the rows and the dependency rely on.
    store.boards.clear();
    fs::remove_all(dir.path() / "teams");
    create("blocker");
    create("target", {"task-1"});
    // The state is written straight into the board, as the actions could not reach some of these
    // mixes, such as a completed task whose blocker is still open.
    stored("task-1").status = c.blocker_done ? S::Completed : S::Pending;
    TeamTaskSnapshot& target = stored("task-2");
    target.status = c.status;
    if (c.owned) {
      target.owner_id = kOwner.session_id;
      target.owner_name = kOwner.agent_path;
    }
    // Saves the prepared state, so that the text kept next is exactly what a refused action has to
    // leave behind.
    EXPECT_TRUE(persist_team(store, board()));
    const std::string before = file_text();

    TeamTaskUpdate u = c.extra;
    u.task_id = "task-2";
    // Still 1, since the direct changes above did not raise it. A wrong number here would be
    // refused as stale before the rule under test was reached.
    u.expected_revision = 1;
    u.action = c.action;
    now = kNow + 5;
    auto got = update(*c.who, u);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error(), c.error) << label;
      EXPECT_EQ(file_text(), before) << label;
      // The task in memory is checked as well as the file: a refusal that changed the board
      // without saving it would otherwise pass unseen.
      EXPECT_EQ(stored("task-2").revision, 1u) << label;
      continue;
    }
    ASSERT_TRUE(got) << label << ": " << got.error();
    EXPECT_EQ(got->task.revision, 2u) << label;
    EXPECT_EQ(got->task.updated_at_ms, static_cast<std::uint64_t>(kNow + 5)) << label;
    EXPECT_EQ(got->task.status, c.after) << label;
    // The view shows the owner's name when there is one. An empty expectation means the action let
    // the owner go, as release, reopen, delete and a reassign without a new owner do.
    EXPECT_EQ(got->task.owner, c.owner_after) << label;
    EXPECT_NE(file_text(), before) << label;
    if (c.action == A::Edit && c.extra.subject) {
      EXPECT_EQ(got->task.subject, "New");
    }
    if (c.action == A::Edit && c.extra.write_scopes) {
      EXPECT_EQ(got->task.write_scopes, Strings{"lib"});
    }
    // An update without a blocker list clears the blockers; here task-2 goes from waiting for
    // task-1 to waiting for nothing.
    if (c.action == A::SetDependencies) {
      EXPECT_EQ(got->task.blocked_by, Strings{});
    }
    if (c.action == A::Claim) {
      EXPECT_EQ(got->task.owner_id, c.who->session_id);
    }
    now = kNow;
  }
}

TEST_F(TeamTasks, StaleDeletedAndUnknownTasks) {
  create("a");
  auto edited = update(kRoot, {.task_id = "task-1", .expected_revision = 1, .action = A::Edit});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->task.revision, 2u);  // an edit without fields still counts
  const std::string before = file_text();
  // The stale text gives both numbers: the edit above moved the task from 1 to 2, so a claim made
  // with 1 comes too late.
  const std::pair<TeamTaskUpdate, std::string> cases[] = {
      {{.task_id = "task-1", .expected_revision = 1, .action = A::Claim},
       "TEAM_TASK_STALE_REVISION: expected revision 1, current revision is 2; call team_task_get first"},
      {{.task_id = "task-9", .expected_revision = 1, .action = A::Claim}, "TEAM_TASK_NOT_FOUND: 'task-9'"},
  };
  for (const auto& [u, text] : cases) EXPECT_EQ(update(kOther, u).error(), text);
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(handle_team_task_get(store, "chat-1", "task-9").error(), "TEAM_TASK_NOT_FOUND: 'task-9'");

  ASSERT_TRUE(update(kRoot, {.task_id = "task-1", .expected_revision = 2, .action = A::Delete}));
  // The edit and the delete took the revision from 1 to 3, so 3 is current and the refusal is due
  // to the deletion, not to a stale number.
  for (A action : {A::Claim, A::Edit, A::Reopen, A::Delete})
    EXPECT_EQ(update(kRoot, {.task_id = "task-1", .expected_revision = 3, .action = action}).error(),
              "TEAM_TASK_DELETED: 'task-1' is deleted");
}

TEST_F(TeamTasks, DeletingABlockerNeedsItsDependentsClearedFirst) {
  create("blocker");
  create("dependent", {"task-1"});
  // The refusal leaves task-1 at revision 1, and clearing the blockers changes just task-2, so the
  // second attempt can expect 1 again.
  auto refused = update(kRoot, {.task_id = "task-1", .expected_revision = 1, .action = A::Delete});
  EXPECT_EQ(refused.error(), "TEAM_TASK_DEPENDENCY_MISSING: blocker 'task-1' for 'task-2' is missing or deleted");
  ASSERT_TRUE(update(kRoot, {.task_id = "task-2", .expected_revision = 1, .action = A::SetDependencies}));
  auto deleted = update(kRoot, {.task_id = "task-1", .expected_revision = 1, .action = A::Delete});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->team.tasks.size(), 1u);
  EXPECT_EQ(deleted->team.tasks[0].id, "task-2");

  // The deleted task stays on the board and can still be read by its id, while the list and the
  // team view leave it out.
  auto got = handle_team_task_get(store, "chat-1", "task-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, S::Deleted);
  EXPECT_EQ(team_task_view_to_json(*got)["status"], "deleted");
  EXPECT_EQ(handle_team_task_list(store, "chat-1", {}).tasks.size(), 1u);
  EXPECT_EQ(get_team_view(store, "chat-1").tasks.size(), 1u);
  EXPECT_NE(file_text().find("\"status\": \"deleted\""), std::string::npos);  // ids are never reused
  // The third create gives task-3 although one live task is left, because the deleted one keeps
  // its number.
  EXPECT_EQ(create("next").task.id, "task-3");
}

TEST_F(TeamTasks, RacingClaimsHaveOneWinner) {
  // All eight threads ask for the same step from revision 1. The first to get through raises it to
  // 2, and from then on the others no longer match.
  create("contended");
  std::atomic<int> wins = 0;
  std::vector<std::string> refusals;
  std::mutex refusals_mutex;
  {
    // The jthreads join when the vector goes out of scope at the closing brace, so the counts
    // below are read after every claim has finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        // The thread has its own copy of i, since the loop's variable moves on while the threads
        // run.
        TeamCaller who{fmt::format("sub-{}", i), fmt::format("agent-{}", i), false};
        auto got = update(who, {.task_id = "task-1", .expected_revision = 1, .action = A::Claim});
        if (got) ++wins;
        else {
          std::lock_guard lock(refusals_mutex);
          refusals.push_back(got.error());
        }
      });
  }
  EXPECT_EQ(wins, 1);
  ASSERT_EQ(refusals.size(), 7u);
  // The losers hear of the stale revision and not that the task is in progress, so the revision is
  // compared before the claim's own rules.
  for (const std::string& text : refusals)
    EXPECT_EQ(text, "TEAM_TASK_STALE_REVISION: expected revision 1, current revision is 2; call team_task_get first");
  // Reads back what reached the disk: a whole, parseable board with one claim counted, not a
  // mixture of several saves.
  auto reread = parse_team_file(file_text());
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(reread->tasks.at(0).revision, 2u);
  EXPECT_EQ(reread->tasks.at(0).status, S::InProgress);
}

TEST_F(TeamTasks, ListFiltersAndPages) {
  for (int i = 0; i < 5; ++i) create(fmt::format("t{}", i + 1));
  // After these four steps task-1 is in progress and task-2 pending, both owned by sub-1; task-3
  // is completed and task-4 pending, both without an owner; task-5 is deleted.
  ASSERT_TRUE(update(kOwner, {.task_id = "task-1", .expected_revision = 1, .action = A::Claim}));
  ASSERT_TRUE(update(kRoot, {.task_id = "task-2",
                             .expected_revision = 1,
                             .action = A::Reassign,
                             .owner_id = "sub-1",
                             .owner_name = "worker"}));
  ASSERT_TRUE(update(kRoot, {.task_id = "task-3", .expected_revision = 1, .action = A::Complete}));
  ASSERT_TRUE(update(kRoot, {.task_id = "task-5", .expected_revision = 1, .action = A::Delete}));
  auto ids = [&](TeamListRequest r) {
    Strings out;
    for (const auto& t : handle_team_task_list(store, "chat-1", r).tasks) out.push_back(t.id);
    return out;
  };
  // 'Pending' is not a known status word and parses to nothing, which filters nothing. unowned =
  // false asks for the owned tasks, unlike leaving it unset. A limit of 0 is raised to 1, and a
  // cursor is the number of tasks to skip: 3 with limit 2 leaves just task-4.
  const std::pair<TeamListRequest, Strings> cases[] = {
      {{}, {"task-1", "task-2", "task-3", "task-4"}},
      {{.filter = {.status = S::Pending}}, {"task-2", "task-4"}},
      {{.filter = {.status = parse_team_task_status("Pending")}}, {"task-1", "task-2", "task-3", "task-4"}},
      {{.filter = {.owner_id = "sub-1"}}, {"task-1", "task-2"}},
      {{.filter = {.owner_id = "worker"}}, {}},  // the name is not consulted
      {{.filter = {.unowned = true}}, {"task-3", "task-4"}},
      {{.filter = {.unowned = false}}, {"task-1", "task-2"}},
      {{.filter = {.ready = true}}, {"task-2", "task-4"}},
      {{.filter = {.status = S::Pending, .unowned = true}}, {"task-4"}},
      {{.limit = 0}, {"task-1"}},
      {{.cursor = 3, .limit = 2}, {"task-4"}},
      {{.cursor = 9}, {}},
  };
  for (const auto& [request, want] : cases) EXPECT_EQ(ids(request), want);

  // Four tasks are live. The first page takes three and points to 3; the second takes the one left
  // and ends at 4 with nothing more to come.
  TeamTaskPage first = handle_team_task_list(store, "chat-1", {.limit = 3});
  EXPECT_TRUE(first.has_more);
  EXPECT_EQ(first.next_cursor, 3u);
  TeamTaskPage rest = handle_team_task_list(store, "chat-1", {.cursor = 3, .limit = 3});
  EXPECT_FALSE(rest.has_more);
  EXPECT_EQ(rest.next_cursor, 4u);
  TeamTaskPage past = handle_team_task_list(store, "chat-1", {.cursor = 9});
  EXPECT_TRUE(past.tasks.empty());
  EXPECT_FALSE(past.has_more);

  for (int i = 0; i < 120; ++i) create("more");
  // 4 + 120 tasks are live, so a limit of 500 would return 124 if it were not cut to 100.
  EXPECT_EQ(handle_team_task_list(store, "chat-1", {.limit = 500}).tasks.size(), 100u);

  const std::pair<std::string_view, std::optional<S>> names[] = {
      {"pending", S::Pending},   {"in_progress", S::InProgress}, {"completed", S::Completed},
      {"deleted", std::nullopt}, {"Pending", std::nullopt},      {"", std::nullopt}};
  for (const auto& [text, want] : names) EXPECT_EQ(parse_team_task_status(text), want) << text;
}

TEST_F(TeamTasks, SwitchKeepsTheTasksAndToolViewsAreByteSorted) {
  create("a");
  EXPECT_FALSE(set_team_enabled(store, "chat-1", false)->enabled);
  TeamView on = set_team_enabled(store, "chat-1", true).value();
  ASSERT_EQ(on.tasks.size(), 1u);
  json value = team_state_to_json(on);
  // The keys come in byte order here, where the page's commands put teamId first. Capitals sort
  // before small letters, so writeScopeWarnings stands ahead of writeScopes.
  EXPECT_EQ(dump_json(value),
            R"({"enabled":true,"nextTaskNumber":2,"tasks":[{"blockedBy":[],"createdAtMs":1700000000000,)"
            R"("description":"details","id":"task-1","ready":true,"revision":1,"status":"pending","subject":"a",)"
            R"("updatedAtMs":1700000000000,"writeScopeWarnings":[],"writeScopes":[]}],"teamId":"chat-1"})");
}

}  // namespace
}  // namespace torvanel::harness
