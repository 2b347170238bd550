/*
 * Builds checkpoint ids and creation times from Unix milliseconds, and checks ids that come from
 * callers. Both text forms share one split into UTC calendar fields, so they differ only in
 * punctuation.
 */
#include "modules/checkpoint/checkpoint_ids.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/sessions/ids.hpp"

namespace torvanel::checkpoint {

namespace {

struct UtcTime {
  long long year;
  unsigned month, day, hour, minute, second, millisecond;
};

UtcTime utc_time(std::uint64_t unix_ms) {
  using namespace std::chrono;
  // Whole days give the date and the remainder gives the time: 1738367999123 is day 20119
  // (2025-01-31) with 86399123 ms left, which is 23:59:59.123.
  const auto days = static_cast<long long>(unix_ms / 86'400'000);
  const std::uint64_t in_day = unix_ms % 86'400'000;
  const year_month_day date{sys_days{std::chrono::days{days}}};
  return UtcTime{static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()),
                 static_cast<unsigned>(in_day / 3'600'000),
                 static_cast<unsigned>(in_day / 60'000 % 60),
                 static_cast<unsigned>(in_day / 1000 % 60),
                 static_cast<unsigned>(in_day % 1000)};
}

}  // namespace

std::string format_checkpoint_id(std::uint64_t unix_ms) {
  const UtcTime t = utc_time(unix_ms);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}{:03}Z", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     t.millisecond);
}

std::string format_created_at(std::uint64_t unix_ms) {
  const UtcTime t = utc_time(unix_ms);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     t.millisecond);
}

std::string next_checkpoint_id(CheckpointState& state) {
  // A clock before 1970 counts as 0; cast directly, a negative value would become a huge unsigned
  // one and stay in last_ms.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms()));
  std::lock_guard lock(state.id_mutex);
  // With last_ms at 5000 and the clock at 4990, the id is made from 5001, which also becomes the
  // new last_ms.
  state.last_ms = std::max(now, state.last_ms + 1);
  return format_checkpoint_id(state.last_ms);
}

bool is_valid_checkpoint_id(std::string_view id) { return sessions::is_valid_session_id(id); }

// The refused id is quoted in the error text.
Status validate_checkpoint_id(std::string_view id) {
  if (is_valid_checkpoint_id(id)) return ok();
  return fail("invalid checkpoint id: " + quote_debug(id));
}

}  // namespace torvanel::checkpoint
