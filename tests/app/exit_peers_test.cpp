// The exit clean-up with real peers on the application's own states: two clangd sessions, the
// reference MCP server over stdio, the ACP fixture agent, a stand-in whisper-server, headless
// Chromium and a turn held open by the fake provider. Every peer carries a marker in its environment, so that
// /proc shows whether any of them, or anything they started, is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/exit_cleanup.hpp"
#include "modules/audio/asr.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "support/app_run.hpp"
#include "support/fake_provider.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"
#include "support/xvfb_display.hpp"

namespace torvanel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMarker = "TORVANEL_EXIT_PEER_MARK";
constexpr const char* kChildVariable = "TORVANEL_EXIT_PEERS_CHILD";

// The folders and settings the peers need, inherited by the child of the SIGKILL case.
struct PeerSetting {
  testing::TempHome home;
  testing::TempDir scratch;
  std::string marker = "mark-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
  testing::ScopedEnv mark{kMarker, marker};
  testing::ScopedEnv whisper_dir{"FAKE_WHISPER_DIR", scratch.path().string()};
  testing::ScopedEnv display{"DISPLAY", std::nullopt};
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Waits until no marked process is left; else names those left.
::testing::AssertionResult none_left(const std::string& marker) {
  if (testing::eventually([&] { return testing::processes_with_env(kMarker, marker).empty(); }, 60s))
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "left:";
  for (pid_t pid : testing::processes_with_env(kMarker, marker))
    failure << " " << pid << " " << testing::read_text(fmt::format("/proc/{}/cmdline", pid));
  return failure;
}

TEST(ExitPeers, TheCleanupLeavesNoPeerAndCancelsTheRunningTurn) {
  PeerSetting setting;
  testing::FakeProvider fake;
  testing::ProviderReply held = testing::stream_reply(false, "a long answer that never ends", {}, {}, 4);
  held.hold_open = true;
  fake.script_for_model("m1", {held});

  CommandLine cl;
  cl.headless = true;
  auto started = testing::start_app(cl);
  ASSERT_TRUE(started);
  std::mutex mutex;
  std::vector<json> events;
  started->host.set_channel_sink([&](const std::string&, std::uint64_t channel, const host::ChannelPayload& p) {
    if (channel != 7) return;
    std::lock_guard lock(mutex);
    if (const auto* value = std::get_if<ordered_json>(&p)) events.push_back(json(*value));
  });

  const auto peers = testing::start_peers(*started, kMarker, setting.marker, setting.scratch.path());
  ASSERT_EQ(peers.started, 6) << ::testing::PrintToString(peers.failures);
  EXPECT_GE(testing::processes_with_env(kMarker, setting.marker).size(), 6u);

  auto harness_state = started->app->ctx.states.find<harness::HarnessState>();
  ASSERT_TRUE(harness_state);
  testing::TurnInFlight turn(*started, "exit-turn", fake.url(""));
  ASSERT_TRUE(turn.wait_running([&] { return !fake.requests().empty(); }));

  run_exit_cleanup(started->app->ctx);

  EXPECT_TRUE(none_left(setting.marker));
  EXPECT_TRUE(testing::eventually([&] { return turn.done(); }));
  EXPECT_TRUE(testing::eventually([&] { return fake.hangups() >= 1; }));
  {
    std::lock_guard lock(harness_state->running_turns->mutex);
    EXPECT_TRUE(harness_state->running_turns->by_session.empty());
  }
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("type", ""), "session.cancelled") << events.back().dump();
  }
  EXPECT_FALSE(audio::running_asr_model());
  started.reset();
}

// The child of the case below: the application with its peers, until it is killed.
TEST(ExitPeers, DISABLED_HoldPeersUntilKilled) {
  const char* marker = std::getenv(kMarker);
  const char* scratch = std::getenv("FAKE_WHISPER_DIR");
  if (!std::getenv(kChildVariable) || !marker || !scratch) GTEST_SKIP();
  CommandLine cl;
  cl.headless = true;
  auto started = testing::start_app(cl);
  ASSERT_TRUE(started);
  const auto peers = testing::start_peers(*started, kMarker, marker, scratch);
  for (const auto& failure : peers.failures) std::cout << "peer failed: " << failure << std::endl;
  std::cout << "peers ready " << peers.started << std::endl;
  std::this_thread::sleep_for(600s);
}

// A death without an exit event (SIGKILL): the peers go with the program all the same.
TEST(ExitPeers, PeersDieWithAKilledProgram) {
  PeerSetting setting;
  testing::ScopedEnv child(kChildVariable, "1");
  testing::Daemon program({"--gtest_filter=ExitPeers.DISABLED_HoldPeersUntilKilled", "--gtest_also_run_disabled_tests"},
                          fs::read_symlink("/proc/self/exe").string());
  ASSERT_TRUE(program.wait_for("peers ready ", 180s)) << program.output();
  EXPECT_TRUE(program.wait_for("peers ready 6")) << program.output();
  EXPECT_GE(testing::processes_with_env(kMarker, setting.marker).size(), 7u);  // the program and its peers
  program.signal(SIGKILL);
  EXPECT_EQ(program.wait_exit(), 128 + SIGKILL);
  EXPECT_TRUE(none_left(setting.marker));
}

// The windowed program under a private X server: asking its windows to close (as a window
// manager does) ends the main loop, the clean-up runs once and the program exits 0 with no
// process it started left (the page's web processes included).
TEST(ExitWindowed, ClosingTheLastWindowRunsTheCleanupAndLeavesNoChild) {
  testing::XvfbDisplay xvfb;  // before the marker: the X server is not the program's
  ASSERT_FALSE(xvfb.display().empty());
  PeerSetting setting;
  testing::ScopedEnv display("DISPLAY", xvfb.display());
  testing::Daemon program({});
  // The visible windows of the program, once the page has had time to show them.
  std::vector<std::string> windows;
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto found =
            testing::run_program({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.pid())});
        windows.clear();
        std::istringstream lines(found.out);
        for (std::string id; std::getline(lines, id);)
          if (!id.empty()) windows.push_back(id);
        return !windows.empty();
      },
      120s))
      << program.output();
  ASSERT_TRUE(program.wait_for("[control] harness control plane at")) << program.output();
  EXPECT_GE(testing::processes_with_env(kMarker, setting.marker).size(), 1u);
  for (const auto& id : windows) {
    auto closed = testing::run_program(
        {"/usr/bin/python3", std::string(TORVANEL_SOURCE_DIR) + "/tests/support/x_close_window.py", id});
    EXPECT_EQ(closed.exit_code, 0) << closed.err;
  }
  EXPECT_EQ(program.wait_exit(), 0) << program.output();
  const std::string out = program.output();
  EXPECT_EQ(count_of(out, "exit clean-up finished in "), 1u) << out;
  EXPECT_TRUE(none_left(setting.marker));
}

}  // namespace
}  // namespace torvanel::app
