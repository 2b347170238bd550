// The output path through real terminals: every byte arrives, in order, before the exit code;
// early queries are answered; agent signals come before the output that carries them; a
// consumer that stops reading costs the oldest output, not memory.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "modules/net/log_capture.hpp"
#include "modules/pty/output.hpp"
#include "support/temp_home.hpp"
#include "terminal_harness.hpp"

namespace torvanel::testing {
namespace {

namespace fs = std::filesystem;

// Terminals whose "shell" is a script: it runs, prints, and ends.
class OutputTest : public ::testing::Test {
 protected:
  TerminalHarness::Terminal run_script(const std::string& body) {
    const fs::path script = bin_.write("script-" + std::to_string(++scripts_), "#!/bin/sh\n" + body);
    fs::permissions(script, fs::perms::owner_all);
    ScopedEnv shell("SHELL", script.string());
    auto t = h_.open();
    EXPECT_TRUE(t) << t.error();
    return *t;
  }
  // The bytes of `t` that arrived before its exit code.
  std::string output_before_exit(const TerminalHarness::Terminal& t) {
    std::string out;
    for (const auto& e : h_.timeline()) {
      if (e.kind == TerminalHarness::Entry::kExit && e.channel == t.exit_channel) break;
      if (e.kind == TerminalHarness::Entry::kData && e.channel == t.data_channel) out += e.bytes;
    }
    return out;
  }

  TempHome home_;
  TempDir bin_;
  int scripts_ = 0;
  TerminalHarness h_;
};

TEST_F(OutputTest, EveryByteArrivesInOrderBeforeTheExitCode) {
  std::string payload(64 << 20, '\0');
  std::mt19937_64 random(20261221);
  for (std::size_t i = 0; i < payload.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(payload.data() + i, &word, 8);
  }
  const fs::path file = bin_.write("payload", payload);
  // Raw mode: the terminal passes the bytes through unchanged (no CR before LF).
  auto t = run_script("stty raw -echo\nprintf 'START>'\ncat '" + file.string() + "'\nexit 3\n");
  ASSERT_EQ(h_.wait_exit(t, std::chrono::seconds(60)), 3);
  const std::string out = output_before_exit(t);
  ASSERT_EQ(out.size(), payload.size() + 6);
  EXPECT_TRUE(out.starts_with("START>"));
  EXPECT_TRUE(std::string_view(out).substr(6) == payload) << "the bytes differ";
  EXPECT_EQ(h_.output(t).size(), out.size());
  EXPECT_EQ(out.find(std::string(pty::kBackpressureNotice)), std::string::npos);
}

TEST_F(OutputTest, ExitCodesFollowHowTheChildEnded) {
  struct Case {
    std::string body;
    int code;
  };
  const Case cases[] = {
      {"exit 0\n", 0},
      {"exit 255\n", 255},
      {"kill -KILL $$\n", 128 + 9},
      {"kill -ABRT $$\n", 128 + 6},
  };
  for (const auto& c : cases) {
    auto t = run_script(c.body);
    EXPECT_EQ(h_.wait_exit(t), c.code) << c.body;
  }
}

TEST_F(OutputTest, EarlyQueriesAreAnsweredAndLaterOnesPassedOn) {
  const std::string da1 = "REPLY:1b5b3f313b3263;";
  const std::string da2 = "REPLY:1b5b3e303b3237363b3063;";
  const std::string cpr = "REPLY:1b5b313b3152;";
  const std::string none = "REPLY:;";
  struct Case {
    std::string queries;  // shell code
    std::string output;   // all the terminal sent to the front end
  };
  const Case cases[] = {
      {"printf '\\033[c'; reply", da1},
      {"printf '\\033[0c'; reply", da1},
      {"printf '\\033[>c'; reply", da2},
      {"printf '\\033[=c'; reply", none},
      {"printf '\\033[?c'; reply", "\x1b[?c" + none},
      {"printf '\\033[1;2c'; reply", "\x1b[1;2c" + none},
      {"printf '\\033[6n'; reply; printf '\\033[6n'; reply", cpr + "\x1b[6n" + none},
      {"printf '\\033[?6n'; reply", "\x1b[?6n" + none},
      {"printf 'abc\\033[c'; reply", "abc\x1b[c" + none},
      {"printf '\\033['; sleep 0.3; printf 'c'; reply", da1},
  };
  for (const auto& c : cases) {
    auto t = run_script(
        "stty raw -echo min 0 time 5\n"
        "reply() { printf 'REPLY:'; dd bs=64 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n'; printf ';'; }\n" +
        c.queries + "\nprintf END\n");
    ASSERT_EQ(h_.wait_exit(t), 0) << c.queries;
    EXPECT_EQ(h_.output(t), c.output + "END") << c.queries;
  }
}

TEST_F(OutputTest, AgentSignalsArriveBeforeTheOutputThatCarriesThem) {
  auto t = run_script(
      "printf 'before \\033]777;notify;Torvanel;codex;attention\\007 after'\n"
      "sleep 0.2\n"
      "printf '\\033]133;D;0\\033\\\\'\n");
  ASSERT_EQ(h_.wait_exit(t), 0);
  const auto timeline = h_.timeline();
  std::vector<std::string> order;
  for (const auto& e : timeline) {
    if (e.kind == TerminalHarness::Entry::kEvent) order.push_back(e.value.dump());
    if (e.kind == TerminalHarness::Entry::kData && e.bytes.find("\x07") != std::string::npos) order.push_back("BEL");
    if (e.kind == TerminalHarness::Entry::kData && e.bytes.find("133;D") != std::string::npos) order.push_back("D");
  }
  const std::string id = std::to_string(t.id);
  EXPECT_EQ(order, (std::vector<std::string>{
                       R"({"agent":"codex","id":)" + id + R"(,"kind":"started"})",
                       R"({"agent":null,"id":)" + id + R"(,"kind":"attention"})",
                       "BEL",
                       R"({"agent":null,"id":)" + id + R"(,"kind":"exited"})",
                       "D",
                   }));
  // The sequences themselves pass through to the front end.
  EXPECT_NE(h_.output(t).find("before \x1b]777;notify;Torvanel;codex;attention\x07 after"), std::string::npos);
}

TEST_F(OutputTest, AnAgentStillRunningWhenTheTerminalClosesExits) {
  auto t = run_script("printf '\\033]133;C;npx claude\\033\\\\'\nexec sleep 1000\n");
  ASSERT_TRUE(h_.wait_until([&] { return h_.events().size() == 1; }));
  ASSERT_EQ(h_.call("pty_close", {{"id", t.id}}), json(nullptr));
  ASSERT_TRUE(h_.wait_until([&] { return h_.events().size() == 2; }));
  EXPECT_EQ(h_.events()[0], (json{{"id", t.id}, {"kind", "started"}, {"agent", "claude"}}));
  EXPECT_EQ(h_.events()[1], (json{{"id", t.id}, {"kind", "exited"}, {"agent", nullptr}}));
}

// A page that is slow but still there loses nothing: the reader waits for room (so the
// program's writes block in the kernel, as in any terminal) instead of dropping output.
TEST_F(OutputTest, AStalledConsumerSlowsTheProgramAndLosesNothing) {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  h_.set_data_hook([&](std::uint64_t) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return released; });
  });
  auto release = [&] {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  };
  struct Releaser {
    std::function<void()> fn;
    ~Releaser() { fn(); }
  } releaser{release};

  LogCapture logs;
  auto t = run_script("stty raw -echo\nseq 1 2000000\n");
  // Far more than the cap is written while the consumer sleeps; the program is held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(logs.containing("pty backpressure: dropped ").empty());
  release();
  ASSERT_EQ(h_.wait_exit(t, std::chrono::seconds(60)), 0);

  std::string all;
  for (int i = 1; i <= 2000000; ++i) all += std::to_string(i) + "\n";
  const std::string out = h_.output(t);
  EXPECT_EQ(out.find(std::string(pty::kBackpressureNotice)), std::string::npos);
  EXPECT_NE(out.find(all), std::string::npos) << "some output was lost";
  EXPECT_TRUE(logs.containing("pty backpressure: dropped ").empty());
}

// A page that takes no more output holds the program at the channel's cap without dropping
// anything; the page going away (a reload) releases the waiting sender with "gone", and only
// then does the reader discard what the program still prints, with its warning.
TEST_F(OutputTest, AReloadReleasesASenderHeldAtTheCapAndOnlyThenIsOutputDiscarded) {
  h_.host().hold_raw_bytes();  // a page that never acknowledges
  LogCapture logs;
  // About 21 MB, far more than the channel's cap, the pending buffer and the kernel hold.
  auto t = run_script("stty raw -echo\nseq 1 3000000\nprintf END\n");
  const auto cap = host::ChannelCredit::kRawCap;
  // Held: the delivered output stops at the cap, the program has not ended, nothing dropped.
  // How far short of the cap it stops depends on how the output was cut into messages (a slow
  // machine makes them larger), so the test waits for it to stop, not for a size.
  std::size_t held = 0;
  ASSERT_TRUE(h_.wait_until(
      [&] {
        std::this_thread::sleep_for(1500ms);
        const std::size_t now = h_.output(t).size();
        const bool stopped = now > 0 && now == held;
        held = now;
        return stopped;
      },
      90s));
  EXPECT_LE(held, cap);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(h_.output(t).size(), held) << "a sender went past the cap";
  EXPECT_TRUE(terminal_threads_alive());
  EXPECT_TRUE(logs.containing("pty backpressure: dropped ").empty());

  h_.host().reload_page();
  // The flusher ends, the reader drains the program by discarding, the child exits, and every
  // terminal thread ends; none of it reaches the page that is gone.
  ASSERT_TRUE(h_.wait_until([] { return !terminal_threads_alive(); }, 60s)) << "the reader still waits for room";
  EXPECT_EQ(h_.output(t).size(), held);
  EXPECT_FALSE(h_.exit_code(t).has_value());
  const auto dropped = logs.containing("pty backpressure: dropped ");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find(" bytes (cap 4194304)"), std::string::npos) << dropped[0];
  std::string all;
  for (int i = 1; i <= 3000000; ++i) all += std::to_string(i) + "\n";
  EXPECT_TRUE(all.starts_with(h_.output(t))) << "what the page took is not the start of the output";
}

}  // namespace
}  // namespace torvanel::testing
