// A process saving in a loop is killed at random moments; every time, the database opens, passes
// its integrity check, and holds the last committed save whole.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include "core/process.hpp"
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
  ProcessSpec spec;
  spec.argv = {SAVE_LOOP_PROGRAM, std::to_string(first)};
  spec.timeout = life;  // SIGKILL to the saver at the limit
  auto ended = run_process(spec);
  if (!ended) {
    ADD_FAILURE() << "the saver did not start: " << ended.error();
    return run;
  }
  const std::string& output = ended->out;
  if (!ended->timed_out || ended->signal != SIGKILL)
    run.errors = "the saver ended on its own (exit code " + std::to_string(ended->exit_code.value_or(-1)) + ")";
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

    // Loaded first: a saver killed before it created the folder leaves no file for the
    // outside witness to open, and the store makes one.
    const json loaded = ok("session_load_messages", {{"id", kCrashConversation}});
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
    const std::int64_t found = loaded.is_array() && !loaded.empty() ? loaded[0]["save"].get<std::int64_t>() : 0;
    // The save that committed just before the kill may not have been reported yet.
    EXPECT_TRUE(found == acknowledged || found == acknowledged + 1) << found << " vs " << acknowledged;
    if (found > 0) {
      EXPECT_EQ(loaded, crash_save(found)) << "save " << found << " did not load back whole";
      EXPECT_EQ(sql("SELECT count(*) FROM part WHERE session_id = 'crash';"),
                std::to_string(2 * crash_save_size(found)) + "\n");
    }
    std::cout << "round " << round << ": saves " << committed + 1 << ".." << run.last_saved << " reported, " << found
              << " stored\n";
    committed = found;
  }
}

// The window, the headless daemon and the command-line caller share one database file. Six
// savers started at once on a file that does not exist yet all upgrade it and then save in
// turn: not one save is refused, and every conversation holds its last save whole.
TEST_F(SessionsCrashTest, SixProcessesSavingAtOnceLoseNoSave) {
  constexpr int kProcesses = 6;
  constexpr int kSaves = 400;
  ASSERT_FALSE(std::filesystem::exists(db_path()));
  std::vector<std::future<Result<ProcessOutput>>> savers;
  for (int i = 0; i < kProcesses; ++i)
    savers.push_back(std::async(std::launch::async, [i] {
      ProcessSpec spec;
      spec.argv = {SAVE_LOOP_PROGRAM, "1", std::to_string(kSaves), "shared-" + std::to_string(i)};
      spec.timeout = std::chrono::minutes(5);
      return run_process(spec);
    }));
  for (int i = 0; i < kProcesses; ++i) {
    SCOPED_TRACE("saver " + std::to_string(i));
    auto ended = savers[i].get();
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->exit_code, 0);
    EXPECT_EQ(ended->err, "");
    std::size_t saved = 0;
    std::istringstream lines(ended->out);
    for (std::string line; std::getline(lines, line);) saved += line.rfind("saved ", 0) == 0;
    EXPECT_EQ(saved, static_cast<std::size_t>(kSaves));
  }

  EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
  for (int i = 0; i < kProcesses; ++i) {
    const std::string id = "shared-" + std::to_string(i);
    EXPECT_TRUE(ok("session_load_messages", {{"id", id}}) == crash_save(kSaves, id)) << id << " lost its last save";
  }
  EXPECT_EQ(sql("SELECT count(*) FROM session; SELECT count(*) FROM message;"),
            std::to_string(kProcesses) + "\n" + std::to_string(kProcesses * crash_save_size(kSaves)) + "\n");
}

}  // namespace
}  // namespace torvanel::sessions::testing
