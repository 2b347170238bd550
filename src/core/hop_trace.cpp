#include "core/hop_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace torvanel::hop_trace {

namespace {
struct Sink {
  std::FILE* file = nullptr;
  std::mutex mutex;
  Sink() {
    if (const char* path = std::getenv("TORVANEL_HOP_TRACE"); path && *path) file = std::fopen(path, "a");
  }
};

Sink& sink() {
  static Sink s;
  return s;
}
}  // namespace

bool enabled() { return sink().file != nullptr; }

void mark(std::string_view hop) {
  Sink& s = sink();
  if (!s.file) return;
  // The page stamps its own marks with the same wall clock (time origin + performance.now()).
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::lock_guard lock(s.mutex);
  std::fprintf(s.file, "%.*s %lld\n", static_cast<int>(hop.size()), hop.data(), static_cast<long long>(us));
  std::fflush(s.file);
}

}  // namespace torvanel::hop_trace
