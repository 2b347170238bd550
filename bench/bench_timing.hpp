#pragma once
// What the benches that compare our command with an outside tool share: wall-clock timing,
// the median of a series, and shell steps of their one-time set-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace torvanel::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs a shell step of the set-up, or stops the bench.
inline void setup(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "set-up failed: %s\n", command.c_str());
    std::exit(1);
  }
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace torvanel::bench
