// The agent's computer_use capture through the dispatcher on a private 1920x1080 Xvfb
// (capture, decode, fit to 1568, PNG encode, queue as an image) against ImageMagick's
// `import -window root` writing a PNG of the same screen, same run. Medians of 20 runs.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "modules/computer_use/workers.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "support/xvfb_display.hpp"

using namespace torvanel;

int main() {
  testing::XvfbDisplay display({.screen = "1920x1080x24", .extra_args = {"-noreset"}});
  if (display.display().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  bench::setup("xsetroot -mod 16 16 -fg '#3a7bd5' -bg '#f5f5f0' >/dev/null 2>&1 || true");
  host::AppContext app;
  (void)app.states.manage(std::make_shared<computer_use::ComputerUseState>());
  harness::HarnessState state;
  harness::ToolCallContext ctx;
  ctx.app = &app;
  ctx.harness = state;
  const json args = json::object();

  const double ours = bench::median_ms(20, [&] {
    auto r = harness::dispatch_tool("bench", "computer_use", args, ctx, std::chrono::steady_clock::now());
    if (!r.success || !r.result.value("imageAttached", false)) {
      std::fprintf(stderr, "capture failed: %s\n", r.error.value_or(r.result.dump()).c_str());
      std::exit(1);
    }
    std::lock_guard lock(state.tool_images->mutex);
    state.tool_images->by_call.clear();
  });
  const double theirs = bench::median_ms(20, [] { bench::setup("import -window root png:/dev/null"); });
  std::printf("computer_use capture 1920x1080 -> 1568 PNG queued: ours %.1f ms, import %.1f ms, ratio %.2f\n", ours,
              theirs, ours / theirs);
  return 0;
}
