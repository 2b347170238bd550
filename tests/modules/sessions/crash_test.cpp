// A process saving in a loop is killed at random moments; every time, the database opens, passes
// its integrity check, and holds the last committed save whole.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <sstream>

#include "modules/sessions/save_loop.hpp"
#include "modules/sessions/store_fixture.hpp"

namespace torvanel::sessions::testing {
namespace {

struct KilledRun {
  std::int64_t last_saved = 0;  // the last "saved n" line, 0 when none
  std::string errors;
};

// Starts the saver at save number `first`, kills it with SIGKILL after `life`, and collects
// what it reported up to then.
KilledRun run_and_kill(std::int64_t first, std::chrono::milliseconds life) {
  KilledRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  const std::string number = std::to_string(first);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(SAVE_LOOP_PROGRAM, SAVE_LOOP_PROGRAM, number.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + life;
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!killed && left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    pollfd fd{out[0], POLLIN, 0};
    if (::poll(&fd, 1, killed ? 1000 : static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;  // the child is gone and its output drained
    output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killed || !WIFSIGNALED(status)) run.errors = "the saver ended on its own (status " + std::to_string(status) + ")";
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("saved ", 0) == 0) run.last_saved = std::stoll(line.substr(6));
  return run;
}

using SessionsCrashTest = StoreTest;

TEST_F(SessionsCrashTest, KilledSaverNeverLeavesAHalfSaveOrADamagedFile) {
  const unsigned seed = std::random_device{}();
  std::cout << "seed " << seed << "\n";
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> life_ms(0, 150);
  std::int64_t committed = 0;  // the save the database held after the previous kill
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    restart();  // our own connection is closed while the saver runs
    const auto run = run_and_kill(committed + 1, std::chrono::milliseconds(life_ms(rng)));
    ASSERT_EQ(run.errors, "");
    const std::int64_t acknowledged = run.last_saved ? run.last_saved : committed;

    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
    const json loaded = ok("session_load_messages", {{"id", kCrashConversation}});
    const std::int64_t found = loaded.is_array() && !loaded.empty() ? loaded[0]["save"].get<std::int64_t>() : 0;
    // The save that committed just before the kill may not have been reported yet.
    EXPECT_TRUE(found == acknowledged || found == acknowledged + 1) << found << " vs " << acknowledged;
    if (found > 0) {
      EXPECT_EQ(loaded, crash_save(found)) << "save " << found << " did not load back whole";
      EXPECT_EQ(sql("SELECT count(*) FROM part WHERE session_id = 'crash';"), std::to_string(2 * crash_save_size(found)) + "\n");
    }
    std::cout << "round " << round << ": saves " << committed + 1 << ".." << run.last_saved << " reported, " << found
              << " stored\n";
    committed = found;
  }
}

}  // namespace
}  // namespace torvanel::sessions::testing
