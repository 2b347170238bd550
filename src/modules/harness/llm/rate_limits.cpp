/*
 * Records when each model's mark expires and drops an expired mark when that model is next asked
 * about. Both functions change the caller's map only while holding its mutex.
 */
#include "modules/harness/llm/rate_limits.hpp"

#include <algorithm>

#include "core/clock.hpp"

namespace torvanel::harness {

namespace {
// A clock before the epoch is clamped to 0, since the cast would turn a negative time into a huge
// one.
std::uint64_t now_ms() { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms())); }
}  // namespace

void mark_model_rate_limited(RateLimitMarks& marks, std::string_view model_id) {
  const std::uint64_t expiry = now_ms() + kRateLimitCooldownMs;
  std::lock_guard lock(marks.mutex);
  marks.expiry_ms.insert_or_assign(std::string(model_id), expiry);
}

bool is_model_rate_limited(RateLimitMarks& marks, std::string_view model_id) {
  const std::uint64_t now = now_ms();
  std::lock_guard lock(marks.mutex);
  auto it = marks.expiry_ms.find(model_id);
  if (it == marks.expiry_ms.end()) return false;
  if (it->second > now) return true;
  marks.expiry_ms.erase(it);
  return false;
}

}  // namespace torvanel::harness
