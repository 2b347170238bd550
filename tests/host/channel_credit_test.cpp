#include "host/channel_credit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace torvanel::host {
namespace {

using namespace std::chrono_literals;

// A page that never acknowledges: the sender stops at the cap, and the page going away
// releases it with "gone".
TEST(ChannelCredit, ASenderStopsAtTheCapUntilAcknowledgedOrTheNextPage) {
  ChannelCredit credit(100);
  const auto epoch = credit.epoch();
  EXPECT_EQ(credit.take(7, epoch, 60, true), SendResult::Queued);
  EXPECT_EQ(credit.take(7, epoch, 40, true), SendResult::Queued);   // exactly at the cap
  EXPECT_EQ(credit.take(8, epoch, 100, true), SendResult::Queued);  // another channel has its own

  std::atomic<int> state{0};  // 0 waiting, 1 queued, 2 gone
  std::thread sender([&] { state = credit.take(7, epoch, 10, true) == SendResult::Queued ? 1 : 2; });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(state.load(), 0) << "the sender went past the cap";
  credit.ack(7, 5);  // not enough room yet
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(state.load(), 0);
  credit.new_page();  // reload
  sender.join();
  EXPECT_EQ(state.load(), 2);
  // Channels of the old page stay gone; the new page's channels start empty.
  EXPECT_EQ(credit.take(7, epoch, 1, true), SendResult::Gone);
  EXPECT_EQ(credit.take(7, credit.epoch(), 1, true), SendResult::Queued);
}

TEST(ChannelCredit, AcknowledgementsMakeRoomAndAClosedWindowIsGone) {
  ChannelCredit credit(100);
  const auto epoch = credit.epoch();
  ASSERT_EQ(credit.take(1, epoch, 100, true), SendResult::Queued);
  std::thread sender([&] { EXPECT_EQ(credit.take(1, epoch, 50, true), SendResult::Queued); });
  std::this_thread::sleep_for(50ms);
  credit.ack(1, 60);
  sender.join();
  EXPECT_EQ(credit.outstanding(1), 90u);
  // One message larger than the cap passes when nothing is outstanding, never waits forever.
  EXPECT_EQ(credit.take(2, epoch, 500, true), SendResult::Queued);
  // A sender that may not wait (the main loop) is never held back.
  EXPECT_EQ(credit.take(1, epoch, 500, false), SendResult::Queued);
  std::thread waiting([&] { EXPECT_EQ(credit.take(1, epoch, 1, true), SendResult::Gone); });
  std::this_thread::sleep_for(30ms);
  credit.close();
  waiting.join();
  EXPECT_EQ(credit.take(3, 0, 1, true), SendResult::Gone);
}

}  // namespace
}  // namespace torvanel::host
