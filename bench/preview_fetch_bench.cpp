// The local preview fetch of a 2 MB loopback page (redirect loop, charset decoding and the
// base element included) against `curl -s` of the same URL, in the same run.
//
//   build/bench/preview_fetch_bench [--runs N]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/browser/preview_fetch.hpp"
#include "support/http_server.hpp"

using namespace torvanel;
using namespace torvanel::bench;

int main(int argc, char** argv) {
  int runs = 50;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);

  std::string page = "<!doctype html><html><head><title>bench</title></head><body>";
  while (page.size() < 2 * 1000 * 1000) page += "<p class=\"row\">preview bench text, a line of a large page</p>\n";
  page += "</body></html>";
  testing::LoopbackHttpServer server([&](const testing::HttpRequest&) {
    testing::HttpResponse r;
    r.headers["Content-Type"] = "text/html; charset=utf-8";
    r.body = page;
    return r;
  });
  const std::string url = fmt::format("http://localhost:{}/page", server.port());

  double ours = median_ms(runs, [&] {
    auto html = browser::fetch_local_preview(url);
    if (!html) {
      std::fprintf(stderr, "preview fetch failed: %s\n", html.error().c_str());
      std::exit(1);
    }
  });
  double curl = median_ms(runs, [&] {
    ProcessSpec spec;
    spec.argv = {"curl", "-s", "-o", "/dev/null", url};
    auto out = run_process(spec);
    if (!out || out->exit_code != 0) {
      std::fprintf(stderr, "curl failed\n");
      std::exit(1);
    }
  });
  std::printf("preview_fetch_local_html 2 MB: %.2f ms median; curl -s: %.2f ms median; ratio %.2f\n", ours, curl,
              ours / curl);
  return 0;
}
