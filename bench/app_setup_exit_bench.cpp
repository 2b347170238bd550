// The set-up hook's time on the calling (main) thread, over 20 starts of the application with
// 200 jobs (half of them cut off, so the start marks and saves them) and 200 schedules; and
// the exit clean-up's time with every kind of peer running (two clangd sessions, the
// reference MCP server, the ACP fixture agent, a stand-in whisper-server, a held turn).
// Prints the medians; nothing is asserted.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/exit_cleanup.hpp"
#include "app/setup.hpp"
#include "bench_timing.hpp"
#include "core/app_dirs.hpp"
#include "core/log.hpp"
#include "support/app_run.hpp"
#include "support/fake_provider.hpp"
#include "support/temp_home.hpp"

using namespace torvanel;
namespace fs = std::filesystem;

namespace {

// The path comes from app_dirs, so the caller puts its temporary home in place first.
void write_stores() {
  const fs::path store = app_dirs::local_data_dir() / "torvanel";
  std::string jobs = "[", schedules = "[";
  for (int i = 0; i < 200; ++i) {
    if (i) jobs += ",", schedules += ",";
    // Odd numbers are the cut-off jobs: job-3 is "running" in session s3, job-4 "succeeded" in s4.
    // The remainder by 7 spreads the jobs over sessions s0 to s6.
    jobs += fmt::format(R"({{"id":"job-{}","sessionId":"s{}","kind":"shell","status":"{}","startedAt":{},)"
                        R"("finishedAt":{},"spec":{{}}}})",
                        i, i % 7, i % 2 ? "running" : "succeeded", 1000 + i, 2000 + i);
    schedules += fmt::format(R"({{"id":"sch-{}","sessionId":"s{}","prompt":"p {}","runAt":4102444800000,)"
                             R"("everySecs":3600,"enabled":true}})",
                             i, i % 7, i);
  }
  testing::write_text(store / "jobs.json", jobs + "]");
  testing::write_text(store / "schedules.json", schedules + "]");
  testing::write_text(store / "control.json", R"({"enabled":true,"bindLan":false})");
}

}  // namespace

int main() {
  log::set_level(spdlog::level::warn);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  app::CommandLine cl;
  cl.headless = true;

  std::vector<double> hook_ms;
  for (int i = 0; i < 20; ++i) {
    // Each start gets a new home and new stores, because the hook saves the jobs it marks and a
    // second start on the same files would find none left to mark.
    testing::TempHome home;
    write_stores();
    testing::StartedApp started;
    auto built = app::build_application(started.host, cl, app::LaunchFacts{});
    if (!built) return std::fprintf(stderr, "build: %s\n", built.error().c_str()), 1;
    started.app = std::move(*built);
    const auto start = bench::Clock::now();
    // The application is built and moved into place before the clock starts, so the hook alone is
    // timed.
    app::setup_app(started.host, started.app->ctx, cl);
    hook_ms.push_back(bench::ms_since(start));
  }
  std::printf("set-up hook, 200 jobs + 200 schedules: p50 %.2f ms (min %.2f, max %.2f) over 20 starts\n",
              bench::median(hook_ms), *std::min_element(hook_ms.begin(), hook_ms.end()),
              *std::max_element(hook_ms.begin(), hook_ms.end()));

  std::vector<double> exit_ms, empty_ms;
  for (int i = 0; i < 5; ++i) {
    testing::TempHome home;
    testing::TempDir scratch;
    // The variable is set before the peers start, so that processes started later inherit it.
    testing::ScopedEnv whisper("FAKE_WHISPER_DIR", scratch.path().string());
    testing::FakeProvider fake;
    auto held = testing::stream_reply(false, "a long answer", {}, {}, 4);
    // The reply stays open after its text, which keeps the turn running until the clean-up meets
    // it.
    held.hold_open = true;
    fake.script_for_model("m1", {held});
    auto started = testing::start_app(cl);
    auto peers = testing::start_peers(*started, "TORVANEL_BENCH_PEER", std::to_string(::getpid()), scratch.path());
    if (peers.started != 5) {
      for (const auto& f : peers.failures) std::fprintf(stderr, "peer: %s\n", f.c_str());
      return 1;
    }
    {
      testing::TurnInFlight turn(*started, "bench", fake.url(""));
      // The turn counts as running once the provider has received a request, so the clean-up is
      // not timed against a turn that has yet to reach it.
      turn.wait_running([&] { return !fake.requests().empty(); });
      const auto start = bench::Clock::now();
      app::run_exit_cleanup(started->app->ctx);
      exit_ms.push_back(bench::ms_since(start));
    }
    // The block above has already ended the turn, which refers to this application, so the
    // application can go now.
    started.reset();

    // A context with nothing set gives the clean-up's own cost, to compare with the figure above.
    host::AppContext empty;
    const auto empty_start = bench::Clock::now();
    app::run_exit_cleanup(empty);
    empty_ms.push_back(bench::ms_since(empty_start));
  }
  std::printf("exit clean-up with every peer running: p50 %.2f ms (max %.2f) over 5 exits\n", bench::median(exit_ms),
              *std::max_element(exit_ms.begin(), exit_ms.end()));
  std::printf("exit clean-up with nothing registered: p50 %.3f ms\n", bench::median(empty_ms));
  return 0;
}
