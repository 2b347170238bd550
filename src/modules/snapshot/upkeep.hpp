#pragma once
// Snapshot upkeep: each workspace cache keeps its 20 newest snapshot tags (5 when the cache
// is over 1 GiB), lets git drop what they no longer reach, stays under 1 GiB (dropping the
// repository, then tool outputs oldest first) and disappears after 30 days without any
// change. A pending review protects its snapshot, its repository and its cache.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel {
class Runtime;
}

namespace torvanel::snapshot {

inline constexpr std::size_t kTagsKept = 20;
inline constexpr std::size_t kTagsKeptOverCap = 5;
inline constexpr std::uint64_t kCacheCapBytes = 1'073'741'824;
inline constexpr std::int64_t kCacheMaxAgeSecs = 2'592'000;

// Counters of one clean-up run, shared by every workspace it visits.
struct CleanupStats {
  std::uint64_t repos = 0;
  std::uint64_t removed_repos = 0;
  std::uint64_t over_cap_repos = 0;
  std::uint64_t pruned_tags = 0;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  std::uint64_t age_removed = 0;
};

struct CacheStats {
  std::uint64_t bytes = 0;
  std::uint64_t repos = 0;
  std::uint64_t pending = 0;
};

struct ClearCacheResult {
  std::uint64_t bytes_reclaimed = 0;
  std::uint64_t removed = 0;
  std::uint64_t preserved_pending = 0;
};

ordered_json to_json(const CacheStats& stats);
ordered_json to_json(const ClearCacheResult& result);
// The log record: repos, removedRepos, overCapRepos, prunedTags, bytesBefore, bytesAfter,
// bytesReclaimed, ageRemoved.
ordered_json to_log_json(const CleanupStats& stats);

// Bytes of the regular files under ".snapshots" and "tool-output" (links neither followed
// nor counted), saturating.
std::uint64_t cache_usage(const std::filesystem::path& cache);
// The newest modification time (ms) of the folder and of everything below it.
std::optional<std::int64_t> newest_mtime_ms(const std::filesystem::path& cache);
// Holds ".snapshots", "tool-output" or "pending-review.json".
bool looks_like_cache_dir(const std::filesystem::path& folder);
// Deletes tool outputs, oldest first, until the cache is at most 1 GiB.
void prune_tool_output(const std::filesystem::path& cache);
// The snapshot tags, newest first.
Result<std::vector<std::string>> list_snapshot_tags(const std::filesystem::path& repository);

// One workspace cache. Fails only when the tags cannot be listed or an empty repository
// cannot be deleted.
Status cleanup_workspace_cache(const std::filesystem::path& cache, CleanupStats& stats);
// Logs "snapshot.cleanup {...}" at information level when a workspace was visited.
void log_cleanup_stats(const CleanupStats& stats);

// The totals over every folder of the cache root; all 0 when the root does not exist.
Result<CacheStats> cache_totals(const std::filesystem::path& root);

// The commands' bodies.
void cleanup_snapshot_workspace(std::string_view workspace);
Result<CacheStats> snapshot_cache_stats();
Result<ClearCacheResult> clear_snapshot_cache();

// The start-up pass over every workspace cache; removes emptied caches and an empty root.
void run_snapshot_cleanup();
// Starts run_snapshot_cleanup on the run time's blocking pool and returns at once; nothing
// waits for it. The application's set-up calls this once per start, in every mode.
void schedule_snapshot_cleanup(Runtime& runtime);

}  // namespace torvanel::snapshot
