// The state, snapshot and find actions on a page of 5,000 interactive elements, against
// chrome-remote-interface sending the same page script and calls on the same browser in the
// same run (its own tab on the same page). The two sides take turns, --repeats times, so that
// the load of a shared machine falls on both; each figure is the median over the turns of the
// median of --rounds calls, in milliseconds.
//
//   tests/support/browser_env build/bench/browser_actions_bench [--rounds N] [--repeats R]
//
// Needs Debian's chromium, node and tests/modules/browser/browser_peer/node_modules. The
// browser's profile goes to a temporary data folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
  int rounds = 20, repeats = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--repeats") repeats = std::atoi(argv[i + 1]);
  }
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
  std::map<std::string, std::vector<double>> ours, peer;
  json counts;
  for (int turn = 0; turn < repeats; ++turn) {
    auto run = with_browser_session(state, nullptr, [&](BrowserSession& s) -> Result<json> {
      if (s.tabs.empty()) TRY(run_browser_action(s, "navigate", json{{"url", pages.url("/many")}}));
      for (const auto& [name, params] : actions) {
        TRY(run_browser_action(s, name, params));
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
          auto t = bench::Clock::now();
          TRY(run_browser_action(s, name, params));
          times.push_back(bench::ms_since(t));
        }
        ours[name].push_back(bench::median(times));
      }
      json snap = TRY(run_browser_action(s, "snapshot", json::object()));
      json found = TRY(run_browser_action(s, "find", json{{"query", "needle"}}));
      return json{{"snapshot_elements", snap["elements"].size()}, {"find_count", found["count"]}};
    });
    if (!run) {
      std::fprintf(stderr, "ours: %s\n", run.error().c_str());
      return 1;
    }
    counts = *run;

    std::ifstream port_file(browser_profile_dir() / "DevToolsActivePort");
    unsigned port = 0;
    port_file >> port;
    ProcessSpec spec;
    spec.argv = {"node",
                 TORVANEL_SOURCE_DIR "/tests/modules/browser/browser_peer/actions_bench.mjs",
                 std::to_string(port),
                 pages.url("/many"),
                 script.string(),
                 std::to_string(rounds)};
    auto peer_run = run_process(spec);
    auto figures = peer_run && peer_run->exit_code == 0 ? parse_json(peer_run->out) : Result<json>(fail("no run"));
    if (!figures) {
      std::fprintf(stderr, "chrome-remote-interface failed: %s\n", peer_run ? peer_run->err.c_str() : "");
      return 1;
    }
    for (const auto& [name, params] : actions) peer[name].push_back((*figures)[name].get<double>());
  }
  shutdown_browser(state);
  fs::remove_all(data);
  std::printf("5000 interactive elements; snapshot lists %zu, find %lld hits; %d turns of %d calls\n",
              counts["snapshot_elements"].get<std::size_t>(), counts["find_count"].get<long long>(), repeats, rounds);
  std::printf("%-12s %12s %12s %8s\n", "ms (median)", "ours", "c-r-i", "ratio");
  for (const auto& [name, params] : actions) {
    const double a = bench::median(ours[name]), b = bench::median(peer[name]);
    std::printf("%-12s %12.2f %12.2f %8.2f\n", name, a, b, a / b);
  }
  return 0;
}
