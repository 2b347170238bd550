#include "core/hop_trace.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace torvanel::hop_trace {

namespace {
using namespace std::chrono_literals;

// Marks gather in memory and a writer thread appends them to the file a little later: a write
// and a flush on the road itself would be part of what the bench times. The writer sleeps
// while nothing is marked, so a traced window that is idle stays idle.
class Sink {
 public:
  static constexpr auto kGather = 50ms;

  Sink() {
    const char* path = std::getenv("TORVANEL_HOP_TRACE");
    if (!path || !*path) return;
    file_ = std::fopen(path, "a");
    if (file_) writer_ = std::thread([this] { write_out(); });
  }

  bool enabled() const { return file_ != nullptr; }

  void add(std::string_view line) {
    bool first;
    {
      std::lock_guard lock(mutex_);
      first = pending_.empty();
      pending_ += line;
    }
    // Only the first mark of a gathering wakes the writer.
    if (first) cv_.notify_one();
  }

  // At exit: what is still gathered reaches the file.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_one();
    if (writer_.joinable()) writer_.join();
  }

 private:
  void write_out() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      cv_.wait_for(lock, kGather, [&] { return stopping_; });
      std::string lines;
      lines.swap(pending_);
      lock.unlock();
      std::fwrite(lines.data(), 1, lines.size(), file_);
      std::fflush(file_);
      lock.lock();
      if (stopping_ && pending_.empty()) return;
    }
  }

  std::FILE* file_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string pending_;
  bool stopping_ = false;
  std::thread writer_;
};

Sink& sink() {
  // Never destroyed: a thread may still mark while the program ends.
  static Sink* s = [] {
    auto* made = new Sink;
    if (made->enabled()) std::atexit([] { sink().finish(); });
    return made;
  }();
  return *s;
}
}  // namespace

bool enabled() { return sink().enabled(); }

void mark(std::string_view hop) {
  if (!sink().enabled()) return;
  // The page stamps its own marks with the same wall clock (time origin + performance.now()).
  mark_at(hop,
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
}

void mark_at(std::string_view hop, long long us) {
  Sink& s = sink();
  if (!s.enabled()) return;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%.*s %lld\n", static_cast<int>(std::min<std::size_t>(hop.size(), 64)),
                              hop.data(), static_cast<long long>(us));
  if (n > 0) s.add(std::string_view(line, static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof line) - 1))));
}

}  // namespace torvanel::hop_trace
