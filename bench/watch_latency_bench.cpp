// Change-to-event latency of the watcher against `inotifywait -m` on the same folder: for
// each round a new file is created and the time until each tool reports it is taken. The
// watcher batches by design (a batch closes after 150 ms without changes), so its figure
// should be about 150 ms above inotifywait's; the excess over that is the cost to watch.
//   build/bench/watch_latency_bench [ROUNDS]      (needs inotify-tools)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/fs/watch.hpp"
#include "modules/fs/watch_batch.hpp"
#include "support/line_reader.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace torvanel;
using namespace torvanel::bench;

using torvanel::testing::LineReader;

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  std::printf("%-28s median %8.2f ms   p90 %8.2f ms   mean %8.2f ms   (%zu rounds)\n", what, ms[ms.size() / 2],
              ms[ms.size() * 9 / 10], sum / static_cast<double>(ms.size()), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (!find_program("inotifywait")) {
    std::fprintf(stderr, "inotifywait is missing: apt-get install inotify-tools\n");
    return 1;
  }
  const stdfs::path dir = stdfs::path(TORVANEL_BUILD_DIR) / "bench/watch" / std::to_string(::getpid());
  stdfs::create_directories(dir);
  const std::string folder = stdfs::canonical(dir).string();

  ProcessSpec spec;
  spec.argv = {"inotifywait", "-m", "-e", "create", "--format", "%f", folder};
  auto child = spawn_process(spec, ChildStdio{.in = Stdio::Null});
  if (!child) {
    std::fprintf(stderr, "inotifywait: %s\n", child.error().c_str());
    return 1;
  }
  LineReader iw_out(std::move(child->stdout_pipe()));
  LineReader iw_err(std::move(child->stderr_pipe()));
  for (;;) {
    auto line = iw_err.next(std::chrono::seconds(10));
    if (!line) {
      std::fprintf(stderr, "inotifywait did not start\n");
      return 1;
    }
    if (line->find("Watches established") != std::string::npos) break;
  }

  host::HeadlessHost host;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> reported;
  host.set_event_sink([&](std::string_view name, const json& payload) {
    if (name != fs::kFsChangedEvent) return;
    std::lock_guard lock(mutex);
    for (const auto& p : payload.at("paths")) reported.push_back(p.get<std::string>());
    cv.notify_all();
  });
  fs::FsWatchState state;
  if (auto st = fs::watch_add(state, {folder}, &host); !st) {
    std::fprintf(stderr, "watch: %s\n", st.error().c_str());
    return 1;
  }

  std::vector<double> theirs, ours;
  for (int r = 0; r < rounds; ++r) {
    const std::string iw_name = "iw-" + std::to_string(r);
    auto t0 = Clock::now();
    std::ofstream(dir / iw_name) << "x";
    for (;;) {
      auto line = iw_out.next(std::chrono::seconds(10));
      if (!line) {
        std::fprintf(stderr, "inotifywait stopped reporting\n");
        return 1;
      }
      if (*line == iw_name) break;
    }
    theirs.push_back(ms_since(t0));

    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // every open batch closes
    const std::string path = folder + "/tv-" + std::to_string(r);
    t0 = Clock::now();
    std::ofstream(path) << "x";
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(10),
                     [&] { return std::find(reported.begin(), reported.end(), path) != reported.end(); })) {
      std::fprintf(stderr, "no fs:changed for %s\n", path.c_str());
      return 1;
    }
    ours.push_back(ms_since(t0));
  }
  report("inotifywait -m", theirs);
  report("fs:changed (batched)", ours);
  std::printf("added by batching (median): %.2f ms, of which the 150 ms quiet gap is by design\n",
              median(ours) - median(theirs));
  (void)child->kill_group(SIGTERM);
  (void)child->wait();
  stdfs::remove_all(dir);
  return 0;
}
