/*
 * Saves, loads and clears the one review record of a workspace as a small JSON file. Saving writes
 * to the current cache folder only, while loading and clearing also look in the legacy one.
 * Loading checks the age, and does the tidying too: it copies a current legacy record to the new
 * place and deletes an expired one. The lookup that upkeep uses reads a given cache folder
 * directly and ignores the age.
 */
#include "modules/snapshot/pending_review.hpp"

#include <unistd.h>

#include <limits>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/file_tree.hpp"

namespace torvanel::snapshot {

namespace fs = std::filesystem;

namespace {
// A review record is a few hundred bytes; anything near this is not one.
constexpr std::size_t kReviewFileLimit = 1024 * 1024;

Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(call_error("unlink", path.native()));
  return ok();
}
}  // namespace

constexpr auto json_fields(jsonrecord::Of<PendingReviewState> r) {
  return r.table("PendingReviewState", r.field("hash", &PendingReviewState::hash),
                 r.field("session_id", &PendingReviewState::session_id),
                 r.field("timestamp", &PendingReviewState::timestamp));
}

ordered_json to_json(const PendingReviewState& state) { return jsonrecord::write(state); }

Result<PendingReviewState> parse_pending_review(std::string_view text) {
  return jsonrecord::parse<PendingReviewState>(text);
}

bool pending_review_is_current(const PendingReviewState& state, std::int64_t now_ms) {
  // A negative time cast to unsigned would become huge and make every ordinary record look
  // expired.
  if (now_ms < 0) return true;
  const auto now = static_cast<std::uint64_t>(now_ms / 1000);
  // The sum stops at the largest value, so a huge stored timestamp does not wrap round to an early
  // expiry. With timestamp 1000 the limit is 87400, and that whole second still counts as current.
  const std::uint64_t expires = state.timestamp > std::numeric_limits<std::uint64_t>::max() - kPendingReviewLifetimeSecs
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : state.timestamp + kPendingReviewLifetimeSecs;
  return now <= expires;
}

std::optional<std::string> protected_snapshot(const fs::path& cache) {
  auto text = read_file_limited(cache / kPendingReviewFile, kReviewFileLimit);
  if (!text) return std::nullopt;
  auto state = parse_pending_review(*text);
  if (!state) return std::nullopt;
  std::string hash(trim_whitespace(state->hash));
  if (hash.empty()) return std::nullopt;
  return hash;
}

Status save_pending_review(std::string_view workspace, std::string hash, std::string session_id) {
  const fs::path path = pending_review_path(workspace);
  TRY_STATUS(create_folders(path.parent_path(), 0700));
  PendingReviewState state{std::move(hash), std::move(session_id),
                           static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms()) / 1000)};
  return write_file_atomic(path, dump_json_pretty(to_json(state)), {.mode = 0600});
}

Result<std::optional<PendingReviewState>> load_pending_review(std::string_view workspace) {
  const fs::path path = pending_review_path(workspace);
  const fs::path legacy = legacy_cache_dir(workspace) / kPendingReviewFile;
  // The legacy file counts only when nothing is at the current path, so a newer record is not
  // hidden by an old one.
  const fs::path source = entry_exists(path) ? path : entry_exists(legacy) ? legacy : path;
  if (!entry_exists(source)) return std::nullopt;

  const std::string text = TRY(read_file_limited(source, kReviewFileLimit));
  // A blank file means no pending review; it does not reach the parser, whose error would be
  // returned to the caller.
  if (trim_whitespace(text).empty()) return std::nullopt;
  PendingReviewState state = TRY(parse_pending_review(text));

  if (pending_review_is_current(state, now_unix_ms())) {
    // The copy is best effort: when the folder or the copy fails, the record is still returned,
    // and the next load can use the legacy file again.
    if (source != path && !entry_exists(path) && create_folders(path.parent_path(), 0700)) {
      std::error_code ec;
      fs::copy_file(source, path, fs::copy_options::none, ec);
    }
    return std::optional<PendingReviewState>(std::move(state));
  }
  (void)remove_file(source);
  if (source != path) (void)remove_file(path);
  return std::nullopt;
}

Status clear_pending_review(std::string_view workspace) {
  const fs::path path = pending_review_path(workspace);
  // Tested first because unlink reports a missing file as an error, while clearing nothing is
  // success.
  if (entry_exists(path)) TRY_STATUS(remove_file(path));
  // The legacy record has to go as well, or the next load would fall back to it and bring the
  // review back.
  const fs::path legacy = legacy_cache_dir(workspace) / kPendingReviewFile;
  if (entry_exists(legacy)) (void)remove_file(legacy);
  return ok();
}

}  // namespace torvanel::snapshot
