// One-shot runs: the blocking runner's capture cap and time-out, and the detachable run.
#include <gtest/gtest.h>

#include <shared_mutex>

#include "modules/shell/background.hpp"
#include "modules/shell/one_shot.hpp"
#include "shell_fixture.hpp"

namespace torvanel::testing {
namespace {

using namespace std::chrono_literals;
using shell::run_shell_command;
using workspace::WorkspaceEnv;

using OneShotTest = ShellFixture;

TEST_F(OneShotTest, CaptureStopsAtTheCapAndKeepsReading) {
  auto run = run_shell_command("head -c 300000 /dev/zero | tr '\\0' a; echo err >&2", std::nullopt,
                               WorkspaceEnv::local(), 20s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_text.size(), 262'144u);
  EXPECT_TRUE(run->truncated);
  EXPECT_EQ(run->stderr_text, "err\n");
  EXPECT_EQ(run->exit_code, 0);
}

TEST_F(OneShotTest, ExitCodesAndWorkingFolder) {
  auto run = run_shell_command("pwd; exit 7", root(), WorkspaceEnv::local(), 10s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_text, root() + "\n");
  EXPECT_EQ(run->exit_code, 7);
  EXPECT_FALSE(run->timed_out);
  auto killed = run_shell_command("kill -9 $$", std::nullopt, WorkspaceEnv::local(), 10s);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, std::nullopt);
}

TEST_F(OneShotTest, TimeOutKillsTheWholeGroup) {
  auto run =
      run_shell_command("echo before; sh -c 'sleep 4321 & sleep 4321; wait'", std::nullopt, WorkspaceEnv::local(), 1s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_code, std::nullopt);
  EXPECT_EQ(run->stdout_text, "before\n");
  EXPECT_TRUE(processes_with_cmdline("sleep 4321").empty());
  auto json = shell::to_json(*run);
  EXPECT_EQ(json.dump(), R"({"stdout":"before\n","stderr":"","exit_code":null,"timed_out":true,"truncated":false})");
}

TEST_F(OneShotTest, DetachableLimits) {
  EXPECT_EQ(shell::clamp_timeout_secs(std::nullopt), 30s);
  EXPECT_EQ(shell::clamp_timeout_secs(0), 1s);
  EXPECT_EQ(shell::clamp_timeout_secs(7), 7s);
  EXPECT_EQ(shell::clamp_timeout_secs(300), 300s);
  EXPECT_EQ(shell::clamp_timeout_secs(1000), 300s);
}

TEST_F(OneShotTest, FinishedCommandHasNoDetachedKeysAndMergesStreams) {
  auto answer = call_ordered("shell_run_command", {{"command", "  echo err >&2; exit 4  "}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"stdout":"err\n","stderr":"","exit_code":4,"timed_out":false,"truncated":false})");
  // Nothing was handed out, so nothing stays behind: the list does not grow per command.
  auto list = call("shell_bg_list");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, json::array());
  std::shared_lock lock(state_->background_mutex);
  EXPECT_TRUE(state_->background.empty());
}

TEST_F(OneShotTest, SlowCommandDetachesAndIsListed) {
  auto answer = call("shell_run_command", {{"command", "echo started; sleep 30"}, {"timeoutSecs", 0}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["detached"], true);
  EXPECT_TRUE((*answer)["exit_code"].is_null());
  EXPECT_EQ((*answer)["timed_out"], false);
  EXPECT_EQ((*answer)["stdout"], "started\n");
  const auto handle = (*answer)["handle"].get<std::uint32_t>();
  auto list = call("shell_bg_list");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["handle"], handle);
  EXPECT_EQ((*list)[0]["exited"], false);
  EXPECT_TRUE(call("shell_bg_kill", {{"handle", handle}}));
}

TEST_F(OneShotTest, RefusalsOfTheDetachableRun) {
  auto blank = call("shell_run_command", {{"command", "   "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "empty command");
  TempDir outside;
  auto refused = call("shell_run_command", {{"command", "true"}, {"cwd", outside.path().string()}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cwd is outside the authorized workspace: ")) << refused.error();
  EXPECT_EQ(state_->next_handle.load(), 1u);
}

// A command that prints and exits at once must never lose its last line to the race between
// the exit and the pipe readers.
TEST_F(OneShotTest, LastLineIsAlwaysDelivered) {
  for (int i = 0; i < 200; ++i) {
    auto run = shell::run_detachable_command(*state_, *registry_, "printf 'first\\nlast %s\\n' " + std::to_string(i),
                                             std::nullopt, WorkspaceEnv::local(), 10);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->stdout_text, "first\nlast " + std::to_string(i) + "\n") << "run " << i;
    ASSERT_EQ(run->exit_code, 0);
  }
}

}  // namespace
}  // namespace torvanel::testing
