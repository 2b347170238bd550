// The control server under floods of connections, each flood bounded in count and time and
// /health asked while it lasts: a waiting connection holds no thread, one deadline holds for
// a request's head and body, and past the cap the newest connection is refused with 503.
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "control_client.hpp"
#include "core/listen_limits.hpp"
#include "core/runtime.hpp"

namespace torvanel::control::testing {
namespace {

using namespace std::chrono_literals;
using ControlLimitsTest = ControlServerFixture;

std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory() ? 1 : 0;
  return n;
}

std::string health_status(std::uint16_t port) {
  return parse_answer(exchange(port, "GET /health HTTP/1.1\r\n\r\n")).status_line;
}

TEST_F(ControlLimitsTest, StalledBodiesHoldNoThreadAndEndAtTheRequestDeadline) {
  (void)Runtime::shared();  // its pools are counted before the flood, not during it
  state->options.timings.read_timeout = 1000ms;
  ASSERT_TRUE(start());
  ASSERT_EQ(health_status(port()), "HTTP/1.1 200 OK");
  const std::size_t threads_before = thread_count();

  // 150 bodies announced at 4 MB, with the token (one without is answered at its head), then
  // a byte every 100 ms.
  const std::string head =
      "POST /bots HTTP/1.1\r\nAuthorization: Bearer " + token() + "\r\nContent-Length: 4000000\r\n\r\nx";
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 150; ++i) {
    flood.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(flood.back()->connected()) << i;
    flood.back()->send(head);
  }
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(health_status(port()), "HTTP/1.1 200 OK");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
  EXPECT_LT(thread_count(), threads_before + 10);

  // The trickle does not hold a connection past the one-second deadline of its request.
  std::size_t open = flood.size();
  while (open > 0 && std::chrono::steady_clock::now() - begun < 5s) {
    open = 0;
    for (auto& c : flood) {
      if (c->closed_by_server()) continue;
      c->send(" ");
      ++open;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(open, 0u);
  for (auto& c : flood) EXPECT_EQ(c->received(), "");
  EXPECT_EQ(health_status(port()), "HTTP/1.1 200 OK");
}

// Heads without the token that announce bodies never sent: each is answered 401 as soon as its
// head is in and closed, so that however many come they hold no place under the cap.
TEST_F(ControlLimitsTest, AHeadWithoutTheTokenIsAnswered401BeforeItsBody) {
  state->options.max_connections = 16;
  state->options.timings.read_timeout = 20s;  // nothing here may wait for it
  ASSERT_TRUE(start());
  const auto begun = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 300; ++i) {
    flood.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(flood.back()->connected()) << i;
    flood.back()->send(i % 2 ? "POST /bots HTTP/1.1\r\nContent-Length: 60000000\r\n\r\n"
                             : "POST /bots HTTP/1.1\r\nAuthorization: Bearer wrong\r\nContent-Length: 9\r\n\r\n{");
    const Answer answer = parse_answer(flood.back()->read_all());
    ASSERT_EQ(answer.status_line, "HTTP/1.1 401 Unauthorized") << i;
    EXPECT_EQ(json::parse(answer.body).at("error"), "unauthorized");
  }
  EXPECT_EQ(health_status(port()), "HTTP/1.1 200 OK");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
}

// The cap follows the soft descriptor limit, which the program raises to the hard one at start.
TEST(DescriptorLimit, RaisedToTheHardLimitAndTheCapFollows) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 128);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(listener_connection_cap(), 32u);
  raise_descriptor_limit();
  rlimit raised{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, before.rlim_max);
  const std::size_t hard = before.rlim_max == RLIM_INFINITY ? 1024 * 4 : static_cast<std::size_t>(before.rlim_max);
  EXPECT_EQ(listener_connection_cap(), std::clamp<std::size_t>(hard / 4, 16, 1024));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

TEST_F(ControlLimitsTest, PastTheCapTheNewestConnectionIsRefusedWith503) {
  state->options.max_connections = 8;
  state->options.timings.read_timeout = 1000ms;
  ASSERT_TRUE(start());
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(held.back()->connected()) << i;
    held.back()->send("GET /health HTTP/1.1\r\n");
  }
  for (int i = 0; i < 4; ++i) {
    RawClient newest(port());
    ASSERT_TRUE(newest.connected());
    const Answer refused = parse_answer(newest.read_all());
    EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(json::parse(refused.body).at("error"), "busy");
  }
  EXPECT_EQ(health_status(port()), "HTTP/1.1 503 Service Unavailable");

  // The held ones end at their deadline, unanswered; then the server answers again.
  for (auto& c : held) EXPECT_EQ(c->read_all(), "");
  std::string status;
  for (int i = 0; i < 50 && (status = health_status(port())) != "HTTP/1.1 200 OK"; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace torvanel::control::testing
