// The agent's command, job and schedule tools on real bash: bounded waits and detaching,
// exit codes, the scrubbed environment, reading, listing and killing background commands,
// the jobs they become, and schedules on disk.
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "app_tool_fixture.hpp"
#include "core/clock.hpp"
#include "modules/harness/tools/path_gates.hpp"
#include "modules/harness/tools/shell_tools.hpp"
#include "modules/security/shell_check.hpp"
#include "modules/shell/one_shot.hpp"

namespace torvanel::harness::tool_test {
namespace {

using ShellTools = AppTools;

// Text of a file on disk, used for the job's log and the schedules file.
std::string read_file(const fs::path& p) { return testing::read_text(p); }

TEST_F(ShellTools, FinishedCommandLeavesNothingBehindAndDropsTheIndex) {
  EXPECT_EQ(ok("bash_list"), json::array());
  for (std::string_view name : {"run_command", "bash_run"}) {
    SCOPED_TRACE(name);
    // The command comes under `cmd` here and under `command` in the other tests; either name is
    // accepted by both tools.
    auto r = ok(name, {{"cmd", "echo hi"}});
    // The whole object is compared, so a stray `detached` or `handle` on a command that finished
    // in time would fail the test.
    EXPECT_EQ(r, json::parse(R"({"exit_code":0,"stderr":"","stdout":"hi\n","timed_out":false,"truncated":false})"));
    EXPECT_EQ(ok("bash_list"), json::array());
  }
  // The map of background commands is read directly, not through a tool, so the test takes its
  // mutex itself, shared because it only looks.
  std::shared_lock lock(shells->background_mutex);
  EXPECT_TRUE(shells->background.empty());
  EXPECT_TRUE(list_jobs(*harness.jobs).empty());
  // A root that no successful command has touched reports generation 0. Each of the two finished
  // commands raises it by one, so 2 shows that both tool names drop the index.
  EXPECT_EQ(repo_index_generation(*harness.repo_index_cache, root), 2u);
}

TEST_F(ShellTools, SlowCommandDetachesAsARunningJobThatLaterSucceeds) {
  // The command waits for a file, so "still running" does not hang on the machine's speed.
  auto r = ok("run_command", {{"command", "echo started; until [ -e go ]; do sleep 0.05; done; echo done"},
                              {"cwd", "."},
                              {"timeout_secs", 1}});
  // After the one second of `timeout_secs` the call returns while the command runs on. Detaching
  // is not a timeout: `timed_out` stays false, the exit code is null because there is none yet,
  // and `stdout` holds what was written so far.
  EXPECT_EQ(r["detached"], true);
  EXPECT_TRUE(r["exit_code"].is_null());
  EXPECT_EQ(r["stdout"], "started\n");
  EXPECT_EQ(r["timed_out"], false);
  ASSERT_TRUE(r["handle"].is_number_unsigned());
  const auto handle = r["handle"].get<std::uint32_t>();

  // The detached command has become exactly one job, and its spec carries what is needed to find
  // the running shell again.
  auto jobs = ok("job_list")["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["kind"], "shell");
  EXPECT_EQ(jobs[0]["status"], "running");
  EXPECT_EQ(jobs[0]["sessionId"], "sess");
  EXPECT_EQ(jobs[0]["spec"]["command"], "echo started; until [ -e go ]; do sleep 0.05; done; echo done");
  // The relative folder is appended to the root as given, without tidying, so "." ends up as "/."
  // at the end of the path.
  EXPECT_EQ(jobs[0]["spec"]["cwd"], root + "/.");
  // The same number serves both views: the job points at the background command that bash_logs and
  // bash_list know.
  EXPECT_EQ(jobs[0]["spec"]["shellHandle"], handle);
  EXPECT_EQ(ok("bash_list").size(), 1u);

  // Creating the file lets the loop end at its next check, within about 0.05 s. The exit is
  // noticed some time after that, so the test polls for it.
  work.write("go", "");
  ASSERT_TRUE(eventually([&] { return ok("bash_logs", {{"handle", handle}})["exited"] == true; }));
  // The list is asked once, without polling. By the time bash_logs reports the exit, the job must
  // already be settled, or a caller could see an ended command with a running job.
  jobs = ok("job_list")["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["status"], "succeeded");
  EXPECT_EQ(jobs[0]["exitCode"], 0);
  EXPECT_EQ(jobs[0]["log"], "...\n");  // the list shows only that there is a log
  ASSERT_TRUE(jobs[0]["logPath"].is_string());
  // The stored log lacks the final newline that `echo done` wrote; job_status returns the same
  // trimmed text in full, where the list gives a placeholder.
  EXPECT_EQ(read_file(jobs[0]["logPath"].get<std::string>()), "started\ndone");
  auto status = ok("job_status", {{"jobId", jobs[0]["id"]}});
  EXPECT_EQ(status["log"], "started\ndone");
}

TEST_F(ShellTools, WaitsReadFromTheArgumentAndAreClamped) {
  struct Case {
    json value;
    std::chrono::seconds wait;
  };
  // Counts outside the range move to its nearest end: 0 becomes 1 s and 1000 becomes 300 s, while
  // 7 stays as it is. Values that are not counts (-1, 1.5, "5", null) are treated as absent and
  // give the default of 30 s, so -1 is not raised to 1.
  const Case cases[] = {{0, 1s}, {1000, 300s}, {-1, 30s}, {1.5, 30s}, {"5", 30s}, {7, 7s}, {nullptr, 30s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(shell::clamp_timeout_secs(run_command_timeout_arg({{"timeout_secs", c.value}})), c.wait);
  }
  EXPECT_EQ(shell::clamp_timeout_secs(run_command_timeout_arg(json::object())), 30s);
  // Only the snake_case name is read.
  EXPECT_EQ(run_command_timeout_arg({{"timeoutSecs", 5}}), std::nullopt);
}

// The exit code has to distinguish a normal end, a child ended by a signal, a shell ended by a
// signal, and a kill through bash_kill.
TEST_F(ShellTools, ExitCodesTellHowTheCommandEnded) {
  struct Case {
    const char* command;
    json exit_code;
  };
  // In the second case the subshell dies and bash lives on to report 128 + 9 = 137. In the third
  // `$$` is bash itself, so nobody is left to turn the signal into a number and the code is null.
  const Case cases[] = {
      {"exit 3", 3},
      {"(kill -9 $BASHPID)", 137},  // bash reports its child's signal as 128 + 9
      {"kill -9 $$", nullptr},      // the shell itself ended by a signal: no code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = ok("run_command", {{"command", c.command}});
    EXPECT_EQ(r["exit_code"], c.exit_code);
    // The key is absent, not false, when a command finishes within the wait.
    EXPECT_FALSE(r.contains("detached"));
  }
  // A command ended by our own kill settles as exit 1.
  auto started = ok("bash_background", {{"command", "sleep 1021"}});
  const auto handle = started["handle"].get<std::uint32_t>();
  EXPECT_EQ(ok("bash_kill", {{"handle", handle}}), (json{{"killed", handle}}));
  json logs;
  // The answer to the kill does not mean that the exit is already recorded, so the logs are
  // polled. The assignment inside the condition keeps the last reply for the check below.
  ASSERT_TRUE(eventually([&] { return (logs = ok("bash_logs", {{"handle", handle}}))["exited"] == true; }));
  EXPECT_EQ(logs["exit_code"], 1);
}

// The variables are set in the test process, whose environment the command would otherwise
// inherit. The plain one is the control: an environment emptied altogether would hide the secrets
// too, and would fail here.
TEST_F(ShellTools, SecretsNeverReachTheCommand) {
  testing::ScopedEnv openai("OPENAI_API_KEY", "sk-test-secret-1");
  testing::ScopedEnv brave("BRAVE_SEARCH_API_KEY", "brave-secret-2");
  testing::ScopedEnv plain("TOOL_TEST_PLAIN", "visible");
  const std::string out = ok("run_command", {{"command", "env"}})["stdout"].get<std::string>();
  EXPECT_NE(out.find("TOOL_TEST_PLAIN=visible"), std::string::npos);
  // Both names and values are searched for, so a value passed on under another name would be
  // caught as well.
  for (const char* secret : {"OPENAI_API_KEY", "BRAVE_SEARCH_API_KEY", "sk-test-secret-1", "brave-secret-2"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

// Offsets count bytes from the start of the output, so a caller passes the last `next_offset` back
// to get only what is new.
TEST_F(ShellTools, LogsFollowAnOffsetAndKeepTheNewestBytes) {
  auto started = ok("bash_background", {{"command", "echo one; until [ -e go ]; do sleep 0.05; done; echo two"}});
  ASSERT_TRUE(started["jobId"].is_string());
  const auto handle = started["handle"].get<std::uint32_t>();
  json logs;
  // The output arrives through a pipe some time after the start, so the first line is awaited
  // before its offset is used: "one\n" is 4 bytes, hence 4.
  ASSERT_TRUE(eventually([&] { return (logs = ok("bash_logs", {{"handle", handle}}))["bytes"] == "one\n"; }));
  const auto offset = logs["next_offset"].get<std::uint64_t>();
  EXPECT_EQ(offset, 4u);
  // Nothing new gives empty bytes and the same offset, not an error, so a caller can go on
  // polling. The offset is passed in its camelCase spelling here and in snake_case below.
  auto idle = ok("bash_logs", {{"handle", handle}, {"sinceOffset", offset}});
  EXPECT_EQ(idle["bytes"], "");
  EXPECT_EQ(idle["next_offset"], offset);
  EXPECT_EQ(idle["exited"], false);
  EXPECT_TRUE(idle["exit_code"].is_null());
  work.write("go", "");
  const json done = {{"bytes", "two\n"}, {"dropped", 0}, {"exit_code", 0}, {"exited", true}, {"next_offset", 8}};
  // The second line can show up before the exit is recorded, so the whole reply is polled until
  // text, exit and offset (4 + 4 = 8) agree. On failure the last reply is printed.
  EXPECT_TRUE(eventually([&] {
    return (logs = ok("bash_logs", {{"handle", handle}, {"since_offset", offset}})) == done;
  })) << logs.dump();
  // The first name decides: a since_offset that is not a count means "from the start".
  EXPECT_EQ(ok("bash_logs", {{"handle", handle}, {"since_offset", -4}, {"sinceOffset", offset}})["bytes"],
            "one\ntwo\n");

  // 5 MiB through a buffer of 4 MiB: a read from the start gets the oldest byte still held.
  auto big = ok("bash_background", {{"command", "head -c 5242880 /dev/zero | tr '\\0' a; printf end"}});
  const auto big_handle = big["handle"].get<std::uint32_t>();
  // The exit of bash alone is not enough, since its last output may still be in the pipe. Only
  // when no reader is open is the buffer complete and the counts below exact.
  ASSERT_TRUE(eventually([&] {
    auto shell = shell_of(big_handle);
    return shell && shell->exited.load() && shell->open_readers.load() == 0;
  }));
  logs = ok("bash_logs", {{"handle", big_handle}});
  // This is a reference into `logs`, so `logs` must not be assigned again while `bytes` is in use.
  const auto& bytes = logs["bytes"].get_ref<const std::string&>();
  EXPECT_EQ(bytes.size(), shell::kBackgroundLimit);
  EXPECT_TRUE(bytes.ends_with("aend"));
  // Written were 5242880 + 3 = 5242883 bytes and 4194304 are held, so 1048579 were dropped.
  // `next_offset` counts the dropped bytes too and therefore equals the full length.
  EXPECT_EQ(logs["dropped"], 5242880u + 3 - shell::kBackgroundLimit);
  EXPECT_EQ(logs["next_offset"], 5242880u + 3);
}

// One sleep runs in the background and one in the foreground of the same bash, so a kill that
// reached only the shell would leave processes behind.
TEST_F(ShellTools, KillEndsTheWholeGroupAndListsShowTheSessionsShells) {
  auto started = ok("bash_background", {{"command", "sleep 1022 & sleep 1022; wait"}});
  const auto handle = started["handle"].get<std::uint32_t>();
  auto shell = shell_of(handle);
  ASSERT_TRUE(shell);
  // The group id is taken while the command runs, because the test goes on counting the group's
  // processes after the kill.
  const pid_t group = shell->child->pgid();
  ASSERT_TRUE(eventually([&] { return live_in_group(group) >= 3; }));  // bash and both sleeps

  auto list = ok("bash_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["handle"], handle);
  EXPECT_EQ(list[0]["command"], "sleep 1022 & sleep 1022; wait");
  EXPECT_EQ(list[0]["cwd"], root);  // no folder asked for: the workspace root
  EXPECT_EQ(list[0]["exited"], false);
  EXPECT_TRUE(list[0]["started_at_ms"].is_number_unsigned());

  EXPECT_EQ(ok("bash_kill", {{"handle", handle}}), (json{{"killed", handle}}));
  EXPECT_TRUE(eventually([&] { return live_in_group(group) == 0; }));
  // A killed command stays in the list with its exit code, unlike a run_command that finished
  // within its wait and left no entry.
  EXPECT_TRUE(eventually([&] { return ok("bash_list")[0]["exited"] == true; }));
  EXPECT_EQ(ok("bash_list")[0]["exit_code"], 1);
}

// Three commands run side by side: one of this session, one of another session and one that
// belongs to no session. The first session may reach only its own, although all three live in the
// same store.
TEST_F(ShellTools, AHandleNamesOnlyACommandOfTheSessionThatStartedIt) {
  const auto own = ok("bash_background", {{"command", "sleep 1031"}})["handle"].get<std::uint64_t>();
  ToolCallContext other = context();
  other.session_id = "other";
  auto theirs = run("bash_background", {{"command", "sleep 1032"}}, other);
  ASSERT_TRUE(theirs.success);
  const auto foreign = theirs.result["handle"].get<std::uint64_t>();
  // A command of the program itself (the page's background shells), started by no session.
  auto program =
      shell::background_shell_spawn(*shells, *registry, "sleep 1033", std::nullopt, workspace::WorkspaceEnv::local());
  ASSERT_TRUE(program) << program.error();

  // The first and last numbers belong to no command. Adding 2^32 keeps the low 32 bits: if `own`
  // is 1 the sum is 4294967297, which cut to 32 bits is 1 again. The handle must be checked at
  // full width, or that call would kill this session's own command.
  const std::uint64_t refused[] = {987654, foreign, *program, own + (std::uint64_t{1} << 32), own + 1000};
  for (const std::uint64_t handle : refused) {
    SCOPED_TRACE(handle);
    // A handle of another session gets the same words as one that does not exist, so the answer
    // does not tell the two apart.
    const std::string error = fmt::format("No background process with handle {} in this session", handle);
    EXPECT_EQ(run("bash_kill", {{"handle", handle}}).error, error);
    EXPECT_EQ(run("bash_logs", {{"handle", handle}}).error, error);
  }
  std::this_thread::sleep_for(100ms);  // a kill, had one gone out, would have ended them by now
  // All three commands must still run, `own` included, which the widened handle could have hit.
  // The program's handle is widened so that the list has a single type.
  for (const std::uint64_t handle : {own, foreign, std::uint64_t{*program}})
    EXPECT_FALSE(shell_of(static_cast<std::uint32_t>(handle))->exited.load()) << handle;

  const auto handles = [](const json& list) {
    std::vector<std::uint64_t> out;
    for (const auto& entry : list) out.push_back(entry["handle"].get<std::uint64_t>());
    return out;
  };
  EXPECT_EQ(handles(ok("bash_list")), std::vector<std::uint64_t>{own});
  // The session that started the foreign command sees it, and below reads and kills it, so the
  // refusals above come from the session and not from the handle. The kill leaves `own` running.
  EXPECT_EQ(handles(run("bash_list", json::object(), other).result), std::vector<std::uint64_t>{foreign});
  EXPECT_TRUE(run("bash_logs", {{"handle", foreign}}, other).success);
  EXPECT_EQ(run("bash_kill", {{"handle", foreign}}, other).result, (json{{"killed", foreign}}));
  EXPECT_TRUE(eventually([&] { return shell_of(static_cast<std::uint32_t>(foreign))->exited.load(); }));
  EXPECT_FALSE(shell_of(static_cast<std::uint32_t>(own))->exited.load());
}

TEST_F(ShellTools, RefusalsComeInOrderAndLeaveNoJob) {
  // This command is refused for its text alone, whatever the context.
  const std::string secret_read = "cat ~/.ssh/id_rsa";
  const auto secret_refusal = check_shell_command(secret_read);
  // The table below dereferences this refusal, so the test stops here if there is none.
  ASSERT_TRUE(secret_refusal && secret_refusal->starts_with("Refused"));
  const std::string outside = home.home().string();

  // These contexts fail later checks on purpose. Where several reasons to refuse apply at once,
  // the message shows which check came first.
  const ToolCallContext no_app = without_app(), read_only_no_app = without_app(SandboxMode::ReadOnly);
  // For run_command the order is: a command must be given, its text must pass the check, the
  // sandbox must allow writing, the folder must lie inside the root, and only then is the
  // application needed. The second case shows that `command` is read before `cmd` and that a wrong
  // type there does not fall through to the valid `cmd`.
  const Refusal cases[] = {
      {"no command", "run_command", json::object(), read_only_no_app, "run_command requires `command`."},
      {"a command that is not text decides alone",
       "bash_run",
       {{"command", 5}, {"cmd", "true"}},
       context(),
       "run_command requires `command`."},
      {"a refused command", "run_command", {{"command", secret_read}}, read_only_no_app, *secret_refusal},
      {"read-only", "run_command", {{"command", "true"}}, read_only_no_app, std::string(kReadOnlyShellRefusal)},
      {"a folder outside the root",
       "run_command",
       {{"command", "true"}, {"cwd", outside}},
       no_app,
       "Refused: write target `"},
      {"no application handle", "run_command", {{"command", "true"}}, no_app, "run_command requires app handle."},
      {"background: no command",
       "bash_background",
       {{"cmd", 1}},
       read_only_no_app,
       "bash_background requires `command`."},
      {"background: a refused command", "bash_background", {{"cmd", secret_read}}, no_app, *secret_refusal},
      {"background: read-only",
       "bash_background",
       {{"cmd", "true"}},
       context(SandboxMode::ReadOnly),
       std::string(kReadOnlyShellRefusal)},
      {"background: no application handle",
       "bash_background",
       {{"cmd", "true"}},
       no_app,
       "bash_background requires app handle."},
      {"logs: no handle", "bash_logs", {{"handle", "1"}}, no_app, "bash_logs requires numeric `handle`."},
      {"logs: no application handle", "bash_logs", {{"handle", 1}}, no_app, "bash_logs requires app handle."},
      {"list: no application handle", "bash_list", json::object(), no_app, "bash_list requires app handle."},
      {"kill: no handle", "bash_kill", {{"handle", -1}}, no_app, "bash_kill requires numeric `handle`."},
      {"kill: no application handle", "bash_kill", {{"handle", 1}}, no_app, "bash_kill requires app handle."},
      {"an empty command", "run_command", {{"command", "   "}}, context(), "Refused: empty command."},
  };
  expect_refusals(cases);
  EXPECT_TRUE(list_jobs(*harness.jobs).empty());
  // The counter still stands at 1, so no refused call used up a handle.
  EXPECT_EQ(shells->next_handle.load(), 1u);
  // A refused or failed call leaves the index alone.
  EXPECT_EQ(repo_index_generation(*harness.repo_index_cache, root), 0u);
}

TEST_F(ShellTools, JobsAreListedInspectedAndCancelled) {
  auto started = ok("bash_background", {{"command", "sleep 1023 & sleep 1023; wait"}});
  const std::string id = started["jobId"].get<std::string>();
  auto shell = shell_of(started["handle"].get<std::uint32_t>());
  ASSERT_TRUE(shell);
  const pid_t group = shell->child->pgid();
  ASSERT_TRUE(eventually([&] { return live_in_group(group) >= 3; }));

  EXPECT_EQ(ok("job_status", {{"job_id", id}})["status"], "running");
  // The first cancel ends the whole process group and says so. A second one finds the job already
  // ended and answers false without an error, and the status stays `cancelled`. Both spellings of
  // the id are accepted.
  EXPECT_EQ(ok("job_cancel", {{"job_id", id}}), (json{{"cancelled", true}, {"jobId", id}}));
  EXPECT_TRUE(eventually([&] { return live_in_group(group) == 0; }));
  EXPECT_EQ(ok("job_cancel", {{"jobId", id}}), (json{{"cancelled", false}, {"jobId", id}}));
  EXPECT_EQ(ok("job_status", {{"job_id", id}})["status"], "cancelled");

  struct Case {
    std::string_view tool;
    json args;
    std::string error;
  };
  // In the second case `job_id` is read first and its 3 is not text, so the call fails although
  // `jobId` names a real job.
  const Case failures[] = {
      {"job_status", {{"jobId", "job-nope"}}, "No job `job-nope`."},
      {"job_status", {{"job_id", 3}, {"jobId", id}}, "job_status requires `job_id`."},
      {"job_cancel", json::object(), "job_cancel requires `job_id`."},
  };
  for (const auto& c : failures) {
    auto r = run(c.tool, c.args);
    EXPECT_EQ(r.error, c.error) << c.tool;
  }
  // Without the application nothing is killed, but the job is still marked.
  const ToolCallContext no_app = without_app();
  auto other = ok("bash_background", {{"command", "sleep 1024"}});
  auto cancelled = run("job_cancel", {{"job_id", other["jobId"]}}, no_app);
  EXPECT_EQ(cancelled.result["cancelled"], true);
  EXPECT_EQ(shell_of(other["handle"].get<std::uint32_t>())->exited.load(), false);
  // Listing needs no application, and cancelled jobs stay listed: the first job and this one make
  // two.
  EXPECT_EQ(run("job_list", json::object(), no_app).result["jobs"].size(), 2u);
}

TEST_F(ShellTools, SchedulesAreCreatedListedAndRemovedOnDisk) {
  const std::int64_t now = 1'700'000'000'000;
  // With the clock held still, due times and ids can be compared exactly.
  ScopedTestClock clock([now] { return now; });
  const auto unow = static_cast<std::uint64_t>(now);
  struct Case {
    const char* what;
    json args;
    std::string session;
    std::optional<std::uint64_t> run_at;  // none: the call fails with `error`
    std::string error;
  };
  // Times are in milliseconds and delays in seconds: a delay of 10 gives now + 10000. A `run_at`
  // in the past, such as 5000, is kept as it is. An interval does not move the first run, which is
  // due now.
  const Case cases[] = {
      {"run_at beats delay_secs", {{"prompt", " p "}, {"run_at", 5000}, {"delay_secs", 10}}, "sess", 5000, ""},
      {"a delay", {{"prompt", "p"}, {"delay_secs", 10}}, "sess", unow + 10'000, ""},
      {"neither: due now", {{"prompt", "p"}}, "sess", unow, ""},
      {"camelCase names are not read", {{"prompt", "p"}, {"runAt", 5000}, {"everySecs", 1}}, "sess", unow, ""},
      {"a blank session", {{"prompt", "p"}, {"every_secs", 30}}, "  ", unow, ""},
      {"an interval under 30 s", {{"prompt", "p"}, {"every_secs", 29}}, "sess", {}, "`everySecs` must be at least 30."},
      {"an interval of 0", {{"prompt", "p"}, {"every_secs", 0}}, "sess", {}, "`everySecs` must be at least 30."},
      {"a null interval: none", {{"prompt", "p"}, {"every_secs", nullptr}}, "sess", unow, ""},
      {"a blank prompt", {{"prompt", "  "}}, "sess", {}, "A schedule needs a prompt."},
      {"no prompt", {{"prompt", 1}}, "sess", {}, "schedule_create requires `prompt`."},
  };
  // An interval that is not a whole count of seconds is refused, never saved as a one-shot.
  const std::string not_whole = "`every_secs` must be a whole number of seconds, at least 30.";
  // Even 60.0 is refused, because a JSON number written with a fraction is not taken as a whole
  // count. The 0 and 29 in the table above are whole counts and fail on the lower bound instead,
  // with another message.
  for (const json& every : {json(-1), json(std::numeric_limits<std::int64_t>::min()), json(1e308), json(0.001),
                            json(60.0), json("5"), json::array({60}), json(true)}) {
    SCOPED_TRACE(every.dump());
    EXPECT_EQ(run("schedule_create", {{"prompt", "p"}, {"every_secs", every}}).error, not_whole);
  }
  EXPECT_TRUE(ok("schedule_list")["schedules"].empty());

  std::vector<std::string> ids;
  // The successful calls build up `ids` in order; a refused call is checked for its message and
  // adds nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToolCallContext ctx = context();
    ctx.session_id = c.session;
    auto r = run("schedule_create", c.args, ctx);
    if (!c.run_at) {
      EXPECT_EQ(r.error, c.error);
      continue;
    }
    ASSERT_TRUE(r.success) << r.error.value_or("");
    const json& s = r.result["schedule"];
    EXPECT_EQ(s["runAt"], *c.run_at);
    EXPECT_EQ(s["prompt"], "p");
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["workspaceRoot"], root);
    // A blank session name is replaced by "scheduled".
    EXPECT_EQ(s["sessionId"], c.session == "sess" ? "sess" : "scheduled");
    // The number at the end counts saved schedules only, so refused calls leave no gap: the first
    // id is "sched-1700000000000-1".
    EXPECT_EQ(s["id"], "sched-" + std::to_string(now) + "-" + std::to_string(ids.size() + 1));
    ids.push_back(s["id"]);
  }
  auto listed = ok("schedule_list")["schedules"];
  ASSERT_EQ(listed.size(), ids.size());
  // The first case is the only one due before now, so it leads the list and its id is `ids[0]`.
  EXPECT_EQ(listed[0]["runAt"], 5000);  // by runAt

  const fs::path file = stores.path() / "schedules.json";
  ASSERT_NE(read_file(file).find(ids[0]), std::string::npos);
  EXPECT_EQ(ok("schedule_cancel", {{"schedule_id", ids[0]}}), (json{{"removed", true}, {"scheduleId", ids[0]}}));
  // The file is read right after the call, so the removal must be on disk by the time the tool
  // answers.
  EXPECT_EQ(read_file(file).find(ids[0]), std::string::npos);
  EXPECT_EQ(ok("schedule_list")["schedules"].size(), ids.size() - 1);
  // An unknown id is not an error: the call succeeds and says that nothing was removed.
  EXPECT_EQ(ok("schedule_cancel", {{"scheduleId", "sched-nope"}}),
            (json{{"removed", false}, {"scheduleId", "sched-nope"}}));
  EXPECT_EQ(run("schedule_cancel", {{"schedule_id", 1}}).error, "schedule_cancel requires `schedule_id`.");
}

}  // namespace
}  // namespace torvanel::harness::tool_test
