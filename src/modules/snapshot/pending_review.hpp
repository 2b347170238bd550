#pragma once
// The pending review of a workspace: the snapshot an open review compares against, so that
// upkeep keeps that snapshot and the review can be found again after a restart. One per
// workspace, in "<cache>/pending-review.json"; it expires 24 hours after it was saved.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::snapshot {

inline constexpr std::uint64_t kPendingReviewLifetimeSecs = 86'400;

struct PendingReviewState {
  std::string hash;
  std::string session_id;
  std::uint64_t timestamp = 0;  // whole seconds since 1970
};

ordered_json to_json(const PendingReviewState& state);
// The stored record: an object with the three keys (others ignored) or an array of the three
// values in order; the reader's message when it is neither.
Result<PendingReviewState> parse_pending_review(std::string_view text);

// Still current at `now_ms`: at most 24 hours old, or a clock before 1970.
bool pending_review_is_current(const PendingReviewState& state, std::int64_t now_ms);

// The trimmed hash of the pending review in a workspace cache folder, when its file reads
// and parses and names one. Upkeep protects that snapshot, whatever its age.
std::optional<std::string> protected_snapshot(const std::filesystem::path& cache);

Status save_pending_review(std::string_view workspace, std::string hash, std::string session_id);
Result<std::optional<PendingReviewState>> load_pending_review(std::string_view workspace);
Status clear_pending_review(std::string_view workspace);

}  // namespace torvanel::snapshot
