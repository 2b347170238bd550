#pragma once
// Models that hit a rate limit, each with the time its mark expires. A turn passes over a
// marked model while the mark lies in the future.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace torvanel::harness {

inline constexpr std::uint64_t kRateLimitCooldownMs = 300000;

struct RateLimitMarks {
  std::mutex mutex;
  std::map<std::string, std::uint64_t, std::less<>> expiry_ms;  // model id -> ms since the epoch
};

// Marks the model for the next five minutes, replacing an earlier mark.
void mark_model_rate_limited(RateLimitMarks& marks, std::string_view model_id);

// True while the model's mark lies in the future; an expired mark is removed.
bool is_model_rate_limited(RateLimitMarks& marks, std::string_view model_id);

}  // namespace torvanel::harness
