#pragma once
// Wall-clock time in milliseconds since the epoch, behind one seam so tests can fix time.
#include <cstdint>
#include <functional>
#include <string>

namespace torvanel {

std::int64_t now_unix_ms();

// Replaces the clock for the whole process (tests); pass nullptr to restore the real one.
void set_clock_for_test(std::function<std::int64_t()> clock);

// RAII form: a fixed or scripted clock for one test scope.
class ScopedTestClock {
 public:
  explicit ScopedTestClock(std::function<std::int64_t()> clock) { set_clock_for_test(std::move(clock)); }
  ~ScopedTestClock() { set_clock_for_test(nullptr); }
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;
};

// A random (version 4) UUID in lower-case hyphenated form.
std::string new_uuid();

// "<ms>-<seq>": a millisecond timestamp and a process-wide sequence number, for ids that
// must sort by creation.
std::string new_timestamp_id();

}  // namespace torvanel
