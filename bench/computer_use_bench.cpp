// Desktop computer use against the outside tools, same run, on a private 1920x1080 Xvfb:
// capture plus PNG of the root window against `import -window root png:-`, and a click round
// trip (open, XTest press and release, sync) against `xdotool click 1`. Medians of 20 runs.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "platform/desktop/desktop.hpp"
#include "support/xvfb_display.hpp"

using namespace torvanel;

int main() {
  testing::XvfbDisplay display({.screen = "1920x1080x24", .extra_args = {"-noreset"}});
  if (display.display().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // Something to encode besides flat black: a gradient-ish root background.
  bench::setup("xsetroot -mod 16 16 -fg '#3a7bd5' -bg '#f5f5f0' >/dev/null 2>&1 || true");
  std::size_t png_bytes = 0;
  const double ours = bench::median_ms(20, [&] {
    auto shot = desktop::desktop_capture();
    if (!shot) {
      std::fprintf(stderr, "capture failed: %s\n", shot.error().c_str());
      std::exit(1);
    }
    png_bytes = shot->png.size();
  });
  const double theirs = bench::median_ms(20, [] { bench::setup("import -window root png:- >/dev/null"); });
  std::printf("capture+png 1920x1080: ours %.1f ms (%zu bytes), import %.1f ms, ratio %.2f\n", ours, png_bytes, theirs,
              ours / theirs);

  const double click = bench::median_ms(20, [] {
    if (auto done = desktop::desktop_click(10, 10, "left", 1); !done) {
      std::fprintf(stderr, "click failed: %s\n", done.error().c_str());
      std::exit(1);
    }
  });
  const double xdotool = bench::median_ms(20, [] { bench::setup("xdotool click 1"); });
  std::printf("click round trip: ours %.2f ms, xdotool %.2f ms, ratio %.2f\n", click, xdotool, click / xdotool);
  return 0;
}
