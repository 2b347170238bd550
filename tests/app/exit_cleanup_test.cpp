/*
 * Exercises how the program stops, from the clean-up function alone to a whole daemon run. The
 * clean-up reaches its objects through the context's managed states, so the test registers them
 * there and keeps its own shared pointers to look at afterwards. The stop-wait test covers an exit
 * request, and the daemon test runs the built program from a Python script and judges it by its
 * exit code, the order of its stderr lines and the job file it leaves.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/exit_cleanup.hpp"
#include "app/stop_wait.hpp"
#include "core/app_dirs.hpp"
#include "core/json.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/lsp/session.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True once the process is gone or a zombie (killed, not yet reaped by its owner's thread).
bool ended(pid_t pid) {
  // A killed process does not vanish at once, so this polls up to 200 times, 10 ms apart, about
  // two seconds in all.
  for (int i = 0; i < 200; ++i) {
    if (testing::process_ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ExitCleanup, NothingRegisteredReturnsAtOnce) {
  // This context has no host, run time or managed state, so the clean-up must cope with each of
  // them being absent.
  host::AppContext ctx;
  run_exit_cleanup(ctx);
  SUCCEED();
}

TEST(ExitCleanup, LanguageServersEndAndRunningTurnsAreCancelledWithTheirMapsLeftEmpty) {
  host::HeadlessHost host;
  host::AppContext ctx;
  ctx.host = &host;
  auto lsp_state = std::make_shared<lsp::LspState>();
  auto harness = std::make_shared<harness::HarnessState>();
  ASSERT_TRUE(ctx.states.manage(lsp_state));
  ASSERT_TRUE(ctx.states.manage(harness));

  std::vector<pid_t> servers;
  for (std::uint32_t id : {1u, 2u}) {
    lsp::SpawnRequest request;
    // Sleeps far longer than the test lasts, so an early end can only come from outside the
    // process. The pid is kept apart because the session map is expected to be empty later.
    request.command = "/bin/sleep";
    request.args = {"600"};
    request.cwd = "/";
    request.on_message = host::Channel(&host, "main", 10 * id);
    request.on_exit = host::Channel(&host, "main", 10 * id + 1);
    auto session = lsp::lsp_spawn_blocking(lsp_state, id, request);
    ASSERT_TRUE(session) << session.error();
    servers.push_back((*session)->pid);
    std::unique_lock lock(lsp_state->sessions_mutex);
    lsp_state->sessions[id] = *session;
  }
  auto turn = harness::register_running_turn(*harness->running_turns, "session-a");
  // Checked before the clean-up, so that the cancelled state seen afterwards is known to be its
  // doing.
  ASSERT_FALSE(turn.cancel.is_cancelled());

  run_exit_cleanup(ctx);

  for (pid_t pid : servers) EXPECT_TRUE(ended(pid)) << pid;
  {
    std::shared_lock lock(lsp_state->sessions_mutex);
    EXPECT_TRUE(lsp_state->sessions.empty());
  }
  EXPECT_TRUE(turn.cancel.is_cancelled());
  std::lock_guard lock(harness->running_turns->mutex);
  EXPECT_TRUE(harness->running_turns->by_session.empty());
}

// An exit request on the headless host ends the wait (and so leads to the clean-up) instead
// of ending the process, and carries its code.
TEST(HeadlessStopWait, AnExitRequestEndsTheWaitWithItsCode) {
  // Installed before the exit handler and the asking thread exist. The request may then come
  // before or after wait_for_stop() begins, and either order must end the wait.
  ASSERT_TRUE(install_stop_wait());
  host::HeadlessHost host;
  host.set_exit_handler(request_stop);
  std::jthread asker([&host] { host.request_exit(3); });
  const StopCause cause = wait_for_stop();
  // Zero here means that no signal caused the stop.
  EXPECT_EQ(cause.signal, 0);
  EXPECT_EQ(cause.exit_code, 3);
}

// The headless daemon: the services come up in order (the control plane, the job store with
// its cut-off job marked interrupted, the bot store's folder, the headless window step), and
// SIGTERM ends the wait, runs the clean-up and exits 0.
TEST(HeadlessDaemon, StartsItsServicesInOrderAndStopsCleanlyOnSigterm) {
  testing::TempHome home;
  const fs::path store = app_dirs::local_data_dir() / "torvanel";
  fs::create_directories(store);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts and reads it. Only job-1 is still running, hence the expected count of 1 in the
  // log.
  std::ofstream(store / "jobs.json")
      << R"([{"id":"job-1","sessionId":"s","kind":"shell","status":"running","startedAt":1,"spec":{}},)"
         R"({"id":"job-2","sessionId":"s","kind":"shell","status":"succeeded","startedAt":1,"finishedAt":2,"spec":{}}])";
  // SIGTERM is held back until the last start-up line appears, or the output ends or 60 seconds
  // pass. The exit code is passed on, so a daemon killed by the signal instead of handling it
  // gives a code other than 0.
  const char* script = R"PY(
import os, signal, subprocess, sys, time
env = dict(os.environ); env.pop("DISPLAY", None); env.pop("WAYLAND_DISPLAY", None)
p = subprocess.Popen([sys.argv[1], "--headless"], stderr=subprocess.PIPE, env=env)
err = b""
deadline = time.time() + 60
while b"headless daemon mode" not in err and time.time() < deadline:
    chunk = os.read(p.stderr.fileno(), 65536)
    if not chunk: break
    err += chunk
p.send_signal(signal.SIGTERM)
_, rest = p.communicate(timeout=30)
sys.stderr.buffer.write(err + rest)
sys.exit(p.returncode)
)PY";
  auto run = testing::run_program({"/usr/bin/python3", "-c", script, testing::built_program("torvanel")}, "", 90000);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Offsets in the one captured stream stand for time: a smaller offset was printed earlier. Each
  // text must be found first, because npos is the largest value and would pass as "later".
  auto at = [&](std::string_view text) { return run.err.find(text); };
  const auto control = at("[control] harness control plane at http://127.0.0.1:");
  const auto jobs = at("[jobs] marked 1 job(s) interrupted after restart");
  const auto window = at("Torvanel running in headless daemon mode");
  const auto stopping = at("stopping on signal 15");
  ASSERT_NE(control, std::string::npos) << run.err;
  ASSERT_NE(jobs, std::string::npos) << run.err;
  ASSERT_NE(window, std::string::npos) << run.err;
  ASSERT_NE(stopping, std::string::npos) << run.err;
  EXPECT_LT(control, jobs);
  EXPECT_LT(jobs, window);
  EXPECT_LT(window, stopping);
  EXPECT_TRUE(fs::is_directory(store));
  std::ifstream saved(store / "jobs.json");
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // The mark must have reached the file on disk, not just the log.
  EXPECT_NE(text.find("interrupted"), std::string::npos) << text;
}

}  // namespace
}  // namespace torvanel::app
