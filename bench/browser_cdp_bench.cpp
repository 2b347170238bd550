// DevTools round trips through our client against chrome-remote-interface on the same
// browser in the same run: Runtime.evaluate("1") p50/p99 over N calls, and screenshot round
// trips (the viewport, and a 1280 x 20000 page in one capture).
//
//   tests/support/browser_env build/bench/browser_cdp_bench [--calls N]
//
// Needs Debian's chromium, node and tests/modules/browser/browser_peer/node_modules. The
// browser's profile goes to a temporary data folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/browser/launch.hpp"
#include "modules/browser/page.hpp"
#include "support/http_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using namespace torvanel::browser;
using namespace std::chrono_literals;

// Takes a copy, so sorting leaves the caller's series in order. The index is size * p / 100 in
// whole numbers, capped at the last: p99 of 1,000 values is index 990, p50 of 5 is index 2 and p50
// of 3 is index 1. The series must hold at least one value.
double percentile(std::vector<double> xs, int p) {
  std::sort(xs.begin(), xs.end());
  return xs[std::min(xs.size() - 1, xs.size() * static_cast<std::size_t>(p) / 100)];
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 1000;
  // Stopping one short of argc means that a flag always has a value after it; a trailing --calls
  // is ignored.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--calls") calls = std::atoi(argv[i + 1]);
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array. The variable
  // is set before the session starts, as the browser's profile folder depends on it.
  char data_template[] = "/tmp/browser-bench.XXXXXX";
  const fs::path data = ::mkdtemp(data_template);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);

  // Every path gets the same page. With the margin removed, the document is as tall as its
  // 20,000-pixel block, the height that the long capture asks for.
  testing::LoopbackHttpServer pages([](const testing::HttpRequest&) {
    return testing::HttpResponse{200,
                                 {{"content-type", "text/html"}},
                                 "<style>body{margin:0}</style><div style=\"height:20000px;"
                                 "background:linear-gradient(red,blue)\"></div>"};
  });
  BrowserState state;
  // A failing TRY leaves the lambda with its error, so the figures exist only if every call
  // succeeded.
  auto ours = with_browser_session(state, nullptr, [&](BrowserSession& s) -> Result<json> {
    const std::size_t tab = TRY(open_tab(s, std::nullopt));
    const std::string sid = s.tabs[tab].session_id;
    std::vector<double> evals, shots, long_shots;
    const json one{{"expression", "1"}, {"returnByValue", true}};
    // The calls go out one at a time, each waiting for its answer, so a sample is a latency.
    // Milliseconds times 1,000 gives microseconds: 0.25 ms is stored as 250.
    for (int i = 0; i < calls; ++i) {
      auto t = bench::Clock::now();
      TRY(cdp_call(*s.cdp, "Runtime.evaluate", one, sid, 15s));
      evals.push_back(bench::ms_since(t) * 1000);
    }
    // These shots come before page_navigate, so they show the tab as open_tab left it.
    for (int i = 0; i < 5; ++i) {
      auto t = bench::Clock::now();
      TRY(cdp_call(*s.cdp, "Page.captureScreenshot", json{{"format", "png"}}, sid, 40s));
      shots.push_back(bench::ms_since(t) * 1000);
    }
    TRY(page_navigate(s, pages.url("/long"), 10s));
    // Gives the page a second to settle, outside the timed part.
    std::this_thread::sleep_for(1s);
    std::size_t bytes = 0;
    for (int i = 0; i < 3; ++i) {
      auto t = bench::Clock::now();
      // The clip reaches far below the window, and captureBeyondViewport is what lets the browser
      // render that area. The whole image comes back as one base64 string, hence the longer time
      // limit than for an evaluation.
      json shot = TRY(cdp_call(*s.cdp, "Page.captureScreenshot",
                               json{{"format", "png"},
                                    {"captureBeyondViewport", true},
                                    {"clip", {{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 20000}, {"scale", 1}}}},
                               sid, 40s));
      long_shots.push_back(bench::ms_since(t) * 1000);
      bytes = shot["data"].get_ref<const std::string&>().size();
    }
    return json{{"eval_p50", percentile(evals, 50)},
                {"eval_p99", percentile(evals, 99)},
                {"shot_p50", percentile(shots, 50)},
                {"long_shot_p50", percentile(long_shots, 50)},
                {"long_shot_base64_bytes", bytes}};
  });
  if (!ours) {
    std::fprintf(stderr, "ours: %s\n", ours.error().c_str());
    return 1;
  }

  // Chromium writes its debugging port on the first line of this file, and the extraction stops at
  // the end of that number.
  std::ifstream port_file(browser_profile_dir() / "DevToolsActivePort");
  unsigned port = 0;
  port_file >> port;
  ProcessSpec spec;
  spec.argv = {"node", TORVANEL_SOURCE_DIR "/tests/modules/browser/browser_peer/cdp_bench.mjs", std::to_string(port),
               pages.url("/long"), std::to_string(calls)};
  // The peer connects to the browser started above, so it has to finish before the shutdown. The
  // data folder goes last because the running browser keeps its profile there.
  auto peer_run = run_process(spec);
  shutdown_browser(state);
  fs::remove_all(data);
  if (!peer_run || peer_run->exit_code != 0) {
    std::fprintf(stderr, "chrome-remote-interface failed: %s\n", peer_run ? peer_run->err.c_str() : "");
    return 1;
  }
  auto peer = parse_json(peer_run->out);
  if (!peer) return 1;
  std::printf("%-28s %12s %12s %8s\n", "microseconds", "ours", "c-r-i", "ratio");
  // These keys must be present in the peer's JSON too. A ratio below 1 means that our client was
  // faster.
  for (const char* key : {"eval_p50", "eval_p99", "shot_p50", "long_shot_p50"}) {
    const double a = (*ours)[key].get<double>(), b = (*peer)[key].get<double>();
    std::printf("%-28s %12.0f %12.0f %8.2f\n", key, a, b, a / b);
  }
  std::printf("long screenshot: %zu base64 bytes in one message\n",
              (*ours)["long_shot_base64_bytes"].get<std::size_t>());
  return 0;
}
