// Background job records: shell jobs on real bash background shells, cancels that stay
// cancelled, the list bounds, the log files and views, and saves from many threads and from
// a process killed in the middle of them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/jobs/jobs_test_support.hpp"
#include "modules/harness/jobs/schedule_store.hpp"
#include "modules/shell/background.hpp"
#include "modules/shell/shell_state.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using jobs_test::read_all;

struct JobFixture : ::testing::Test {
  // Declared first and so destroyed last: the folder outlives the store and the shells that use
  // it.
  testing::TempDir dir;
  JobStore store;
  shell::ShellState shells;
  JobFixture() {
    fs::create_directories(dir.path() / "jobs");
    store.dir = dir.path();
  }
  fs::path file() const { return dir.path() / "jobs.json"; }

  std::uint32_t spawn(const std::string& command) {
    auto record = shell::spawn_background_process(command, std::nullopt, workspace::WorkspaceEnv::local());
    // The function returns a value, so a fatal assertion cannot be used here.
    EXPECT_TRUE(record) << record.error();
    return shell::register_background_shell(shells, *record);
  }
  // Refreshes until the job is no longer active (or 20 s pass).
  JobRecord settle(const std::string& id) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      // A shell's end reaches the job record through this refresh, so it runs before each look at
      // the record. After the deadline the job is returned still active and the caller's status
      // check fails.
      refresh_shell_job_statuses(store, shells);
      auto job = get_job(store, id);
      if (!job || !is_active(job->status) || std::chrono::steady_clock::now() > until) return *job;
      std::this_thread::sleep_for(20ms);
    }
  }
  json file_json() const { return *parse_json_strict(read_all(file())); }
};

TEST_F(JobFixture, ShellJobsFollowTheirBackgroundShells) {
  struct Case {
    std::string command;
    JobStatus status;
    std::optional<std::int32_t> exit_code;
    std::string log;
  };
  // The three ways a shell can end: a nonzero code fails the job, zero succeeds, and death by
  // signal fails it without any exit code. The second command also prints trailing blanks and
  // newlines, which the log drops.
  const Case cases[] = {
      {"echo hi; exit 3", JobStatus::Failed, 3, "hi"},
      {"printf 'ok  \\n\\n'; exit 0", JobStatus::Succeeded, 0, "ok"},
      {"echo gone; kill -9 $$", JobStatus::Failed, std::nullopt, "gone"},
  };
  for (const auto& c : cases) {
    auto handle = spawn(c.command);
    JobRecord job = register_shell_job(store, "s", c.command, std::nullopt, handle);
    EXPECT_EQ(job.status, JobStatus::Running);
    EXPECT_EQ(job.spec.shell_handle, handle);
    JobRecord done = settle(job.id);
    EXPECT_EQ(done.status, c.status) << c.command;
    EXPECT_EQ(done.exit_code, c.exit_code) << c.command;
    ASSERT_TRUE(done.log_path) << c.command;
    EXPECT_EQ(read_all(*done.log_path), c.log) << c.command;
    struct stat st {};
    ASSERT_EQ(::stat(done.log_path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // The file holds what memory holds; a missing code leaves the key out.
    json saved;
    // The file collects the jobs of all cases so far, so the record is looked up by id.
    for (const auto& j : file_json())
      if (j["id"] == job.id) saved = j;
    EXPECT_EQ(saved["status"], std::string(wire_name(c.status)));
    EXPECT_EQ(saved.contains("exitCode"), c.exit_code.has_value()) << saved.dump();
  }
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(JobFixture, CancelKillsTheGroupOnceAndStaysCancelled) {
  // Two sleeps put more than one process in the group. Killing the shell alone would leave one
  // behind.
  auto handle = spawn("sleep 30 & sleep 30");
  JobRecord job = register_shell_job(store, "s", "sleep", std::nullopt, handle);
  pid_t group = 0;
  {
    std::shared_lock lock(shells.background_mutex);
    // The group id is copied while the shell is still registered, and the lock is released at the
    // end of the block, before the cancel.
    group = shells.background.at(handle)->child->pgid();
  }
  EXPECT_TRUE(cancel_job(store, shells, job.id));
  // Signal 0 sends nothing and reports whether the group still has a process. Killed processes
  // count until they are reaped, so this polls for up to ten seconds.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(-group, 0), 0) << "the group still lives";
  EXPECT_EQ(get_job(store, job.id)->status, JobStatus::Cancelled);
  EXPECT_FALSE(cancel_job(store, shells, job.id));
  // Refreshing a cancelled job does not turn it into "failed".
  std::this_thread::sleep_for(50ms);
  refresh_shell_job_statuses(store, shells);
  EXPECT_EQ(get_job(store, job.id)->status, JobStatus::Cancelled);

  // A turn job cancelled while running, whose turn then ends well, stays cancelled.
  JobRecord turn = new_job_record(store, "s", JobKind::Turn, JobSpec{.prompt = "p"});
  EXPECT_TRUE(mark_job_cancelled(store, turn.id));
  const auto cancelled_at = get_job(store, turn.id)->finished_at;
  // A finish that arrives after the cancel must change nothing: the status and finish time stay,
  // and the exit code 0 passed here is not recorded.
  finish_job(store, turn.id, JobStatus::Succeeded, 0, std::nullopt);
  auto after = get_job(store, turn.id);
  EXPECT_EQ(after->status, JobStatus::Cancelled);
  EXPECT_EQ(after->finished_at, cancelled_at);
  EXPECT_FALSE(after->exit_code);

  // Unknown ids.
  EXPECT_FALSE(cancel_job(store, shells, "job-0-0"));
  EXPECT_FALSE(get_job(store, "job-0-0"));
}

TEST_F(JobFixture, PruningKeepsActiveJobsWhileATerminalOneCanGo) {
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(new_job_record(store, "s", JobKind::Turn, {}).id);
  // The one finished job sits in the middle of the list. The 201st record has to push out this
  // one, although ids[0] is older, because the others are still active.
  finish_job(store, ids[117], JobStatus::Succeeded, std::nullopt, std::nullopt);
  new_job_record(store, "s", JobKind::Turn, {});
  EXPECT_EQ(list_jobs(store).size(), 200u);
  EXPECT_FALSE(get_job(store, ids[117]));
  EXPECT_TRUE(get_job(store, ids[0]));
  // All 201 active: the first goes.
  new_job_record(store, "s", JobKind::Turn, {});
  EXPECT_FALSE(get_job(store, ids[0]));
  EXPECT_TRUE(get_job(store, ids[1]));
  EXPECT_EQ(file_json().size(), 200u);
}

TEST_F(JobFixture, IdsCountFromOneAndEqualTimesListByGreaterId) {
  // The fixed clock gives all ten records the same start time, so their ids differ only in the
  // counter.
  ScopedTestClock clock([] { return 5000; });
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(new_job_record(store, "s", JobKind::Verification, {}).id);
  EXPECT_EQ(ids[0], "job-5000-1");
  EXPECT_EQ(ids[9], "job-5000-10");
  auto listed = list_jobs(store);
  // Ids are compared as text, not as numbers: 9 down to 2 come first, then "job-5000-10", and
  // "job-5000-1" last because it is a prefix of the one before.
  EXPECT_EQ(listed.front().id, "job-5000-9");
  EXPECT_EQ(listed[8].id, "job-5000-10");
  EXPECT_EQ(listed.back().id, "job-5000-1");
}

TEST_F(JobFixture, LogsKeepTheLastCharactersAndViewsCutTheirTail) {
  const std::string three = "\xE2\x82\xAC";  // one character, three bytes
  auto repeat = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += three;
    return s;
  };
  JobRecord job = new_job_record(store, "s", JobKind::Turn, {});
  // The limit counts characters: 20,000 of them take 60,000 bytes and are kept whole. Trailing
  // whitespace is removed before counting, otherwise this text would be cut.
  auto path = write_job_log(store, job.id, repeat(20'000) + " \n\t\n");
  ASSERT_TRUE(path);
  EXPECT_EQ(read_all(*path), repeat(20'000));
  // With 20,001 characters the leading "x" goes and "...\n" is put in front. The marker is not
  // counted in the 20,000.
  path = write_job_log(store, job.id, "x" + repeat(20'000));
  EXPECT_EQ(read_all(*path), "...\n" + repeat(20'000));
  // This sets the path on the stored record. The local copy in job keeps none, which the checks
  // below depend on.
  set_job_log_path(store, job.id, *path);

  // The view reads the current record's log, even from an older copy of the record.
  const std::pair<std::size_t, std::string> tails[] = {
      {0, "...\n"},
      {2'000, "...\n" + repeat(2'000)},
      {4'000, "...\n" + repeat(4'000)},
  };
  // The view cuts the file's text again and puts its own marker in front. A limit of 0 leaves the
  // marker alone.
  for (const auto& [limit, tail] : tails) EXPECT_EQ(job_record_to_json(store, job, limit)["log"], tail) << limit;
  write_job_log(store, job.id, "");
  // An empty log has nothing to cut, so it gets no marker even with a limit of 0.
  EXPECT_EQ(job_record_to_json(store, job, 0)["log"], "");
  write_job_log(store, job.id, "\xFF\xFE");  // decoded lossily before it is written
  EXPECT_EQ(job_record_to_json(store, job, 10)["log"], "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Written past the store, so the bytes on disk are not valid UTF-8. The view then leaves the log
  // out, as it does for a file that has been removed.
  std::ofstream(*path, std::ios::binary) << "\xFF";
  EXPECT_FALSE(job_record_to_json(store, job, 10).contains("log"));
  fs::remove(*path);
  json view = job_record_to_json(store, job, 10);
  EXPECT_FALSE(view.contains("log"));
  // The fields are the given copy's; the log was found through the current record.
  EXPECT_FALSE(view.contains("logPath"));
  EXPECT_EQ(job_record_to_json(store, *get_job(store, job.id), 10)["logPath"], *path);
  EXPECT_EQ(view["kind"], "turn");
  EXPECT_EQ(view["spec"], json::object());
}

TEST_F(JobFixture, RecordsWriteTheirKeysInOrderAndLeaveAbsentOnesOut) {
  ScopedTestClock clock([] { return 42; });
  JobRecord job = register_shell_job(store, "s", "ls", "/w", 7);
  finish_job(store, job.id, JobStatus::Failed, -2, "boom");
  // The text is compared whole to pin the key order, the two-space indent and the missing final
  // newline. No log was written, so there is no logPath key, and the negative exit code is stored
  // as given.
  EXPECT_EQ(read_all(file()), R"([
  {
    "id": "job-42-1",
    "sessionId": "s",
    "kind": "shell",
    "spec": {
      "command": "ls",
      "cwd": "/w",
      "shellHandle": 7
    },
    "status": "failed",
    "startedAt": 42,
    "finishedAt": 42,
    "exitCode": -2,
    "error": "boom"
  }
])");
}

TEST(JobStoreWithoutFolder, KeepsEverythingInMemory) {
  testing::TempHome home;
  JobStore store;
  JobRecord job = new_job_record(store, "s", JobKind::Turn, {});
  // Without a folder there is nowhere to put a log, so no path comes back, yet the record itself
  // can still be read.
  EXPECT_FALSE(write_job_log(store, job.id, "x"));
  EXPECT_FALSE(jobs_file_path(store));
  EXPECT_TRUE(get_job(store, job.id));
  EXPECT_FALSE(fs::exists(home.data_home() / "app.torvanel"));
}

TEST(StoreSaves, EightThreadsLeaveFilesHoldingEveryRecord) {
  testing::TempDir dir;
  JobStore jobs;
  ScheduleStore schedules;
  jobs.dir = dir.path();
  schedules.dir = dir.path();
  std::vector<std::thread> threads;
  // Both stores save into one folder from eight threads. Eight times twenty gives the 160 records
  // expected in each file; a save that wrote an older list over a newer one would leave fewer.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        new_job_record(jobs, fmt::format("s{}", t), JobKind::Turn, {});
        ASSERT_TRUE(create_schedule(schedules, ScheduleInput{.prompt = "p"}, 1000));
      }
    });
  for (auto& t : threads) t.join();
  auto job_file = parse_job_file(read_all(dir.path() / "jobs.json"));
  ASSERT_TRUE(job_file) << job_file.error();
  EXPECT_EQ(job_file->size(), 160u);
  auto schedule_file = parse_schedule_file(read_all(dir.path() / "schedules.json"));
  ASSERT_TRUE(schedule_file) << schedule_file.error();
  EXPECT_EQ(schedule_file->size(), 160u);
  // Nothing but the two files (and their lock files) is left behind.
  std::size_t entries = 0;
  // Lock files may remain. A leftover temporary file would be counted and raise the total above
  // two.
  for (const auto& e : fs::directory_iterator(dir.path()))
    entries += e.is_regular_file() && e.path().extension() != ".lock";
  EXPECT_EQ(entries, 2u);
}

TEST(StoreSaves, AProcessKilledWhileSavingLeavesAFileThatParses) {
  testing::TempDir dir;
  for (int round = 0; round < 3; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child stays in this loop until it is killed, so it does not return into the test
      // runner or run the parent's clean-up.
      JobStore jobs;
      jobs.dir = dir.path();
      for (;;) new_job_record(jobs, std::string(3000, 'x'), JobKind::Turn, {});
    }
    // The delays are 150, 220 and 290 ms, so the kill falls at a different point in the stream of
    // saves each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 70 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Whatever the child was doing when it died, the file has to hold one complete list, which
    // calls for a save that replaces the file as a whole.
    auto parsed = parse_job_file(read_all(dir.path() / "jobs.json"));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_FALSE(parsed->empty());
  }
}

}  // namespace
}  // namespace torvanel::harness
