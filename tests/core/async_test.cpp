/*
 * Checks the building blocks that threads and coroutines use to wait for each other: cancellation,
 * semaphores, watched values, work counts, single replies and channels. Most tests bring one side
 * into a wait, act from the other side, then check who wakes, in what order and with what result.
 * Waits of an hour stand for "until woken": a lost wake-up shows as a hang. Short sleeps before a
 * negative check give a blocked thread time to get through wrongly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/async.hpp"

namespace torvanel {
namespace {

TEST(CancelToken, CallbacksRunOnceAndLateRegistrationRunsAtOnce) {
  CancelToken token;
  int calls = 0;
  // The callbacks add 100, 1 and 10, so the total shows which of them ran and how often.
  auto removed = token.on_cancel([&] { calls += 100; });
  token.on_cancel([&] { ++calls; });
  token.remove_callback(removed);
  EXPECT_FALSE(token.wait_for(std::chrono::milliseconds(1)));
  CancelToken copy = token;  // copies share the state
  copy.cancel();
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(calls, 1);
  // The token is already cancelled, so the callback runs during registration: 1 + 10 = 11.
  token.on_cancel([&] { calls += 10; });
  EXPECT_EQ(calls, 11);
  EXPECT_TRUE(token.wait_for(std::chrono::hours(1)));  // returns at once
}

TEST(CancelToken, WakesASleepingWaiter) {
  CancelToken token;
  // The thread holds a copy, which shares the state. If cancel comes before the wait begins, the
  // wait returns at once, so either order passes.
  std::thread t([token] { token.wait_for(std::chrono::hours(1)); });
  token.cancel();
  t.join();  // would hang if the wait were not woken
}

TEST(FifoSemaphore, BlockingWaitersAreServedInRequestOrder) {
  auto sem = FifoSemaphore::create(1);
  auto first = sem->acquire();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  // Each thread is seen waiting before the next one starts, which makes the request order certain.
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      // The permit outlives the lock on the list, so the next waiter cannot append before this one
      // has finished.
      auto p = sem->acquire();
      std::lock_guard lock(m);
      order.push_back(i);
    });
    while (sem->waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  EXPECT_FALSE(sem->try_acquire());
  first.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(sem->available(), 1u);
}

// A free coroutine: its parameters live in its frame (lambda captures would not).
boost::asio::awaitable<void> take_permit(std::shared_ptr<FifoSemaphore> sem, boost::asio::any_io_executor ex,
                                         std::vector<int>* out, int id) {
  // The permit is held until the coroutine ends, and its release lets the next one continue.
  auto permit = co_await sem->async_acquire(ex);
  out->push_back(id);
}

TEST(FifoSemaphore, CoroutinesWaitWithoutBlockingTheirThread) {
  boost::asio::io_context io;
  auto sem = FifoSemaphore::create(1);
  auto held = sem->acquire();
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    boost::asio::co_spawn(io, take_permit(sem, io.get_executor(), &order, i), boost::asio::detached);
  }
  // poll runs what is ready and returns instead of waiting. A blocking acquire in a coroutine
  // would hang here, since this same thread holds the permit.
  io.poll();  // all three suspend; the thread is free
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(sem->waiting(), 3u);
  held.release();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(KeyedSemaphore, OneHolderPerKeyAndIdleKeysForgotten) {
  KeyedSemaphore locks;
  {
    auto a = locks.acquire("/work/a");
    std::atomic<bool> other_key_done{false};
    std::thread t([&] {
      auto b = locks.acquire("/work/b");  // a different key is not blocked
      other_key_done = true;
    });
    t.join();
    EXPECT_TRUE(other_key_done);
    std::atomic<bool> same_key_done{false};
    std::thread u([&] {
      auto again = locks.acquire("/work/a");
      same_key_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(same_key_done);
    a.release();
    u.join();
    EXPECT_TRUE(same_key_done);
  }
  // All permits have been released by now, so neither path still has an entry.
  EXPECT_EQ(locks.key_count(), 0u);
}

TEST(WatchValue, WaitersSeeEveryChange) {
  WatchValue<int> watch(0);
  auto v0 = watch.version();
  EXPECT_FALSE(watch.wait_changed(v0, std::chrono::milliseconds(1)));
  std::vector<int> seen;
  watch.subscribe([&](const int& v) { seen.push_back(v); });
  std::thread t([&] { watch.set(7); });
  // The wait compares against v0, read before the thread started, so a change made before the wait
  // begins is not missed.
  auto changed = watch.wait_changed(v0, std::chrono::hours(1));
  t.join();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->first, 7);
  // Subscribing does not replay the current value, or a 0 would come first.
  EXPECT_EQ(seen, std::vector<int>{7});
}

TEST(WatchValue, TheSendersEndWakesWaitersAndIsReportedAsSuch) {
  using namespace std::chrono_literals;
  WatchValue<int> watch(0);
  watch.set(1);
  // Taken after set(1), so no change is pending and only the close can end the long wait below.
  const auto seen = watch.version();
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    watch.close();
  });
  const auto started = std::chrono::steady_clock::now();
  auto next = watch.wait_next(seen, std::chrono::hours(1));
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
  EXPECT_EQ(next.state, WatchValue<int>::Wait::Closed);
  EXPECT_EQ(next.value, 1);
  EXPECT_TRUE(watch.closed());
  EXPECT_FALSE(watch.wait_changed(seen, std::chrono::hours(1)));  // at once, unchanged
  watch.set(2);                                                   // nothing follows the end
  EXPECT_EQ(watch.get(), 1);
  EXPECT_EQ(watch.version(), seen);
  // A change made before the end is still reported as a change.
  WatchValue<int> later(0);
  later.set(5);
  later.close();
  // Both a change and the end are pending. The change is reported first, and asking again with its
  // version gives Closed.
  auto changed = later.wait_next(0, 1ms);
  EXPECT_EQ(changed.state, WatchValue<int>::Wait::Changed);
  EXPECT_EQ(changed.value, 5);
  EXPECT_EQ(later.wait_next(changed.version, 1ms).state, WatchValue<int>::Wait::Closed);
  EXPECT_EQ(WatchValue<int>(0).wait_next(0, 1ms).state, WatchValue<int>::Wait::TimedOut);
}

TEST(InFlight, WaitsForEveryHoldAndAHoldMayOutliveItsCounter) {
  // Declared outside the block so that it is destroyed after the counter.
  InFlight::Hold outliving;
  {
    InFlight work;
    work.wait_idle();  // none yet: returns at once
    InFlight::Hold first = work.hold();
    InFlight::Hold second = work.hold();
    InFlight::Hold moved = std::move(second);  // still one piece of work
    EXPECT_EQ(work.count(), 2u);
    std::atomic<bool> idle{false};
    std::thread waiter([&] {
      work.wait_idle();
      idle = true;
    });
    first.release();
    // If this counted again, the count would reach zero while the moved hold is still out, and the
    // waiter would wake early.
    first.release();  // once only
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(idle);
    moved.release();
    waiter.join();  // would hang if the last release did not wake it
    EXPECT_TRUE(idle);
    outliving = work.hold();
  }
  outliving.release();  // the counter is gone; the shared count is not
}

TEST(OneShot, AWorkerNeverBeginsForAWaiterThatGaveUp) {
  using namespace std::chrono_literals;
  {
    auto [tx, rx] = make_one_shot<int>();
    EXPECT_FALSE(rx.wait_for(20ms).has_value());
    EXPECT_TRUE(tx.receiver_gone());
    // A worker that asks first learns that nobody is waiting and can skip the work.
    EXPECT_FALSE(tx.begin());
    EXPECT_FALSE(tx.send(1));
  }
  {
    // Begun before the waiter gave up: the work counts as started, its reply is dropped.
    auto [tx, rx] = make_one_shot<int>();
    EXPECT_TRUE(tx.begin());
    EXPECT_FALSE(rx.wait_for(20ms).has_value());
    // Having begun once, the sender keeps its yes even though the waiter has left since; only send
    // reports that the reply went nowhere.
    EXPECT_TRUE(tx.begin());
    EXPECT_FALSE(tx.send(2));
  }
  {
    auto [tx, rx] = make_one_shot<int>();
    std::thread worker([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(10ms);
      tx.send(3);
    });
    EXPECT_EQ(rx.wait_for(10s), 3);
    worker.join();
  }
  {
    // A worker that goes without replying wakes the waiter at once.
    auto [tx, rx] = make_one_shot<int>();
    // The sender lives in the thread's lambda and is destroyed with it, which is what ends the
    // wait.
    std::thread worker([tx = std::move(tx)]() mutable { std::this_thread::sleep_for(10ms); });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rx.wait().has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    worker.join();
  }
}

TEST(Channel, DrainsAfterTheLastSenderAndRefusesOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  // A copy counts as a sender of its own, so the channel stays open until both are reset.
  auto copy = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(copy.send(2));
  tx.reset();
  EXPECT_FALSE(rx.ended());
  copy.reset();
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  // Empty only after both queued values are out: losing the last sender does not discard them.
  EXPECT_FALSE(rx.recv().has_value());
  EXPECT_TRUE(rx.ended());

  auto [tx2, rx2] = make_channel<int>();
  // A timeout also gives an empty result, here with the sender still present.
  EXPECT_FALSE(rx2.recv_for(std::chrono::milliseconds(5)).has_value());
  rx2.close();
  EXPECT_TRUE(tx2.receiver_gone());
  EXPECT_FALSE(tx2.send(3));
}

}  // namespace
}  // namespace torvanel
