// The lane lock around workspace writes, against real git: writes from two worktrees of one
// repository take turns, a cancelled turn stops waiting, and calls outside a repository (or
// without a root) never wait.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "modules/harness/lanes/lanes.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "support/real_git.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the write spies saw.
std::atomic<int> g_running{0};
std::atomic<int> g_most_at_once{0};
std::atomic<int> g_runs{0};
std::atomic<int> g_runs_with_lock{0};
fs::path g_lock_dir;

ToolExecutionResult write_spy(const ToolCall& call, ToolCallContext&) {
  int now = ++g_running;
  for (int seen = g_most_at_once.load(); now > seen && !g_most_at_once.compare_exchange_weak(seen, now);) {
  }
  if (fs::exists(g_lock_dir)) ++g_runs_with_lock;
  std::this_thread::sleep_for(150ms);
  --g_running;
  ++g_runs;
  return tool_success(std::string(call.name));
}

ToolExecutionResult command_spy(const ToolCall&, ToolCallContext&) {
  ++g_runs;
  return tool_success(fs::exists(g_lock_dir));
}

constexpr std::array kRoutes = {lane_locked_route("write_file", &write_spy),
                                alias_route("create_file", lane_locked_route("write_file", &write_spy)),
                                lane_locked_route("edit_file", &write_spy), tool_route("run_command", &command_spy)};
const ToolTable kTable{kRoutes};

struct LaneLock : ::testing::Test {
  testing::GitHome git;
  fs::path repo = git.home().home() / "repo";
  fs::path linked = git.home().home() / "linked";
  void SetUp() override {
    fs::create_directories(repo);
    testing::real_git(repo, {"init", "-q"});
    std::ofstream(repo / "a.txt") << "one\n";
    testing::real_git(repo, {"add", "a.txt"});
    testing::real_git(repo, {"commit", "-qm", "one"});
    testing::real_git(repo, {"worktree", "add", "-q", "--detach", linked.string()});
    g_lock_dir = repo / ".git" / "torvanel-lane.lock";
    g_running = 0;
    g_most_at_once = 0;
    g_runs = 0;
    g_runs_with_lock = 0;
  }
  static ToolExecutionResult write(std::string_view tool, std::optional<std::string> root, CancelToken cancel = {}) {
    ToolCallContext ctx;
    ctx.workspace_root = std::move(root);
    ctx.cancel = std::move(cancel);
    return dispatch_tool(kTable, "c", tool, json::object(), ctx, std::chrono::steady_clock::now());
  }
};

TEST_F(LaneLock, WritesFromTwoWorktreesTakeTurns) {
  std::vector<std::future<ToolExecutionResult>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return write("write_file", repo.string()); }));
    calls.push_back(std::async(std::launch::async, [&] { return write("create_file", linked.string()); }));
  }
  for (auto& c : calls) EXPECT_TRUE(c.get().success);
  EXPECT_EQ(g_runs, 6);
  EXPECT_EQ(g_most_at_once, 1);
  EXPECT_EQ(g_runs_with_lock, 6);        // the lock directory was there while each ran
  EXPECT_FALSE(fs::exists(g_lock_dir));  // and went with the last result
}

TEST_F(LaneLock, ACancelledTurnStopsWaitingAndRunsNothing) {
  auto held = acquire_lane_lock(repo);
  ASSERT_TRUE(held);
  CancelToken cancel;
  auto call = std::async(std::launch::async, [&] { return write("edit_file", linked.string(), cancel); });
  EXPECT_EQ(call.wait_for(300ms), std::future_status::timeout);  // waiting for the holder
  cancel.cancel();
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  auto r = call.get();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Turn cancelled.");
  EXPECT_EQ(g_runs, 0);
  EXPECT_TRUE(fs::exists(g_lock_dir));  // the holder's lock is untouched
}

TEST_F(LaneLock, NoWaitOutsideARepositoryOrWithoutARootOrForOtherTools) {
  auto held = acquire_lane_lock(repo);
  ASSERT_TRUE(held);
  fs::path plain = git.home().home() / "plain";
  fs::create_directories(plain);
  // Each of these would wait for the held lock if it took it; they run while it is held.
  for (std::optional<std::string> root : {std::optional<std::string>(plain.string()), std::optional<std::string>(),
                                          std::optional<std::string>("   "), std::optional<std::string>("")}) {
    auto call = std::async(std::launch::async, [&] { return write("write_file", root); });
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready) << root.value_or("(none)");
    EXPECT_TRUE(call.get().success);
  }
  auto command = write("run_command", repo.string());
  EXPECT_EQ(command.result, true);  // ran beside the held lock
  EXPECT_EQ(g_runs, 5);
}

}  // namespace
}  // namespace torvanel::harness
