// Real-time runs of the memory watch with a one-second grace.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lsp_harness.hpp"

namespace torvanel::testing {
namespace {

class LspMemoryWatch : public ::testing::Test {
 protected:
  // Runs before each test's body, so the short timings are in place before any server is spawned.
  LspMemoryWatch() {
    h.state().timings.grace = 1s;
    h.state().timings.grace_check = 100ms;
    h.state().timings.measure_every = 200ms;
  }
  LspHarness h;
};

TEST_F(LspMemoryWatch, AServerOverItsBudgetIsKilledWithTheReason) {
  auto server = h.spawn_fake({"hold", "300"}, {{"maxRssMb", 100}});
  ASSERT_TRUE(server) << server.error();
  auto notice = h.wait_exit(*server, 15s);
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["code"], 1);
  const std::string reason = (*notice)["reason"].get<std::string>();
  const std::string prefix = "Killed after exceeding the 100 MB memory budget (";
  ASSERT_TRUE(reason.starts_with(prefix)) << reason;
  ASSERT_TRUE(reason.ends_with(" MB resident).")) << reason;
  // Whatever the server held when it was measured (it may still be filling its 300 MB on a
  // loaded machine), over the budget.
  EXPECT_GT(std::stoi(reason.substr(prefix.size())), 100);
}

TEST_F(LspMemoryWatch, ABudgetOfZeroKillsAtTheGracesEnd) {
  // Taken before the spawn, so a slow start only lengthens the measured time and cannot break the
  // lower bound.
  const auto started = std::chrono::steady_clock::now();
  auto server = h.spawn_fake({"noread"}, {{"maxRssMb", 0}});
  ASSERT_TRUE(server);
  auto notice = h.wait_exit(*server, 10s);
  ASSERT_TRUE(notice);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE((*notice)["reason"].get<std::string>().starts_with("Killed after exceeding the 0 MB memory budget"));
}

TEST_F(LspMemoryWatch, ResidentEqualToTheBudgetIsAllowedAndAnEarlyExitIsNeverMeasured) {
  auto reads = std::make_shared<std::atomic<int>>(0);
  // Reports 50 << 20 = 52428800 bytes, exactly the 50 MB budget. The counter is shared because the
  // harness, a fixture member, outlives this body's locals and may still call the reader.
  h.state().resident = [reads](pid_t) -> std::optional<std::uint64_t> {
    reads->fetch_add(1);
    return std::uint64_t{50} << 20;
  };
  auto quick = h.spawn_fake({"chunks", "0"}, {{"maxRssMb", 50}});
  ASSERT_TRUE(quick);
  ASSERT_TRUE(h.wait_exit(*quick));
  // Longer than the one-second grace, so a watch that went on after the exit would have read by
  // now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(reads->load(), 0);

  auto server = h.spawn_fake({"noread"}, {{"maxRssMb", 50}});
  ASSERT_TRUE(server);
  std::this_thread::sleep_for(2s);
  // About one second is left after the grace, room for some five reads 200 ms apart; asking for
  // two leaves slack on a loaded machine.
  EXPECT_GE(reads->load(), 2);
  EXPECT_TRUE(h.registered(server->id));
  EXPECT_FALSE(h.wait_exit(*server, 10ms));
}

}  // namespace
}  // namespace torvanel::testing
