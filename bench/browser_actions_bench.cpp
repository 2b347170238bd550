// The state, snapshot and find actions on a page of 5,000 interactive elements, against
// chrome-remote-interface sending the same page script and calls on the same browser in the
// same run (its own tab on the same page). Medians in milliseconds and their ratio.
//
//   tests/support/browser_env build/bench/browser_actions_bench [--rounds N]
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

#include "bench_timing.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "modules/browser/actions.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/browser/launch.hpp"
#include "modules/browser/page.hpp"
#include "support/http_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using namespace torvanel::browser;
using namespace std::chrono_literals;

std::string fixture_page() {
  std::string html = "<!doctype html><title>many</title>";
  for (int i = 0; i < 5000; ++i) {
    html += "<button>";
    html += i % 250 == 0 ? "needle " : "item ";
    html += std::to_string(i) + "</button>";
    if (i % 10 == 9) html += "<br>";
  }
  return html;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
  char data_template[] = "/tmp/browser-actions-bench.XXXXXX";
  const fs::path data = ::mkdtemp(data_template);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path script = data / "page_script.js";
  std::ofstream(script) << kPageScript;

  const std::string html = fixture_page();
  testing::LoopbackHttpServer pages([&](const testing::HttpRequest&) {
    return testing::HttpResponse{200, {{"content-type", "text/html"}}, html};
  });
  const std::pair<const char*, json> actions[] = {
      {"state", json::object()}, {"snapshot", json::object()}, {"find", json{{"query", "needle"}}}};
  BrowserState state;
  auto ours = with_browser_session(state, nullptr, [&](BrowserSession& s) -> Result<json> {
    TRY(run_browser_action(s, "navigate", json{{"url", pages.url("/many")}}));
    json out;
    for (const auto& [name, params] : actions) {
      TRY(run_browser_action(s, name, params));
      std::vector<double> times;
      for (int i = 0; i < rounds; ++i) {
        auto t = bench::Clock::now();
        TRY(run_browser_action(s, name, params));
        times.push_back(bench::ms_since(t));
      }
      out[name] = bench::median(times);
    }
    json snap = TRY(run_browser_action(s, "snapshot", json::object()));
    json found = TRY(run_browser_action(s, "find", json{{"query", "needle"}}));
    out["snapshot_elements"] = snap["elements"].size();
    out["find_count"] = found["count"];
    return out;
  });
  if (!ours) {
    std::fprintf(stderr, "ours: %s\n", ours.error().c_str());
    return 1;
  }

  std::ifstream port_file(browser_profile_dir() / "DevToolsActivePort");
  unsigned port = 0;
  port_file >> port;
  ProcessSpec spec;
  spec.argv = {"node", TORVANEL_SOURCE_DIR "/tests/modules/browser/browser_peer/actions_bench.mjs",
               std::to_string(port), pages.url("/many"), script.string(), std::to_string(rounds)};
  auto peer_run = run_process(spec);
  shutdown_browser(state);
  fs::remove_all(data);
  if (!peer_run || peer_run->exit_code != 0) {
    std::fprintf(stderr, "chrome-remote-interface failed: %s\n", peer_run ? peer_run->err.c_str() : "");
    return 1;
  }
  auto peer = parse_json(peer_run->out);
  if (!peer) return 1;
  std::printf("5000 interactive elements; snapshot lists %zu, find %lld hits\n",
              (*ours)["snapshot_elements"].get<std::size_t>(), (*ours)["find_count"].get<long long>());
  std::printf("%-12s %12s %12s %8s\n", "ms (median)", "ours", "c-r-i", "ratio");
  for (const auto& [name, params] : actions) {
    const double a = (*ours)[name].get<double>(), b = (*peer)[name].get<double>();
    std::printf("%-12s %12.2f %12.2f %8.2f\n", name, a, b, a / b);
  }
  return 0;
}
