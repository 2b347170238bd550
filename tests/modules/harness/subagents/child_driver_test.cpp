// Child runs driven to their end through start_child_run with a stub turn that edits files in
// its lane: the record, the parent's notice and the stream part of each end; the merge-back
// order across children (spies around the real git operations); the write lane and the lane
// lock; and a run that unwinds mid-turn.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "core/clock.hpp"
#include "core/process.hpp"
#include "modules/harness/subagents/child_driver.hpp"
#include "support/fake_program.hpp"
#include "support/real_git.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kMarch7 = 1772874301042;  // 2026-03-07T09:05:01.042Z
// The same instant as text, as the records' completed_at and updated_at spell it; message ids
// carry the number.
constexpr std::string_view kMarch7Text = "2026-03-07T09:05:01.042Z";

// Creates missing folders first. Binary mode keeps the bytes as given, and the temporary stream
// closes at the end of its statement, so the file is complete when this returns.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_or_empty(const fs::path& path) { return fs::exists(path) ? testing::read_text(path) : ""; }

// A one-shot gate a stub turn waits on.
struct Gate {
  // Once open, the gate stays open: a wait that comes after the release returns at once, so
  // neither side has to arrive first.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // The condition is checked again on each wake-up, so a spurious one doesn't let the turn
    // through.
    cv.wait(lock, [&] { return open; });
  }
};

// The order of the members matters: parent is initialised by parent_turn(), which uses harness,
// repo and state, and its sink writes to mutex and parts. Those must come before it, and git
// before repo, whose initialiser already runs git.
struct DriverFixture : ::testing::Test {
  testing::GitHome git;
  fs::path harness = git.home().home() / "harness";
  fs::path repo = make_repo(git.home().home() / "repo");
  HarnessState state;
  // Guards parts and events, which the threads of the runs append to while the test reads them.
  std::mutex mutex;
  std::vector<json> parts;
  std::vector<std::string> events;
  TurnLoopInput parent = parent_turn();
  ScopedTestClock clock{[] { return kMarch7; }};

  static fs::path make_repo(const fs::path& where) {
    // Three lines, so two edits of the middle line collide, while a line added at the end is a
    // plain change.
    write_text(where / "a.txt", "one\ntwo\nthree\n");
    testing::real_git(where, {"init", "-q"});
    testing::real_git(where, {"add", "-A"});
    testing::real_git(where, {"commit", "-qm", "base"});
    // Returns the path with links resolved, so comparing it with a lane's folder or reaching it
    // through another link starts from one spelling.
    return fs::canonical(where);
  }

  TurnLoopInput parent_turn() {
    state.subagents->harness_dir = harness;
    TurnLoopInput in;
    in.session_id = in.agent_id = "chat-1";
    in.workspace_root = repo.string();
    // The tests read the outcome through the fixture's own state after a run, so this assignment
    // must leave both sharing the same subagents object.
    in.state = state;
    in.sink = TurnSink([this](const json& part) {
      std::lock_guard lock(mutex);
      // Start parts are dropped, so the last entry after a finished run is its end part. A part
      // without a phase is kept.
      if (part.value("phase", "") != "started") parts.push_back(part);
    });
    return in;
  }

  void log(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so a test can go through it while a run is still logging.
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return events;
  }

  // The real git operations, each logged with its lane's name.
  ChildLaneOps spies() {
    // Each operation is logged before it is carried out. A "lock" entry therefore means that the
    // lock was asked for, not that it was obtained, which the test with a foreign lock holder
    // relies on.
    ChildLaneOps ops;
    ops.merge = [this](const LaneWorktree& lane) {
      log("merge " + lane.lane);
      return merge_lane_back(lane);
    };
    ops.remove = [this](LaneWorktree lane) {
      // The name has to be logged before the lane is moved into the removal.
      log("remove " + lane.lane);
      remove_lane_worktree(std::move(lane));
    };
    ops.lock = [this](const fs::path& folder) {
      log("lock");
      return acquire_lane_lock(folder);
    };
    return ops;
  }

  // Without a name the request leaves requested_name unset, and the choice is up to
  // spawn_subagent. All children spawned here belong to the root session chat-1.
  ChildSessionRecord spawn(const std::string& role, const std::string& name = "") {
    SpawnRequest s;
    s.parent_session_id = s.root_session_id = "chat-1";
    s.parent_path = "root";
    s.role = role;
    if (!name.empty()) s.requested_name = name;
    s.objective = "Fix the bug";
    auto record = spawn_subagent(*state.subagents, s);
    EXPECT_TRUE(record) << record.error();
    return *record;
  }

  // Returns while the run is still going, so a test can have two runs at once. Without ops of its
  // own a run gets the logging spies.
  ChildRunHandle start(const ChildSessionRecord& record, ChildTurnRunner turn, bool notify = true,
                       std::optional<ChildLaneOps> ops = std::nullopt) {
    StartChildRunRequest r;
    r.spec = {.child_id = record.id,
              .name = record.name,
              .path = record.path,
              .role = record.role,
              .objective = record.objective,
              .notify_parent = notify};
    // The slot is taken up front and handed over with the request; from then on giving it back is
    // the run's job, which the tests check through the active count.
    r.slot = *acquire_subagent_slot(state.subagents);
    r.body = model_lane_run_body(std::move(turn), ops ? *ops : spies());
    auto handle = start_child_run(parent, std::move(r));
    EXPECT_TRUE(handle);
    return *handle;
  }

  ChildRunResult run(const ChildSessionRecord& record, ChildTurnRunner turn, bool notify = true) {
    // get() waits for the end, so a turn passed to run() may capture the test's locals by
    // reference.
    return start(record, std::move(turn), notify).get();
  }

  // Gives a copy, so later changes to the shared state don't show in it. The record must still
  // exist.
  ChildSessionRecord record_of(const std::string& id) { return *get_child_record(*state.subagents, id); }
  std::vector<InboxMessage> parent_inbox() { return drain_agent_inbox(*state.subagents, "chat-1"); }
  json last_part() {
    std::lock_guard lock(mutex);
    // Null when no part was kept, which is how a test sees that a run never reported an end.
    return parts.empty() ? json() : parts.back();
  }
  // The part with the child's id put in a fixed place, for the golden file.
  json normalized_part(const std::string& child_id) {
    json part = last_part();
    // Only a value equal to the expected id is replaced. A part that carries a wrong id keeps it
    // and so fails against the golden file.
    for (const char* key : {"subagentId", "childSessionId"})
      if (part.value(key, "") == child_id) part[key] = "<child>";
    return part;
  }
  // Looks at the file on disk, not at memory. A file that can't be parsed and a record that isn't
  // there give words of their own, so a failed comparison says which it was.
  std::string stored_status(const std::string& id) {
    auto file = parse_child_records_file(read_or_empty(child_records_path(harness, "chat-1")));
    if (!file) return "unreadable";
    for (const auto& record : *file)
      if (record.id == id) return std::string(wire_name(record.status));
    return "missing";
  }
};

// A stub turn: writes `files` into its workspace (the lane), then ends as told.
ChildTurnRunner turn_that(std::vector<std::pair<std::string, std::string>> files, Result<TurnOutcome> end) {
  return [files = std::move(files), end = std::move(end)](TurnLoopInput in) -> Result<TurnOutcome> {
    // The workspace root is only touched when there are files to write, so an empty list also
    // suits a child that has no workspace.
    for (const auto& [name, text] : files) write_text(fs::path(*in.workspace_root) / name, text);
    return end;
  };
}

// The counts have fixed defaults, so an end part that carries them is the same on every run.
TurnOutcome ended(std::string text, bool cancelled = false, std::uint32_t iterations = 3, std::uint32_t calls = 5) {
  return {.text = std::move(text), .iterations = iterations, .tool_calls = calls, .cancelled = cancelled};
}

TEST_F(DriverFixture, CompletedRunsMergeTheirLaneAndReport) {
  const auto child = spawn("executor", "fixer");
  auto result = run(child, turn_that({{"a.txt", "one\nfixed\nthree\n"}}, ended("Fixed it.")));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(testing::read_text(repo / "a.txt"), "one\nfixed\nthree\n");
  // In git's short status the blank first column means nothing is staged and the M in the second
  // means modified: the lane's change arrives as an uncommitted edit.
  EXPECT_EQ(testing::real_git(repo, {"status", "--porcelain"}), " M a.txt\n");
  // The lock comes before the merge, and the lane is removed only once its work is in the
  // workspace.
  EXPECT_EQ(logged(), (std::vector<std::string>{"lock", "merge " + child.id, "remove " + child.id}));
  EXPECT_EQ(testing::real_git(repo, {"worktree", "list"}).find("lanes"), std::string::npos);

  const auto record = record_of(child.id);
  EXPECT_EQ(record.status, ChildSessionStatus::Completed);
  EXPECT_EQ(record.summary, "Fixed it.");
  EXPECT_EQ(record.failure, std::nullopt);
  EXPECT_EQ(record.completed_at, std::string(kMarch7Text));
  EXPECT_EQ(record.updated_at, std::string(kMarch7Text));
  EXPECT_EQ(stored_status(child.id), "completed");
  const auto inbox = parent_inbox();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].text, "Subagent \"fixer\" completed.\nSummary:\nFixed it.");
  EXPECT_EQ(inbox[0].kind, InboxMessageKind::CompletionNotice);
  EXPECT_EQ(inbox[0].from_session_id, child.id);
  EXPECT_EQ(inbox[0].from_label, "fixer");
  // The prefix is the clock's time in milliseconds. What follows the dash isn't fixed, so only the
  // start is compared.
  EXPECT_TRUE(inbox[0].id.starts_with("msg-1772874301042-")) << inbox[0].id;
  EXPECT_EQ(normalized_part(child.id),
            json::parse(testing::read_text(fs::path(TORVANEL_SOURCE_DIR "/tests/modules/harness/subagents") /
                                           "end_parts.golden.json"))["completed"]);
  // The slot must be back by the time get() returns, or finished runs would use up the places for
  // new ones.
  EXPECT_EQ(state.subagents->active, 0u);
}

TEST_F(DriverFixture, EndsOfARun) {
  struct Case {
    std::string name;
    Result<TurnOutcome> end;
    bool messaged_parent = false;
    ChildSessionStatus status;
    std::optional<std::string> summary, failure;
    std::string notice, phase;
  };
  // The stock summary stands in only for blank text; other text is stored as it is, with its
  // spaces and line breaks. A failure leaves the summary from before, "earlier", while a cancelled
  // run overwrites it, here with an empty one.
  const std::vector<Case> cases = {
      {"blank text", ended("  "), false, ChildSessionStatus::Completed, "Completed without final text.", std::nullopt,
       "Subagent \"{}\" completed.\nSummary:\nCompleted without final text.", "completed"},
      {"untrimmed", ended(" done \n"), false, ChildSessionStatus::Completed, " done \n", std::nullopt,
       "Subagent \"{}\" completed.\nSummary:\n done \n", "completed"},
      {"messaged", ended("report"), true, ChildSessionStatus::Completed, "report", std::nullopt,
       "Subagent \"{}\" finished cleanly (it already messaged you its report).", "completed"},
      {"failed", fail(std::string("model unreachable")), false, ChildSessionStatus::Error, "earlier",
       "model unreachable", "Subagent \"{}\" failed: model unreachable", "failed"},
      {"cancelled", ended("", true), false, ChildSessionStatus::Cancelled, "", "Cancelled",
       "Subagent \"{}\" was interrupted/cancelled.", "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A read-only child: no lane, so only the end itself is under test here.
    const auto child = spawn("reviewer");
    {
      // The pointer leads into the shared map, so it is used under the lock. The block ends before
      // the run starts, so the lock isn't held while the run works on the same state.
      std::lock_guard lock(state.subagents->mutex);
      find_child_record(*state.subagents, child.id)->summary = "earlier";
    }
    ChildTurnRunner turn = [&](TurnLoopInput in) {
      if (c.messaged_parent) {
        // Sent in the child's own name while its turn runs. This is what shortens the later
        // notice, as the parent has the report already.
        EXPECT_TRUE(handle_send_message(*state.subagents, in.session_id, "chat-1", "my report"));
      }
      return c.end;
    };
    (void)run(child, turn);
    const auto record = record_of(child.id);
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.summary, c.summary);
    EXPECT_EQ(record.failure, c.failure);
    auto inbox = parent_inbox();
    ASSERT_FALSE(inbox.empty());
    std::string notice = c.notice;
    // The path isn't known until the child is spawned, so each expected notice has a placeholder
    // that is filled in here.
    notice.replace(notice.find("{}"), 2, child.path);
    // The notice is the last message: in the "messaged" case the child's own report comes before
    // it.
    EXPECT_EQ(inbox.back().text, notice);
    EXPECT_EQ(last_part()["phase"], c.phase);
  }
  EXPECT_TRUE(logged().empty());  // no lane: no git operation, no lock
}

TEST_F(DriverFixture, ACancelledOrFailedTurnThrowsItsLaneAway) {
  // The first pass cancels the turn, the second fails it. Both write the same edit first, so there
  // is something to throw away.
  for (const bool cancelled : {true, false}) {
    const auto child = spawn("executor");
    const Result<TurnOutcome> end = cancelled ? Result<TurnOutcome>(ended("half way", true, 2, 1))
                                              : Result<TurnOutcome>(fail(std::string("model unreachable")));
    fs::path lane;
    ChildTurnRunner turn = [&](TurnLoopInput in) {
      lane = *in.workspace_root;
      return turn_that({{"a.txt", "lane edit\n"}}, end)(std::move(in));
    };
    auto result = run(child, turn);
    // A cancelled run still returns an outcome, while a failed one returns an error.
    EXPECT_EQ(result.has_value(), cancelled);
    // The turn was given a folder of its own, so the missing folder checked next is the lane and
    // not the repository.
    EXPECT_NE(lane, repo);
    EXPECT_FALSE(fs::exists(lane));
    EXPECT_EQ(testing::read_text(repo / "a.txt"), "one\ntwo\nthree\n");
    EXPECT_EQ(logged().back(), "remove " + child.id);
    EXPECT_EQ(normalized_part(child.id),
              json::parse(testing::read_text(fs::path(TORVANEL_SOURCE_DIR "/tests/modules/harness/subagents") /
                                             "end_parts.golden.json"))[cancelled ? "cancelled" : "failed"]);
  }
  for (const auto& event : logged()) EXPECT_FALSE(event.starts_with("merge")) << event;
}

TEST_F(DriverFixture, AMergeConflictFailsTheRunAndKeepsLaneAndPatch) {
  const auto child = spawn("executor", "fixer");
  // The workspace's middle line goes from "two" to "parent" without a commit, and the turn then
  // writes "lane" on that same line. Neither edit contains the other, so they can't be merged.
  write_text(repo / "a.txt", "one\nparent\nthree\n");
  fs::path lane;
  ChildTurnRunner turn = [&](TurnLoopInput in) {
    lane = *in.workspace_root;
    return turn_that({{"a.txt", "one\nlane\nthree\n"}}, ended("done"))(std::move(in));
  };
  auto result = run(child, turn);
  // The turn itself ended well; the error comes from the merge after it and becomes the result of
  // the whole run.
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Lane " + child.id + " changed ")) << result.error();
  // The lane stays on disk beside the patch, so the child's work can still be merged by hand.
  EXPECT_TRUE(fs::exists(lane / "a.txt"));
  EXPECT_TRUE(fs::exists(repo / ".torvanel" / "conflicts" / (child.id + ".patch")));
  // The parent's edit is left exactly as it was, with no half-merged text or conflict marks.
  EXPECT_EQ(testing::read_text(repo / "a.txt"), "one\nparent\nthree\n");

  const auto record = record_of(child.id);
  EXPECT_EQ(record.status, ChildSessionStatus::Error);
  EXPECT_EQ(record.failure, result.error());
  EXPECT_EQ(parent_inbox().back().text, "Subagent \"fixer\" failed: " + result.error());
  const json part = last_part();
  EXPECT_EQ(part["phase"], "failed");
  // The result, the record, the notice and the part all carry the same error text.
  EXPECT_EQ(part["error"], result.error());
  EXPECT_FALSE(part.contains("summary"));
  // There is no "remove" entry: after a failed merge the removal isn't even tried.
  EXPECT_EQ(logged(), (std::vector<std::string>{"lock", "merge " + child.id}));
}

TEST_F(DriverFixture, HistoryNotifyAndMissingRecords) {
  // A history of 170 keeps its last 160.
  std::vector<ChatMessage> history;
  // The messages are m0 to m169. Dropping the oldest 10 leaves m10 to m169, which is 160, so the
  // first one kept is m10.
  for (int i = 0; i < 170; ++i) history.push_back({.role = "user", .content = "m" + std::to_string(i)});
  const auto talkative = spawn("reviewer");
  TurnOutcome long_end = ended("ok");
  long_end.messages = history;
  (void)run(talkative, turn_that({}, long_end), /*notify=*/false);
  const auto record = record_of(talkative.id);
  ASSERT_TRUE(record.history);
  ASSERT_EQ(record.history->size(), 160u);
  EXPECT_EQ(record.history->front().content, "m10");
  // Without notify: written, nothing posted, the part still sent.
  EXPECT_EQ(stored_status(talkative.id), "completed");
  EXPECT_TRUE(parent_inbox().empty());
  EXPECT_EQ(last_part()["phase"], "completed");

  // A child whose record went away: the part is sent all the same, nothing else happens.
  const auto gone = spawn("reviewer");
  ChildTurnRunner forget = [&](TurnLoopInput) -> Result<TurnOutcome> {
    // The record is erased during the turn, under the lock, so it is already gone when the run
    // comes to its end.
    std::lock_guard lock(state.subagents->mutex);
    state.subagents->children.erase(gone.id);
    return ended("done");
  };
  (void)run(gone, forget);
  // The id can't come from the erased record; the run still has it in the spec it was started
  // with.
  EXPECT_EQ(last_part()["subagentId"], gone.id);
  EXPECT_TRUE(parent_inbox().empty());
}

TEST_F(DriverFixture, ANoticeToAnUnknownParentMakesARootEntry) {
  {
    // The child is put straight into the map, without a spawn, so its parent chat-unknown has no
    // agent entry yet.
    std::lock_guard lock(state.subagents->mutex);
    ChildSessionRecord orphan;
    orphan.id = "sub-orphan";
    orphan.parent_session_id = orphan.root_session_id = "chat-unknown";
    orphan.path = "orphan";
    state.subagents->children.emplace(orphan.id, orphan);
  }
  complete_child_run(*state.subagents, "sub-orphan", ChildRunEnd::Completed, "done", std::nullopt, std::nullopt, true);
  // Held to the end of the test, because the entry found next is an iterator into the shared map.
  std::lock_guard lock(state.subagents->mutex);
  const auto entry = state.subagents->agents.find("chat-unknown");
  ASSERT_NE(entry, state.subagents->agents.end());
  EXPECT_EQ(entry->second.path, "root");
  EXPECT_EQ(entry->second.root_session_id, "chat-unknown");
  ASSERT_EQ(entry->second.inbox.size(), 1u);
  EXPECT_EQ(entry->second.inbox[0].text, "Subagent \"orphan\" completed.\nSummary:\ndone");
  // The new entry's counter starts from zero and goes up with the notice, so one message means 1.
  EXPECT_EQ(entry->second.inbox_counter, 1u);
}

// The second turn ends only after the first child has merged, and the first then lingers in its
// merge step. The second thus wants to merge while the first still holds the write lane.
TEST_F(DriverFixture, ChildrenOfOneWorkspaceMergeOneAtATime) {
  const auto a = spawn("executor", "first");
  const auto b = spawn("executor", "second");
  Gate a_merging;
  ChildLaneOps ops = spies();
  // The spy is copied into the capture before ops.merge is replaced. A capture by reference would
  // make the new function call itself without end.
  ops.merge = [&, real = ops.merge](const LaneWorktree& lane) {
    auto merged = real(lane);
    if (lane.lane == a.id) {
      a_merging.release();
      std::this_thread::sleep_for(200ms);  // B has asked for the write lane by now
    }
    return merged;
  };
  auto first = start(a, turn_that({{"a.txt", "one\ntwo\nthree\nfrom a\n"}}, ended("a")), true, ops);
  ChildTurnRunner second_turn = [&](TurnLoopInput in) {
    // Written before the wait, so the lane has its change ready and only the write lane can hold
    // the merge back.
    write_text(fs::path(*in.workspace_root) / "b.txt", "from b\n");
    a_merging.wait();
    return Result<TurnOutcome>(ended("b"));
  };
  auto second = start(b, second_turn, true, ops);
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  // The second "lock" comes after the first child's "remove": the write lane covers lock, merge
  // and removal, and the next child doesn't ask for the lane lock before it has the write lane.
  EXPECT_EQ(logged(), (std::vector<std::string>{"lock", "merge " + a.id, "remove " + a.id, "lock", "merge " + b.id,
                                                "remove " + b.id}));
  // Both changes are in the workspace: a.txt as an unstaged edit, b.txt as a new untracked file.
  EXPECT_EQ(testing::real_git(repo, {"status", "--porcelain"}), " M a.txt\n?? b.txt\n");
}

TEST_F(DriverFixture, AWriterWithoutALaneHoldsTheWriteLaneForItsWholeRun) {
  // A plain folder: the writer works in it directly; a lane child of the repository merges
  // only after it. Both use one workspace key, spelled differently.
  const fs::path plain = repo.parent_path() / "link-to-repo";
  // The link gives the repository a second path, so the two children name one workspace in two
  // ways.
  fs::create_directory_symlink(repo, plain);
  const auto direct = spawn("executor", "direct");
  const auto laned = spawn("executor", "laned");
  Gate finish_direct;
  std::promise<void> direct_started;
  ChildTurnRunner direct_turn = [&](TurnLoopInput) {
    // Tells the test that the turn has begun, and with it that the write lane is already held.
    direct_started.set_value();
    finish_direct.wait();
    log("direct ends");
    return Result<TurnOutcome>(ended("direct"));
  };
  // The lane-less run: no workspace root to branch from is what makes it lane-less here, so
  // its run is driven by hand with the key of the repository through the link.
  ChildRun run;
  run.turn = parent;
  run.turn.session_id = direct.id;
  run.spec = {.child_id = direct.id, .path = direct.path, .role = "executor"};
  // Both the link and the trailing slash must resolve to the repository's key, or the two children
  // wouldn't wait for each other.
  run.parent_workspace = plain.string() + "/";
  // Writing without a lane is the combination that makes a run hold the write lane from its start,
  // not just for a merge.
  run.write_mode = run.lane_missing = true;
  std::thread driver([&] { (void)drive_child_run(run, direct_turn, spies()); });
  // Without this wait the lane child could be first to take the write lane, and the order checked
  // at the end would be left to chance.
  direct_started.get_future().wait();

  auto lane_run = start(laned, turn_that({{"c.txt", "c\n"}}, ended("laned")));
  // Gives the lane child time to end its turn and reach the write lane. A slow machine could pass
  // the next check too early, so the order of the events is checked again at the end.
  std::this_thread::sleep_for(300ms);
  for (const auto& event : logged()) EXPECT_FALSE(event.starts_with("merge")) << event;
  finish_direct.release();
  // The thread uses the test's locals by reference, so it must be joined before they go away.
  driver.join();
  ASSERT_TRUE(lane_run.get());
  const auto events = logged();
  const auto ends = std::find(events.begin(), events.end(), "direct ends");
  const auto merge = std::find(events.begin(), events.end(), "merge " + laned.id);
  // A missing merge would give events.end(), which lies after "direct ends" and would pass the
  // comparison below, so it has to be ruled out first.
  ASSERT_NE(merge, events.end());
  EXPECT_LT(ends, merge);
}

TEST_F(DriverFixture, AReadOnlyChildRunsNoGit) {
  const auto child = spawn("explorer");
  testing::TempDir bin;
  testing::FakeProgram fake_git(bin, "git");
  testing::ScopedPathPrefix path(bin.path());
  ASSERT_TRUE(run(child, turn_that({}, ended("looked"))));
  EXPECT_EQ(fake_git.run_count(), 0);
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(record_of(child.id).status, ChildSessionStatus::Completed);
}

TEST_F(DriverFixture, ALaneLockHeldByAnotherProcessDelaysTheMerge) {
  const fs::path lock = repo / ".git" / "torvanel-lane.lock";
  const fs::path go = git.home().home() / "go";
  ProcessSpec holder;
  // The lock is a folder, since mkdir fails when it exists and so only one process can get it. In
  // the script $0 is the lock and $1 the go file: it takes the lock, polls until the go file
  // appears, then removes the lock.
  holder.argv = {"/bin/sh", "-c", "mkdir \"$0\" && while [ ! -e \"$1\" ]; do sleep 0.02; done; rm -rf \"$0\"",
                 lock.string(), go.string()};
  // Ends the script even if the test stops before it writes the go file.
  holder.timeout = 30s;
  std::future<Result<ProcessOutput>> held = std::async(std::launch::async, [&] { return run_process(holder); });
  // Waits up to 500 times 10 ms, about 5 seconds, until the other process really has the lock. A
  // child started earlier might get it first.
  for (int i = 0; i < 500 && !fs::exists(lock); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(lock));

  const auto child = spawn("executor");
  auto handle = start(child, turn_that({{"d.txt", "d\n"}}, ended("done")));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(logged(), std::vector<std::string>{"lock"});  // waiting for the other holder
  write_text(go, "");
  ASSERT_TRUE(held.get());
  ASSERT_TRUE(handle.get());
  EXPECT_EQ(logged(), (std::vector<std::string>{"lock", "merge " + child.id, "remove " + child.id}));
  EXPECT_FALSE(fs::exists(lock));  // ours, removed with the guard
}

TEST_F(DriverFixture, SpellingsOfOneWorkspaceShareOneWriteLane) {
  const fs::path ws = git.home().home() / "ws";
  fs::create_directory(ws);
  fs::create_directory_symlink(ws, git.home().home() / "ws-link");
  const std::string key = write_lane_key(ws.string());
  EXPECT_EQ(write_lane_key(ws.string() + "/"), key);
  EXPECT_EQ(write_lane_key((git.home().home() / "ws-link").string()), key);
  // The path goes through "." and ".." to the parent folder and then back into ws, so it names the
  // same folder.
  EXPECT_EQ(write_lane_key((ws / "." / "..").string() + "/ws"), key);
  // A folder that doesn't exist can't be resolved, so its text is the key, unchanged.
  EXPECT_EQ(write_lane_key("no/such/folder"), "no/such/folder");

  // Taken by the spelling with a slash and then asked for through the link: the lanes themselves
  // must go by the key, not just the function above.
  auto held = acquire_write_lane(*state.write_lanes, ws.string() + "/");
  auto other = std::async(std::launch::async, [&] {
    return acquire_write_lane(*state.write_lanes, (git.home().home() / "ws-link").string());
  });
  // The timeout shows that the second request is still waiting for the first holder.
  EXPECT_EQ(other.wait_for(150ms), std::future_status::timeout);
  // Must come before the test ends: the future from std::async waits for its task when destroyed,
  // and the task waits for this lane.
  held.release();
  EXPECT_EQ(other.wait_for(5s), std::future_status::ready);
}

TEST_F(DriverFixture, ARunThatUnwindsMidTurnGivesBackItsHoldsAndCompletesNothing) {
  parent.workspace_root.reset();  // a lane-less writer: it holds the write lane of "."
  const auto child = spawn("executor");
  ChildTurnRunner turn = [](TurnLoopInput) -> Result<TurnOutcome> { throw std::runtime_error("task dropped"); };
  // The exception doesn't reach the caller of get(); it arrives as a result without a value.
  auto result = run(child, turn);
  ASSERT_FALSE(result);
  EXPECT_EQ(state.subagents->active, 0u);
  // Asks for the lane on another thread, so a lane that was never given back shows up as a timeout
  // here.
  auto lane = std::async(std::launch::async, [&] { return acquire_write_lane(*state.write_lanes, "."); });
  EXPECT_EQ(lane.wait_for(5s), std::future_status::ready);
  // Unwinding releases the slot and the lane but doesn't end the child: its status stays at
  // Running, and neither a notice nor an end part is sent.
  EXPECT_EQ(record_of(child.id).status, ChildSessionStatus::Running);
  EXPECT_TRUE(parent_inbox().empty());
  EXPECT_TRUE(last_part().is_null());
}

}  // namespace
}  // namespace torvanel::harness
