// The guarded send's per-request cost: sequential GETs to a loopback server through
// send_safe_request (opt-in, so every request is vetted, pinned and opens its own
// connection), against `curl --resolve` started once per request in a loop, and against one
// curl process fetching the same URL N times with --resolve (connection reuse, no spawns).
//
//   build/bench/net_guarded_get_bench [--requests N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/net/guarded_send.hpp"
#include "support/http_server.hpp"

namespace {

using namespace torvanel;
using namespace torvanel::bench;

}  // namespace

int main(int argc, char** argv) {
  int requests = 1000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--requests") requests = std::atoi(argv[i + 1]);

  testing::LoopbackHttpServer server([](const testing::HttpRequest&) {
    testing::HttpResponse r;
    r.body = "ok";
    return r;
  });
  const std::string host = "bench.localhost";
  const std::string url = fmt::format("http://127.0.0.1:{}/ping", server.port());
  const std::string resolve = fmt::format("{}:{}:127.0.0.1", host, server.port());
  const std::string curl_url = fmt::format("http://{}:{}/ping", host, server.port());

  auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    auto response = net::send_safe_request("GET", url, std::nullopt, std::nullopt, true);
    if (!response || !(*response)->read_all(std::size_t{64} << 20)) {
      std::fprintf(stderr, "guarded GET failed: %s\n", response ? "body" : response.error().c_str());
      return 1;
    }
  }
  double guarded = ms_since(start);

  start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    ProcessSpec spec;
    spec.argv = {"curl", "-s", "-o", "/dev/null", "--resolve", resolve, curl_url};
    auto out = run_process(spec);
    if (!out || out->exit_code != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
  }
  double curl_loop = ms_since(start);

  ProcessSpec batch;
  batch.argv = {"curl", "-s", "--resolve", resolve};
  for (int i = 0; i < requests; ++i) {
    batch.argv.push_back(curl_url);
    batch.argv.push_back("-o");
    batch.argv.push_back("/dev/null");
  }
  start = Clock::now();
  auto out = run_process(batch);
  double curl_one_process = ms_since(start);
  if (!out || out->exit_code != 0) std::fprintf(stderr, "curl (one process) failed\n");

  fmt::print("{} sequential GETs to loopback\n", requests);
  fmt::print("  guarded send (own connection each) {:8.1f} ms  {:6.3f} ms/request\n", guarded, guarded / requests);
  fmt::print("  curl --resolve, one run each       {:8.1f} ms  {:6.3f} ms/request  (guarded/curl {:.2f})\n", curl_loop,
             curl_loop / requests, guarded / curl_loop);
  fmt::print("  curl --resolve, one process        {:8.1f} ms  {:6.3f} ms/request  (guarded/curl {:.2f})\n",
             curl_one_process, curl_one_process / requests, guarded / curl_one_process);
  return 0;
}
