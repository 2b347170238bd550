// The start-up load of jobs.json and schedules.json from real files, the runner thread it
// starts, a restart's jobs, and the job and schedule commands through torvanel-call.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "host/invocation.hpp"
#include "modules/harness/jobs/jobs_test_support.hpp"
#include "modules/harness/jobs/store_loading.hpp"
#include "modules/shell/background.hpp"
#include "modules/shell/shell_state.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using jobs_test::LogCapture;
using jobs_test::read_all;

// Matches on the start of the name, since the end varies with the time of the save. A directory is
// read in no fixed order, so callers should count the results or expect just one.
std::vector<fs::path> corrupt_copies(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(name + ".corrupt-", 0) == 0) out.push_back(e.path());
  return out;
}

// OS names of this process's threads.
std::vector<std::string> thread_names() {
  // Linux shows each thread of the process as a folder here, with the name in a comm file that
  // ends in a newline. A thread that ends in the meantime reads as empty, hence the check before
  // back(). The kernel keeps 15 characters of a name, which is why the tests look for
  // "torvanel-schedu".
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::string comm = read_all(e.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    out.push_back(comm);
  }
  return out;
}

// home comes first because folder is worked out from it. The stores under test find this folder by
// themselves, which is why load_job_store and load_schedule_store are given no path.
struct LoadFixture : ::testing::Test {
  testing::TempHome home;
  fs::path folder = home.data_home() / "app.torvanel" / "torvanel";
  void write(const std::string& name, const std::string& text) {
    // Needed on each write, as a new home may lack the folder and one test removes it between
    // cases. Binary mode keeps damaged bytes exactly as given.
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << text;
  }
};

// One job that was running when the process ended and one that had finished. The first already has
// an exit code, to show that marking it keeps the code. The second has its keys in another order
// plus an unknown one, neither of which may make the file unreadable.
const char* kRunningAndDone = R"([
  {"id":"job-1-1","sessionId":"s","kind":"shell","spec":{"command":"x","shellHandle":1},"status":"running",
   "startedAt":1,"exitCode":7},
  {"status":"succeeded","id":"job-1-2","sessionId":"s","kind":"turn","spec":{},"startedAt":1,"finishedAt":2,
   "unknown":true}
])";

TEST_F(LoadFixture, JobsLeftActiveBecomeInterruptedOnce) {
  write("jobs.json", kRunningAndDone);
  LogCapture logs;
  JobStore store;
  {
    // The test clock covers only the load, so 777 can come from nowhere but the moment the job was
    // marked.
    ScopedTestClock clock([] { return 777; });
    load_job_store(store);
  }
  auto jobs = list_jobs(store);
  ASSERT_EQ(jobs.size(), 2u);
  auto first = *get_job(store, "job-1-1");
  EXPECT_EQ(first.status, JobStatus::Interrupted);
  EXPECT_EQ(first.finished_at, 777u);
  EXPECT_EQ(first.exit_code, 7);
  // A job that had ended keeps its own status and finish time.
  auto second = *get_job(store, "job-1-2");
  EXPECT_EQ(second.status, JobStatus::Succeeded);
  EXPECT_EQ(second.finished_at, 2u);
  EXPECT_NE(logs.text().find("[jobs] marked 1 job(s) interrupted after restart"), std::string::npos) << logs.text();
  // Read back from disk without a save in the test, so the load itself must have written the
  // change. Otherwise the next start would mark the same job again with a later time.
  auto saved = *parse_job_file(read_all(folder / "jobs.json"));
  EXPECT_EQ(saved[0].status, JobStatus::Interrupted);
  // The folder for job logs must be open to its owner alone.
  EXPECT_EQ(fs::status(folder / "jobs").permissions() & fs::perms::all, fs::perms::owner_all);

  // A second start finds nothing to mark: the file stays as it is and nothing is said.
  const auto mtime = fs::last_write_time(folder / "jobs.json");
  // A second capture, because the first still holds the line about the marked job.
  LogCapture again;
  JobStore restarted;
  load_job_store(restarted);
  EXPECT_EQ(fs::last_write_time(folder / "jobs.json"), mtime);
  EXPECT_EQ(again.text().find("[jobs]"), std::string::npos) << again.text();
  EXPECT_EQ(list_jobs(restarted).size(), 2u);
}

TEST_F(LoadFixture, DamagedFilesGiveEmptyListsAndAreSetAside) {
  struct Case {
    std::string name;
    std::string text;
    bool warns;  // false: silently empty (or fine)
    std::size_t records;
    bool set_aside;  // kept where it is, then as <name>.corrupt-<ms> by the next save
  };
  // Left without its closing brace so that a case can add more fields before ending the record.
  const std::string job = R"({"id":"j","sessionId":"s","kind":"turn","spec":{},"status":"queued","startedAt":1)";
  // One bad record makes the whole file unreadable; the records beside it are not saved from it.
  // Refused are text after the list, a status in the wrong case, an exit code of 4294967295, a
  // repeated key and a spec that is a list. A schedule may leave out runs but not give it as null.
  // The last case is the odd one: a stray byte before the list gives no warning, yet the file is
  // still set aside.
  const Case cases[] = {
      {"jobs.json", "[]", false, 0, false},
      {"jobs.json", " \n [] \t", false, 0, false},
      {"jobs.json", "", true, 0, true},
      {"jobs.json", "{}", true, 0, true},
      {"jobs.json", "[" + job + "}] x", true, 0, true},
      {"jobs.json", R"([{"id":"j","sessionId":"s","kind":"turn","spec":{},"status":"Running","startedAt":1}])", true, 0,
       true},
      {"jobs.json", "[" + job + R"(,"exitCode":4294967295}])", true, 0, true},
      {"jobs.json", "[" + job + R"(,"id":"k"}])", true, 0, true},
      {"jobs.json", R"([{"id":"j","sessionId":"s","kind":"turn","spec":[],"status":"queued","startedAt":1}])", true, 0,
       true},
      {"jobs.json", "[" + job + "}]", false, 1, false},
      {"schedules.json", R"([{"id":"a","sessionId":"s","prompt":"p","runAt":1,"enabled":true}])", false, 1, false},
      {"schedules.json", R"([{"id":"a","sessionId":"s","prompt":"p","runAt":1}])", true, 0, true},
      {"schedules.json", R"([{"id":"a","sessionId":"s","prompt":"p","runAt":1,"enabled":true,"runs":null}])", true, 0,
       true},
      {"schedules.json", R"([{"id":"a","sessionId":"s","prompt":"p","runAt":-1,"enabled":true}])", true, 0, true},
      {"schedules.json", "\xFF[]", false, 0, true},
  };
  for (const auto& c : cases) {
    // Removes the files and the set-aside copy of the case before, which would upset the counts
    // below.
    fs::remove_all(folder);
    write(c.name, c.text);
    LogCapture logs;
    std::size_t count = 0;
    JobStore jobs;
    ScheduleStore schedules;
    if (c.name == "jobs.json") {
      load_job_store(jobs);
      count = list_jobs(jobs).size();
    } else {
      load_schedule_store(schedules);
      count = list_schedules(schedules).size();
      // The one schedule that loads has no runs field, so this checks that a missing count reads
      // as 0.
      if (count) {
        EXPECT_EQ(list_schedules(schedules)[0].runs, 0u);
      }
    }
    const std::string tag =
        c.name == "jobs.json" ? "[jobs] ignoring unreadable registry: " : "[schedule] ignoring unreadable registry: ";
    EXPECT_EQ(count, c.records) << c.text;
    // Compares two truths, so a case fails both when an expected warning is missing and when an
    // unexpected one appears.
    EXPECT_EQ(logs.text().find(tag) != std::string::npos, c.warns) << c.text << "\n" << logs.text();
    // The load leaves the file as it was; the first save sets a damaged one aside first.
    EXPECT_TRUE(corrupt_copies(folder, c.name).empty()) << c.text;
    // Reading a damaged file must not change it, as it may be the only copy of the user's records.
    if (c.set_aside) {
      EXPECT_EQ(read_all(folder / c.name), c.text);
    }
    // The save is made even though the list is mostly empty, since this is the step that would
    // overwrite the damaged file.
    if (c.name == "jobs.json") EXPECT_TRUE(persist_jobs(jobs));
    else EXPECT_TRUE(persist_schedules(schedules));
    auto copies = corrupt_copies(folder, c.name);
    // An ASSERT, since copies[0] is read next. The file that was set aside must hold the old bytes
    // unchanged.
    ASSERT_EQ(copies.size(), c.set_aside ? 1u : 0u) << c.text;
    if (c.set_aside) {
      EXPECT_EQ(read_all(copies[0]), c.text);
    }
    // Setting the old file aside is not enough; the save has to leave a new one under the usual
    // name.
    EXPECT_TRUE(fs::exists(folder / c.name));
  }
  // Missing files: empty lists without a word.
  fs::remove_all(folder);
  LogCapture logs;
  JobStore jobs;
  ScheduleStore schedules;
  load_job_store(jobs);
  load_schedule_store(schedules);
  EXPECT_TRUE(list_jobs(jobs).empty() && list_schedules(schedules).empty());
  EXPECT_EQ(logs.text(), "");
  // A missing file must still leave each store with a path, or later saves would have nowhere to
  // go.
  EXPECT_TRUE(jobs_file_path(jobs) && schedules_file_path(schedules));
}

TEST_F(LoadFixture, TheRunnerStartsWithoutAFileAndOnlyWithATurn) {
  host::AppContext ctx;
  // Both states are registered before the load, which is given only the context and has to find
  // them there.
  ASSERT_TRUE(ctx.states.manage(std::make_shared<HarnessState>()));
  ASSERT_TRUE(ctx.states.manage(std::make_shared<ScheduleRunner>()));
  auto runner = ctx.states.find<ScheduleRunner>();
  // Without run_turn there is nothing a due schedule could start, so no thread is made.
  load_job_and_schedule_stores(ctx, {});
  EXPECT_FALSE(runner->running());
  auto names = thread_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "torvanel-schedu"), 0);

  ScheduleRunnerDeps deps;
  deps.run_turn = [](HarnessStartTurnRequest, host::AppContext*, HarnessState, TurnSink) { return ok(); };
  load_job_and_schedule_stores(ctx, deps);
  EXPECT_TRUE(runner->running());
  // The new name may appear a little after running() turns true, so the test looks again for up to
  // 10 seconds instead of once. The loop ends as soon as the name is there.
  const auto until = std::chrono::steady_clock::now() + 10s;
  do {
    names = thread_names();
  } while (std::count(names.begin(), names.end(), "torvanel-schedu") == 0 && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(std::count(names.begin(), names.end(), "torvanel-schedu"), 1);
  // Starting with no schedules must not create a file for them.
  EXPECT_FALSE(fs::exists(folder / "schedules.json"));
  runner->stop();
  EXPECT_FALSE(runner->running());
}

TEST_F(LoadFixture, TheRunnerThreadFiresDueSchedulesEachInterval) {
  // Due at 1, long past by the real clock that this test uses, so the first look at the list
  // should fire it.
  write("schedules.json", R"([{"id":"old","sessionId":"s","prompt":"p","runAt":1,"enabled":true}])");
  HarnessState state;
  load_schedule_store(*state.schedules);
  // Raised on the runner's thread and read on this one, hence atomic.
  std::atomic<int> turns{0};
  ScheduleRunnerDeps deps;
  deps.run_turn = [&](HarnessStartTurnRequest r, host::AppContext*, HarnessState, TurnSink) {
    EXPECT_EQ(r.messages.at(0).content, "p");
    ++turns;
    return ok();
  };
  ScheduleRunner runner;
  ASSERT_TRUE(runner.start(nullptr, state, deps, 20ms));
  // A runner that is already going refuses a second start, which would otherwise fire the same
  // list from two threads.
  EXPECT_FALSE(runner.start(nullptr, state, deps, 20ms));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (turns == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // Room for about five more intervals of 20 ms, in which a one-shot that had not been switched
  // off would fire again and raise the count.
  std::this_thread::sleep_for(100ms);
  // Stopped before the checks, so that the runner is no longer at work while the count and the
  // file are read.
  runner.stop();
  EXPECT_EQ(turns.load(), 1);
  auto saved = *parse_schedule_file(read_all(folder / "schedules.json"));
  EXPECT_FALSE(saved.at(0).enabled);
  EXPECT_EQ(saved[0].runs, 1u);
}

TEST_F(LoadFixture, ARestartNeverKillsAShellThroughAnOldHandle) {
  shell::ShellState shells;
  // A real process, registered under the very handle the old job names. After a restart, handles
  // are given out anew, so a number kept in jobs.json may belong to some other shell.
  auto record = shell::spawn_background_process("sleep 30", std::nullopt, workspace::WorkspaceEnv::local());
  ASSERT_TRUE(record) << record.error();
  const auto handle = shell::register_background_shell(shells, *record);
  // fmt reads doubled braces as single ones in the text; the lone pair takes the handle.
  write("jobs.json", fmt::format(R"([{{"id":"job-1-1","sessionId":"s","kind":"shell","spec":{{"shellHandle":{}}},
                                     "status":"running","startedAt":1}}])",
                                 handle));
  JobStore store;
  load_job_store(store);
  EXPECT_EQ(get_job(store, "job-1-1")->status, JobStatus::Interrupted);
  // The load has marked the job interrupted, so it is no longer active and cancelling it is
  // refused before the shell is touched.
  EXPECT_FALSE(cancel_job(store, shells, "job-1-1"));
  // Gives a wrongly sent kill time to take effect before the process is looked at.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE((*record)->exited.load());
  // Signal 0 sends nothing and only asks whether the process exists. A dead child that has not
  // been waited for would still answer, so the exited flag is checked as well.
  EXPECT_EQ(::kill((*record)->child->pid(), 0), 0);
  // Ends the sleep, which would otherwise go on after the test.
  shell::background_shell_kill(shells, handle);
}

// ---- through torvanel-call ---------------------------------------------------------------

struct CallFixture : LoadFixture {
  // Each call is a new process, so whatever one call is to leave for the next has to pass through
  // the files in the home folder. The newlines at the end are cut off; if there is no other
  // output, find_last_not_of gives npos, adding 1 makes it 0, and the result is empty.
  std::string call(const std::string& command, const std::string& args = "{}") {
    auto run = testing::run_program({testing::built_program("torvanel-call"), command, args});
    return run.out.substr(0, run.out.find_last_not_of('\n') + 1);
  }
};

TEST_F(CallFixture, SchedulesAreSteeredByIdAcrossProcesses) {
  // The two schedules called "dup" are stored in the opposite order to their due times, so the
  // test can tell the first in the file from the first in the list.
  write("schedules.json", R"([
  {"id":"dup","sessionId":"s","prompt":"first","runAt":20,"enabled":true},
  {"id":"dup","sessionId":"s","prompt":"second","runAt":10,"enabled":true,"everySecs":60,"runs":3},
  {"id":"other","sessionId":"s","prompt":"x","runAt":10,"enabled":true}
])");
  // Changes the first match in file order, which is "first", due at 20, although it is listed
  // last.
  EXPECT_EQ(call("harness_set_schedule_enabled", R"({"scheduleId":"dup","enabled":false})"), "true");
  auto listed = json::parse(call("harness_list_schedules"));
  ASSERT_EQ(listed.size(), 3u);
  // Both records due at 10 come before the one due at 20, and between them "dup" sorts before
  // "other". The interval and the count of runs survived the save made by another process.
  EXPECT_EQ(listed[0].dump(),
            R"({"enabled":true,"everySecs":60,"id":"dup","prompt":"second","runAt":10,"runs":3,"sessionId":"s"})");
  EXPECT_EQ(listed[1]["id"], "other");
  EXPECT_EQ(listed[2]["prompt"], "first");
  EXPECT_EQ(listed[2]["enabled"], false);
  EXPECT_EQ(call("harness_set_schedule_enabled", R"({"scheduleId":"none","enabled":true})"), "false");
  EXPECT_EQ(call("harness_cancel_schedule", R"({"scheduleId":"dup"})"), "true");
  // The call before removed both records at once, so nothing is left to cancel under this id.
  EXPECT_EQ(call("harness_cancel_schedule", R"({"scheduleId":"dup"})"), "false");
  listed = json::parse(call("harness_list_schedules"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "other");
  // A refused command prints its message as a JSON string, hence the quotes inside the expected
  // text.
  EXPECT_EQ(call("harness_set_schedule_enabled", R"({"scheduleId":"dup"})"),
            "\"command harness_set_schedule_enabled missing required key enabled\"");
}

TEST_F(CallFixture, JobsListNewestFirstWithTheirLogTail) {
  fs::create_directories(folder / "jobs");
  // 500 characters more than the listing shows, so the log has to be shortened.
  std::string log(2'500, 'a');
  std::ofstream(folder / "jobs" / "job-5-1.log") << log;
  write("jobs.json", fmt::format(R"([
  {{"id":"job-5-1","sessionId":"s","kind":"turn","spec":{{"prompt":"p"}},"status":"succeeded","startedAt":5,
   "logPath":"{}"}},
  {{"id":"job-9-2","sessionId":"s","kind":"verification","spec":{{}},"status":"queued","startedAt":9}}
])",
                                 (folder / "jobs" / "job-5-1.log").string()));
  auto listed = json::parse(call("harness_list_jobs"));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "job-9-2");
  // Stored as queued, but each new process loads the file as after a restart, and a job that was
  // waiting is then as lost as one that was running. That is also why cancelling it below gives
  // false.
  EXPECT_EQ(listed[0]["status"], "interrupted");
  // Only the last 2000 characters are kept, after a line of dots that shows something was cut.
  EXPECT_EQ(listed[1]["log"], "...\n" + std::string(2'000, 'a'));
  EXPECT_EQ(call("harness_cancel_job", R"({"jobId":"job-9-2"})"), "false");
}

TEST_F(CallFixture, TheTaskList) {
  // One process, so the in-memory list lives across the calls.
  std::string input;
  // The ids tie each answer to its request. Creating "a" twice tests replacement, the null
  // priority and the update without fields test that nothing else changes, and the last request
  // leaves out the priority that request 7 gives as an empty string.
  const char* requests[] = {
      R"({"id":1,"command":"task_list","args":{}})",
      R"({"id":2,"command":"task_create","args":{"id":"a","title":"A","description":"","priority":"high"}})",
      R"({"id":3,"command":"task_create","args":{"id":"a","title":"A2","description":"d","priority":"low"}})",
      R"({"id":4,"command":"task_update","args":{"id":"a","status":"done","priority":null}})",
      R"({"id":5,"command":"task_update","args":{"id":"a"}})",
      R"({"id":6,"command":"task_update","args":{"id":"zz","status":"x"}})",
      R"({"id":7,"command":"task_create","args":{"id":"b","title":"B","description":"","priority":""}})",
      R"({"id":8,"command":"task_list","args":{}})",
      R"({"id":9,"command":"task_cancel","args":{"id":"a"}})",
      R"({"id":10,"command":"task_cancel","args":{"id":"never"}})",
      R"({"id":11,"command":"task_list","args":{}})",
      R"({"id":12,"command":"task_create","args":{"id":"c","title":"C","description":""}})",
  };
  for (const char* r : requests) input += std::string(r) + "\n";
  auto run = testing::run_program({testing::built_program("torvanel-call"), "--stdio"}, input);
  // Sorted by id, so the checks do not depend on the order in which the answers come back.
  std::map<int, json> answers;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    auto j = json::parse(line);
    answers[j["id"].get<int>()] = j;
  }
  ASSERT_EQ(answers.size(), 12u) << run.out << run.err;
  // An answer without a result reads as null here, so a command that was refused fails the
  // comparison instead of throwing.
  auto result = [&](int id) { return answers[id].value("result", json()); };
  EXPECT_EQ(result(1), json::array());
  // The second create under the same id replaced the first task, which the later count of two
  // confirms.
  EXPECT_EQ(result(3)["title"], "A2");
  EXPECT_EQ(result(3)["status"], "pending");
  EXPECT_TRUE(result(3)["createdAt"].is_string());
  // Thirteen digits are milliseconds since 1970, kept as text. With equal lengths, comparing the
  // texts gives the same order as comparing the numbers.
  EXPECT_EQ(result(3)["createdAt"].get<std::string>().size(), 13u);
  EXPECT_EQ(result(4)["status"], "done");
  // A null priority in an update means keep what is there, so the value from the second create
  // remains.
  EXPECT_EQ(result(4)["priority"], "low");
  EXPECT_EQ(result(5), result(4));
  EXPECT_EQ(answers[6]["error"], "Task not found: zz");
  auto listed = result(8);
  ASSERT_EQ(listed.size(), 2u);
  // Newest first, but both tasks may have been made in the same millisecond, so equal times are
  // allowed.
  EXPECT_GE(listed[0]["createdAt"].get<std::string>(), listed[1]["createdAt"].get<std::string>());
  EXPECT_EQ(answers[9]["result"], nullptr);
  EXPECT_EQ(answers[10]["result"], nullptr);
  // Of the two tasks only "b" is left: cancelling takes a task off the list, and the unknown id
  // removed nothing.
  EXPECT_EQ(result(11).size(), 1u);
  EXPECT_EQ(answers[12]["error"], "command task_create missing required key priority");
}

}  // namespace
}  // namespace torvanel::harness
