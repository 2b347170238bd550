// A server's output read on the page's loop (a loop of the test's own stands for it): frames in
// order across reads, the end seen, and a page that falls behind moving the reader to a thread
// whose sends wait for it, with nothing lost or reordered.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sys_call.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/lsp/framing.hpp"
#include "modules/lsp/session.hpp"
#include "modules/lsp/stdout_pump.hpp"

namespace torvanel::lsp {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kChannel = 7;

// The page's side: every message the host hands over, and the loop that stands for the page's.
class PumpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.set_channel_sink([this](const std::string&, std::uint64_t, const host::ChannelPayload& payload) {
      const auto& bytes = std::get<std::vector<std::uint8_t>>(payload);
      std::lock_guard lock(mutex_);
      received_.emplace_back(bytes.begin(), bytes.end());
      changed_.notify_all();
    });
    host_.set_watcher([this](int fd, std::function<bool()> readable) {
      loops_.emplace_back([this, fd, readable = std::move(readable)] {
        for (;;) {
          pollfd waiting{fd, POLLIN, 0};
          ::poll(&waiting, 1, 1000);
          if (!readable()) break;
        }
        loop_ended_.store(true);
      });
      return true;
    });
    auto pipe = sys::pipe2(O_CLOEXEC);
    ASSERT_TRUE(pipe);
    out_ = std::move((*pipe)[0]);
    in_ = std::move((*pipe)[1]);
  }

  void TearDown() override {
    in_.reset();
    for (auto& loop : loops_) loop.join();
  }

  void start() {
    session_->id = 1;
    std::make_shared<StdoutPump>(session_, std::move(out_), host::Channel(&host_, "main", kChannel), state_)->start();
  }

  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_.get(), bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  }

  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  bool wait_done(std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!session_->reader_done.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return session_->reader_done.load();
  }

  host::HeadlessHost host_;
  std::shared_ptr<LspState> state_ = std::make_shared<LspState>();
  std::shared_ptr<LspSession> session_ = std::make_shared<LspSession>();
  UniqueFd out_, in_;
  std::vector<std::thread> loops_;
  std::atomic<bool> loop_ended_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
};

TEST_F(PumpFixture, OnTheLoopFramesArriveInOrderWhateverTheReadsCutAndTheEndIsSeen) {
  start();
  ASSERT_EQ(loops_.size(), 1u) << "the reader runs on the loop";
  const std::string first = frame_message(R"({"id":1,"result":"é"})");
  const std::string second = frame_message(R"({"id":2,"result":null})");
  // A frame cut inside its header, then the rest with a whole frame behind it.
  write_all(first.substr(0, 9));
  std::this_thread::sleep_for(20ms);
  write_all(first.substr(9) + second);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(received(), (std::vector<std::string>{R"({"id":1,"result":"é"})", R"({"id":2,"result":null})"}));
  EXPECT_FALSE(session_->reader_done.load());
  in_.reset();
  EXPECT_TRUE(wait_done());
  for (auto& loop : loops_) loop.join();
  loops_.clear();
  EXPECT_TRUE(loop_ended_.load()) << "the loop lets go of a pipe that ended";
}

TEST_F(PumpFixture, APageBehindMovesTheReaderToAThreadWhoseSendsWaitForThePage) {
  constexpr std::size_t kCap = 16 * 1024;
  constexpr int kFrames = 200;
  host_.hold_raw_bytes(kCap);
  start();
  const std::string body(1000, 'x');
  std::vector<std::string> expected;
  std::string all;
  for (int i = 0; i < kFrames; ++i) {
    expected.push_back(std::to_string(i) + body);
    all += frame_message(expected.back());
  }
  std::thread writer([&] { write_all(all); });
  // The loop stops reading once the page holds its cap, long before the output ends.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!loop_ended_.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(loop_ended_.load());
  EXPECT_FALSE(session_->reader_done.load());
  // Unacknowledged, the page is sent no more than a read past its cap.
  std::this_thread::sleep_for(100ms);
  const std::size_t held = received().size();
  EXPECT_LT(held, static_cast<std::size_t>(kFrames));
  EXPECT_LE(held * 1000, kCap + FrameReader::kReadSize + 2 * 1000);
  // The page catches up: acknowledged, everything comes, in order.
  std::size_t acked = 0;
  while (!session_->reader_done.load() || acked < received().size()) {
    auto now = received();
    for (; acked < now.size(); ++acked) host_.acknowledge(kChannel, now[acked].size());
    if (std::chrono::steady_clock::now() > end + 10s) break;
    if (now.size() == static_cast<std::size_t>(kFrames)) in_.reset();
    std::this_thread::sleep_for(2ms);
  }
  writer.join();
  EXPECT_EQ(received(), expected);
  EXPECT_TRUE(wait_done());
}

}  // namespace
}  // namespace torvanel::lsp
