/*
 * Reads the wall clock, or a process-wide replacement kept behind a mutex and an atomic flag that
 * spares ordinary calls the lock, and builds ids from random bits or from that time.
 */
#include "core/clock.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>

#include <fmt/format.h>

namespace torvanel {

namespace {
std::mutex g_clock_mutex;
std::function<std::int64_t()> g_test_clock;
std::atomic<bool> g_has_test_clock{false};
}  // namespace

std::int64_t now_unix_ms() {
  if (g_has_test_clock.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_clock_mutex);
    // Tested again under the lock, because the clock may have been cleared since the flag was
    // read. It runs with the mutex held, so it must not call now_unix_ms or set_clock_for_test
    // itself.
    if (g_test_clock) return g_test_clock();
  }
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void set_clock_for_test(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_test_clock = std::move(clock);
  g_has_test_clock.store(static_cast<bool>(g_test_clock), std::memory_order_release);
}

std::string new_uuid() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi = rng(), lo = rng();
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                     lo & 0xFFFFFFFFFFFFULL);
}

std::string new_timestamp_id() {
  static std::atomic<std::uint64_t> seq{0};
  return fmt::format("{}-{}", now_unix_ms(), seq.fetch_add(1) + 1);
}

}  // namespace torvanel
