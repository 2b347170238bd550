// Session event streams over real connections: the journal replay, the ready frame, live
// events from the harness's turn sink, keepalives, and every way a stream ends (rotation,
// reconfiguration, a client that stops reading).
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "control_client.hpp"
#include "modules/control/event_stream.hpp"
#include "modules/harness/jobs/schedule_runner.hpp"
#include "modules/harness/journal/journal.hpp"

namespace torvanel::control::testing {
namespace {

using ControlStreamTest = ControlServerFixture;

constexpr std::string_view kHead =
    "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\nconnection: keep-alive\r\n\r\n";

std::unique_ptr<RawClient> open_stream(std::uint16_t port, const std::string& token, const std::string& target) {
  auto c = std::make_unique<RawClient>(port);
  c->send("GET " + target + " HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
  return c;
}

std::vector<std::uint64_t> replayed_seqs(const std::vector<std::string>& frames) {
  std::vector<std::uint64_t> out;
  for (const auto& f : frames) {
    auto j = json::parse(f, nullptr, false);
    if (j.is_object() && j.value("replayed", false)) out.push_back(j["seq"].get<std::uint64_t>());
  }
  return out;
}

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (auto i = from; i <= to; ++i) out.push_back(i);
  return out;
}

// Waits (without a time limit of its own: ctest's ends a hung test) until `done` holds.
template <class F>
void wait_for(F done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What a stalled stream may add to the process: its queue's cap of events and their copies.
// Under AddressSanitizer the freed blocks it holds back (32 MiB, set by scripts/sanitize) and
// the red zones around each event count too.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStalledStreamGrowth = std::size_t(128) << 20;
#else
constexpr std::size_t kStalledStreamGrowth = std::size_t(64) << 20;
#endif

constexpr std::string_view kReadyEnd = R"("type":"control-ready"})"
                                       "\n\n";

TEST_F(ControlStreamTest, ReplaysTheJournalTailThenSaysReady) {
  for (int i = 1; i <= 800; ++i)
    harness::journal_append(*harness->journal, "s1", json{{"type", "text-delta"}, {"n", i}});
  ASSERT_TRUE(start());
  struct Case {
    std::string query;
    std::vector<std::uint64_t> seqs;
  } cases[] = {
      {"", range(301, 800)},
      {"?after=abc", range(301, 800)},
      {"?after=790", range(791, 800)},
      {"?after=+795", range(796, 800)},
      {"?after=800", {}},
  };
  for (const auto& c : cases) {
    auto client = open_stream(port(), token(), "/sessions/s1/events" + c.query);
    ASSERT_TRUE(client->read_until(kReadyEnd)) << c.query;
    EXPECT_TRUE(client->received().starts_with(kHead)) << c.query;
    auto frames = stream_frames(client->received());
    EXPECT_EQ(replayed_seqs(frames), c.seqs) << c.query;
    ASSERT_EQ(frames.size(), c.seqs.size() + 1);
    EXPECT_EQ(frames.back(), R"({"running":false,"sessionId":"s1","type":"control-ready"})");
    if (!c.seqs.empty()) {
      EXPECT_EQ(frames.front(), fmt::format(R"({{"event":{{"n":{0},"type":"text-delta"}},"replayed":true,"seq":{0}}})",
                                            c.seqs.front()));
    }
  }
}

TEST_F(ControlStreamTest, UnknownSessionIsReadyThenKeepsAlive) {
  ASSERT_TRUE(start());
  harness::register_running_turn(*harness->running_turns, "busy");
  auto idle = open_stream(port(), token(), "/sessions/nobody/events");
  ASSERT_TRUE(idle->read_until(kReadyEnd));
  EXPECT_EQ(stream_frames(idle->received()),
            (std::vector<std::string>{R"({"running":false,"sessionId":"nobody","type":"control-ready"})"}));
  ASSERT_TRUE(idle->read_until(": keepalive\n\n"));
  ASSERT_TRUE(idle->read_until(": keepalive\n\n: keepalive\n\n"));
  auto busy = open_stream(port(), token(), "/sessions/busy/events");
  ASSERT_TRUE(busy->read_until(kReadyEnd));
  EXPECT_EQ(stream_frames(busy->received()).back(), R"({"running":true,"sessionId":"busy","type":"control-ready"})");
  // An id with an encoded slash reaches the stream as one segment.
  auto slashed = open_stream(port(), token(), "/sessions/a%2Fb/events");
  ASSERT_TRUE(slashed->read_until(kReadyEnd));
  EXPECT_NE(slashed->received().find(R"("sessionId":"a/b")"), std::string::npos);
}

TEST_F(ControlStreamTest, LiveEventsReachEachStreamOfTheirSessionOnce) {
  ASSERT_TRUE(start());
  auto a = open_stream(port(), token(), "/sessions/s1/events");
  auto b = open_stream(port(), token(), "/sessions/s1/events");
  auto other = open_stream(port(), token(), "/sessions/s2/events");
  for (auto* c : {a.get(), b.get(), other.get()}) ASSERT_TRUE(c->read_until(kReadyEnd));
  auto status = call("control_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["subscribers"], 3);

  // Published the way a control-run turn publishes: through the harness's session sink.
  auto sink = harness::new_session_event_sink([this] { return running_hub(app); }, "s1");
  sink(json{{"type", "text-delta"}, {"delta", "hi"}});
  sink(json{{"type", "finish"}});
  const std::string first = R"({"event":{"delta":"hi","type":"text-delta"},"replayed":false,"seq":null})";
  const std::string second = R"({"event":{"type":"finish"},"replayed":false,"seq":null})";
  for (auto* c : {a.get(), b.get()}) {
    ASSERT_TRUE(c->read_until(second));
    auto frames = stream_frames(c->received());
    std::vector<std::string> live;
    for (const auto& f : frames)
      if (f.find(R"("replayed":false)") != std::string::npos) live.push_back(f);
    EXPECT_EQ(live, (std::vector<std::string>{first, second}));
  }
  // s2 saw nothing but its ready frame (and keepalives) by the time it keeps alive again.
  ASSERT_TRUE(other->read_until(": keepalive\n\n"));
  EXPECT_EQ(other->received().find("replayed\":false"), std::string::npos);

  // A client that went away is dropped at the next write.
  a.reset();
  sink(json{{"type", "text-delta"}, {"delta", "again"}});
  wait_for([&] {
    sink(json{{"type", "ping"}});
    return call("control_status").value()["subscribers"] == 2;
  });
}

TEST_F(ControlStreamTest, RotationAndReconfigurationEndEveryStream) {
  state->options.timings.stream_poll = std::chrono::hours(1);  // the wake, not the poll, ends them
  state->options.timings.keepalive_after = std::chrono::hours(1);
  auto first = start();
  ASSERT_TRUE(first);
  std::vector<std::unique_ptr<RawClient>> streams;
  for (const char* s : {"s1", "s2"}) {
    streams.push_back(open_stream(port(), token(), std::string("/sessions/") + s + "/events"));
    ASSERT_TRUE(streams.back()->read_until(kReadyEnd));
  }
  ASSERT_TRUE(call("control_rotate_token"));
  for (auto& c : streams) c->read_all();  // ends: the server closed it
  EXPECT_EQ(first->subscriber_count(), 0u);

  streams.clear();
  for (const char* s : {"s1", "s1"}) {
    streams.push_back(open_stream(port(), token(), std::string("/sessions/") + s + "/events"));
    ASSERT_TRUE(streams.back()->read_until(kReadyEnd));
  }
  ASSERT_TRUE(call("control_configure", json{{"enabled", true}, {"bindLan", false}}));
  for (auto& c : streams) c->read_all();
  EXPECT_EQ(first->subscriber_count(), 0u);
}

TEST_F(ControlStreamTest, AClientThatStopsReadingIsCutOff) {
  struct Case {
    const char* what;
    std::chrono::milliseconds send_timeout;
    std::size_t cap;
  } cases[] = {
      {"queue cap", std::chrono::milliseconds(30'000), 10'000},
      {"send time-out", std::chrono::milliseconds(300), std::size_t(1) << 30},
  };
  const json event = {{"type", "text-delta"}, {"delta", std::string(1024, 'x')}};
  for (const auto& c : cases) {
    state->options.timings.send_timeout = c.send_timeout;
    state->options.timings.stream_queue_cap = c.cap;
    auto server = start();
    ASSERT_TRUE(server);
    auto stalled = open_stream(port(), token(), "/sessions/s1/events");
    ASSERT_TRUE(stalled->read_until(kReadyEnd));
    std::size_t before = resident_bytes();
    std::size_t published = 0;
    // 100,000 events of 1 KiB at most; the client reads none of them.
    while (server->subscriber_count() != 0 && published < 100'000) {
      publish_session_event(*server->hub(), "s1", event);
      ++published;
    }
    if (c.cap < 100'000) {
      EXPECT_EQ(server->subscriber_count(), 0u) << c.what;
      EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), kStalledStreamGrowth) << c.what;
    }
    wait_for([&] {
      publish_session_event(*server->hub(), "s1", event);
      return server->subscriber_count() == 0;
    });
    // The stalled stream's connection is closed by the server.
    stalled->read_all();
    EXPECT_EQ(parse_answer(exchange(port(), "GET /health HTTP/1.1\r\n\r\n")).status_line, "HTTP/1.1 200 OK");
  }
}

TEST(StreamQueueTest, WakesOnceWhenArmedAndEndsAtItsCap) {
  std::vector<bool> pokes;
  StreamQueue queue(2, [&](bool overflow) { pokes.push_back(overflow); });
  EXPECT_TRUE(queue.push(json(1)));  // not armed: no wake
  EXPECT_EQ(queue.take_or_arm().size(), 1u);
  EXPECT_TRUE(queue.take_or_arm().empty());  // armed now
  EXPECT_TRUE(queue.push(json(2)));
  EXPECT_TRUE(queue.push(json(3)));
  EXPECT_EQ(pokes, (std::vector<bool>{false}));
  EXPECT_FALSE(queue.push(json(4)));  // a third waiting event: over the cap
  EXPECT_TRUE(queue.overflowed());
  EXPECT_EQ(pokes, (std::vector<bool>{false, true}));
  EXPECT_FALSE(queue.push(json(5)));
  queue.close();
  queue.wake();
  EXPECT_EQ(pokes.size(), 2u);
}

}  // namespace
}  // namespace torvanel::control::testing
