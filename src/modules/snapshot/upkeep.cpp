/*
 * Keeps the snapshot caches within their age and size limits and reports or clears them on
 * request. cleanup_workspace_cache handles one cache: it removes it when too old, removes a
 * repository that never got a commit, or else thins out tags and tool output. The background
 * sweep, the per-workspace cleanup and the manual clear all go through it. Each call adds to the
 * CleanupStats it is given, so one object can sum up many caches. A snapshot that
 * protected_snapshot names rules out removal by age and keeps its tag.
 */
#include "modules/snapshot/upkeep.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/file_tree.hpp"
#include "modules/snapshot/pending_review.hpp"
#include "modules/snapshot/snapshot_git.hpp"

namespace torvanel::snapshot {

namespace fs = std::filesystem;

namespace {

auto logger() { return log::get(kSnapshotLogTarget); }

// Cuts off below the millisecond: 12 s and 345,678,901 ns give 12,345.
std::int64_t mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Unsigned subtraction would wrap to a huge number when `b` is larger, as when a cache grew
// between two measurements.
std::uint64_t minus_floor_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The millisecond count of a snapshot's commit message "snapshot-<ms>".
std::optional<std::uint64_t> snapshot_time(std::string_view subject) {
  subject = trim_whitespace(subject);
  if (!subject.starts_with("snapshot-")) return std::nullopt;
  subject.remove_prefix(9);
  std::uint64_t ms = 0;
  auto [end, ec] = std::from_chars(subject.data(), subject.data() + subject.size(), ms);
  // The whole rest must be digits: "snapshot-" alone and "snapshot-12x" give no time, so
  // list_snapshot_tags then keeps git's order.
  if (ec != std::errc() || end != subject.data() + subject.size() || subject.empty()) return std::nullopt;
  return ms;
}

// The entries of the cache root; nullopt with no error when the root does not exist.
Result<std::optional<std::vector<fs::path>>> list_root(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) {
    // A missing root is the normal state before the first snapshot, so callers get "nothing there"
    // instead of an error.
    if (ec.value() == ENOENT) return std::optional<std::vector<fs::path>>();
    return fail("reading snapshot cache root: " + os_error_text(ec.value()));
  }
  // Collected in full before returning, so callers can delete entries without disturbing a running
  // directory iteration.
  std::vector<fs::path> entries;
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("reading snapshot cache root: " + os_error_text(ec.value()));
    entries.push_back(it->path());
  }
  return std::optional<std::vector<fs::path>>(std::move(entries));
}

// True when the repository holds no ref and no commit: the remains of an interrupted first
// snapshot. A run that cannot be judged says no.
bool repository_is_empty(const fs::path& repository) {
  auto refs =
      run_snapshot_git(shadow_command(repository, std::nullopt, {"for-each-ref", "--count=1"}), {}, seconds(30));
  if (!refs || !refs->succeeded() || !trim_whitespace(refs->out).empty()) return false;
  // No ref is not yet proof, since HEAD can name a commit directly. Only a run that started and
  // failed to resolve HEAD counts as empty; the answer leads to deletion.
  auto head = run_snapshot_git(shadow_command(repository, std::nullopt, {"rev-parse", "--verify", "--quiet", "HEAD"}),
                               {}, seconds(30));
  return head && !head->succeeded();
}

// All tags go to a single git run. If it fails, the count stays as it was and the reason is
// logged, and upkeep goes on with the remaining steps.
void delete_tags(const fs::path& repository, const std::vector<std::string>& doomed, CleanupStats& stats) {
  auto args = shadow_command(repository, std::nullopt, {"tag", "-d"});
  args.insert(args.end(), doomed.begin(), doomed.end());
  auto run = run_snapshot_git(std::move(args), {}, seconds(120));
  if (run && run->succeeded()) {
    stats.pruned_tags += doomed.size();
    return;
  }
  const std::string why = run ? std::string(trim_whitespace(utf8_lossy(run->err))) : run.error();
  logger()->warn("snapshot cleanup: deleting old tags failed: {}", why);
}

Status upkeep_repository(const fs::path& cache, const fs::path& repository, const std::optional<std::string>& keep_hash,
                         CleanupStats& stats) {
  ensure_snapshot_repo_config(repository);
  std::size_t keep = kTagsKept;
  // Measured before anything is deleted: a cache over the cap gets the other tag limit from the
  // start.
  if (cache_usage(cache) > kCacheCapBytes) {
    keep = kTagsKeptOverCap;
    ++stats.over_cap_repos;
  }
  const auto tags = TRY(list_snapshot_tags(repository));
  // Empty when nothing is protected, which matches no tag, because list_snapshot_tags leaves out
  // empty names.
  const std::string protected_tag = keep_hash ? "snapshot-" + *keep_hash : std::string();
  std::vector<std::string> doomed;
  // The tags come newest first, so everything from index `keep` on is old. With `keep` 3, five
  // tags and the protected one at index 4, only the tag at index 3 goes; the protected tag
  // survives in addition to the kept ones.
  for (std::size_t i = keep; i < tags.size(); ++i)
    if (tags[i] != protected_tag) doomed.push_back(tags[i]);
  // The order matters from here on: gc frees only objects that nothing refers to, so the tags, the
  // reflog entries and the index must be gone before it runs. The next stage_workspace builds the
  // index anew.
  if (!doomed.empty()) delete_tags(repository, doomed, stats);

  (void)run_snapshot_git(shadow_command(repository, std::nullopt, {"reflog", "expire", "--expire=now", "--all"}), {},
                         seconds(120));
  ::unlink((repository / "index").c_str());
  (void)run_snapshot_git(shadow_command(repository, std::nullopt, {"gc", "--prune=now"}), {}, seconds(600));

  // Reached when gc did not free enough. The whole repository goes only if no snapshot is
  // protected. prune_tool_output measures again, so it deletes nothing if that already brought the
  // cache under the cap.
  if (cache_usage(cache) > kCacheCapBytes) {
    if (!keep_hash && entry_exists(repository) && remove_tree(repository)) ++stats.removed_repos;
    prune_tool_output(cache);
  }
  stats.bytes_after = saturating_add(stats.bytes_after, cache_usage(cache));
  return ok();
}

}  // namespace

constexpr auto json_fields(jsonrecord::Of<CacheStats> r) {
  return r.table("CacheStats", r.field("bytes", &CacheStats::bytes), r.field("repos", &CacheStats::repos),
                 r.field("pending", &CacheStats::pending));
}

constexpr auto json_fields(jsonrecord::Of<ClearCacheResult> r) {
  return r.table("ClearCacheResult", r.field("bytesReclaimed", &ClearCacheResult::bytes_reclaimed),
                 r.field("removed", &ClearCacheResult::removed),
                 r.field("preservedPending", &ClearCacheResult::preserved_pending));
}

// "bytesReclaimed" is worked out while writing, so it always fits the two totals: 500 before and
// 200 after give 300, and growth gives 0.
constexpr auto json_fields(jsonrecord::Of<CleanupStats> r) {
  return r.table(
      "CleanupStats", r.field("repos", &CleanupStats::repos), r.field("removedRepos", &CleanupStats::removed_repos),
      r.field("overCapRepos", &CleanupStats::over_cap_repos), r.field("prunedTags", &CleanupStats::pruned_tags),
      r.field("bytesBefore", &CleanupStats::bytes_before), r.field("bytesAfter", &CleanupStats::bytes_after),
      r.computed("bytesReclaimed",
                 [](const CleanupStats& s) { return minus_floor_zero(s.bytes_before, s.bytes_after); }),
      r.field("ageRemoved", &CleanupStats::age_removed));
}

ordered_json to_json(const CacheStats& stats) { return jsonrecord::write(stats); }
ordered_json to_json(const ClearCacheResult& result) { return jsonrecord::write(result); }
ordered_json to_log_json(const CleanupStats& stats) { return jsonrecord::write(stats); }

// Counts only the repository and the tool output; the pending review file and anything else in the
// folder do not weigh against the cap.
std::uint64_t cache_usage(const fs::path& cache) {
  return saturating_add(regular_file_bytes(cache / kRepositoryDir), regular_file_bytes(cache / kToolOutputDir));
}

// Looks at the folder itself and everything below it, so a single fresh file keeps the whole cache
// young. Without a readable folder there is no time, and the caller then skips removal by age.
std::optional<std::int64_t> newest_mtime_ms(const fs::path& cache) {
  auto top = lstat_entry(cache);
  if (!top) return std::nullopt;
  std::int64_t newest = mtime_ms(*top);
  walk_below(cache, [&](const fs::path&, const struct stat& st) { newest = std::max(newest, mtime_ms(st)); });
  return newest;
}

// Guards the sweep and the manual clear: a folder in the cache root with none of these three
// entries is left alone.
bool looks_like_cache_dir(const fs::path& folder) {
  return entry_exists(folder / kRepositoryDir) || entry_exists(folder / kToolOutputDir) ||
         entry_exists(folder / kPendingReviewFile);
}

void prune_tool_output(const fs::path& cache) {
  struct Output {
    fs::path path;
    std::int64_t mtime;
    std::uint64_t size;
  };
  std::vector<Output> outputs;
  std::error_code ec;
  fs::directory_iterator it(cache / kToolOutputDir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    auto st = lstat_entry(it->path());
    // Only regular files are candidates; folders and links in the output folder stay.
    if (st && S_ISREG(st->st_mode))
      outputs.push_back({it->path(), mtime_ms(*st), static_cast<std::uint64_t>(st->st_size)});
  }
  // Oldest first, so the most recent outputs are the last to go.
  std::stable_sort(outputs.begin(), outputs.end(), [](const Output& a, const Output& b) { return a.mtime < b.mtime; });
  std::uint64_t usage = cache_usage(cache);
  for (const auto& output : outputs) {
    // The usage includes the repository, so a repository that alone exceeds the cap costs every
    // output file. Otherwise the loop stops early: 50 bytes over the cap with files of 30, 40 and
    // 20 bytes, the first two go and the third stays.
    if (usage <= kCacheCapBytes) break;
    // The total is reduced only for files really deleted; after a failed unlink the next file has
    // to make up for it.
    if (::unlink(output.path.c_str()) == 0) usage = minus_floor_zero(usage, output.size);
  }
}

Result<std::vector<std::string>> list_snapshot_tags(const fs::path& repository) {
  // Git orders by the commit time in whole seconds, so snapshots taken within one second
  // tie; the commit message carries the time in milliseconds and settles their order.
  auto run = run_snapshot_git(shadow_command(repository, std::nullopt,
                                             {"tag", "--list", "snapshot-*", "--sort=-creatordate",
                                              "--format=%(refname:strip=2)%09%(contents:subject)"}),
                              {}, seconds(60));
  if (!run) return fail("listing snapshot tags: " + run.error());
  if (!run->succeeded()) return fail("listing snapshot tags: " + std::string(trim_whitespace(utf8_lossy(run->err))));

  struct Tag {
    std::string name;
    std::optional<std::uint64_t> ms;
  };
  std::vector<Tag> tags;
  bool all_timed = true;
  for (std::string_view line : split_lines(run->out)) {
    const std::size_t tab = line.find('\t');
    std::string name(trim_whitespace(line.substr(0, tab)));
    if (name.empty()) continue;
    auto ms = tab == std::string_view::npos ? std::nullopt : snapshot_time(line.substr(tab + 1));
    all_timed = all_timed && ms.has_value();
    tags.push_back({std::move(name), ms});
  }
  // One tag without a readable time leaves git's order for all of them, since the comparison reads
  // both times. Where all have one, 1,700,000,000,900 comes before 1,700,000,000,100, which git
  // sees as the same second.
  if (all_timed) std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return *a.ms > *b.ms; });
  std::vector<std::string> names;
  names.reserve(tags.size());
  for (auto& tag : tags) names.push_back(std::move(tag.name));
  return names;
}

Status cleanup_workspace_cache(const fs::path& cache, CleanupStats& stats) {
  ++stats.repos;
  const fs::path repository = cache / kRepositoryDir;
  // Noted now, because after remove_tree nobody could tell whether the cache had held a
  // repository.
  const bool had_repository = entry_exists(repository);
  const auto keep_hash = protected_snapshot(cache);
  stats.bytes_before = saturating_add(stats.bytes_before, cache_usage(cache));

  if (!keep_hash) {
    auto newest = newest_mtime_ms(cache);
    // remove_tree stands last, so it runs only once the age is reached. With a maximum age of 60 s
    // and a newest change at 5,000 ms, that is from 65,000 ms on. If the removal fails, the cache
    // falls through to the ordinary upkeep below.
    if (newest && now_unix_ms() >= *newest + kCacheMaxAgeSecs * 1000 && remove_tree(cache)) {
      if (had_repository) ++stats.removed_repos;
      ++stats.age_removed;
      stats.bytes_after = saturating_add(stats.bytes_after, cache_usage(cache));
      return ok();
    }
    // Checked afresh, since a failed removal above may have taken part of the cache with it.
    if (entry_exists(repository) && repository_is_empty(repository)) {
      TRY_STATUS(remove_tree(repository));
      ++stats.removed_repos;
      // Tool output or other files keep the cache folder in place.
      remove_dir_if_empty(cache);
      stats.bytes_after = saturating_add(stats.bytes_after, cache_usage(cache));
      return ok();
    }
  }

  // upkeep_repository adds to `bytes_after` itself; going on to the lines below would count this
  // cache twice.
  if (entry_exists(repository)) return upkeep_repository(cache, repository, keep_hash, stats);

  if (cache_usage(cache) > kCacheCapBytes) {
    ++stats.over_cap_repos;
    prune_tool_output(cache);
  }
  stats.bytes_after = saturating_add(stats.bytes_after, cache_usage(cache));
  return ok();
}

void log_cleanup_stats(const CleanupStats& stats) {
  // No cache was visited, so there is nothing to report.
  if (stats.repos == 0) return;
  auto log = logger();
  // The level is tested first to spare building the JSON when info messages are off.
  if (log->should_log(spdlog::level::info)) log->info("snapshot.cleanup {}", dump_json(to_log_json(stats)));
}

Result<CacheStats> cache_totals(const fs::path& root) {
  auto entries = TRY(list_root(root));
  CacheStats totals;
  // A missing root gives zeros, not an error.
  if (!entries) return totals;
  for (const auto& entry : *entries) {
    if (!is_real_folder(entry)) continue;
    totals.bytes = saturating_add(totals.bytes, cache_usage(entry));
    if (is_real_folder(entry / kRepositoryDir)) ++totals.repos;
    if (entry_exists(entry / kPendingReviewFile)) ++totals.pending;
  }
  return totals;
}

void cleanup_snapshot_workspace(std::string_view workspace) {
  const fs::path repository = snapshot_repo_path(workspace);
  const fs::path cache = workspace_cache_dir(workspace);
  if (!entry_exists(repository) && !entry_exists(cache)) return;
  CleanupStats stats;
  if (auto cleaned = cleanup_workspace_cache(cache, stats); !cleaned)
    logger()->warn("snapshot cleanup for {} failed: {}", repository.string(), cleaned.error());
  log_cleanup_stats(stats);
}

Result<CacheStats> snapshot_cache_stats() { return cache_totals(snapshot_cache_root()); }

// Removes every cache without a pending review file and runs the ordinary upkeep on the others. A
// failure in one cache is logged and the loop goes on; only listing or measuring the root can fail
// the whole call.
Result<ClearCacheResult> clear_snapshot_cache() {
  const fs::path root = snapshot_cache_root();
  auto entries = TRY(list_root(root));
  ClearCacheResult result;
  if (!entries) return result;
  const std::uint64_t before = TRY(cache_totals(root)).bytes;

  std::vector<fs::path> caches;
  for (const auto& entry : *entries)
    if (is_real_folder(entry) && looks_like_cache_dir(entry)) caches.push_back(entry);
  for (const auto& cache : caches) {
    if (!entry_exists(cache / kPendingReviewFile)) {
      if (auto removed = remove_tree(cache); removed) ++result.removed;
      else logger()->warn("snapshot cache clear: removing {} failed: {}", cache.string(), removed.error());
      continue;
    }
    // These figures are dropped, because the single record written below covers the whole clear.
    CleanupStats unlogged;
    if (auto cleaned = cleanup_workspace_cache(cache, unlogged); !cleaned)
      logger()->warn("snapshot cache clear: cleanup for {} failed: {}", cache.string(), cleaned.error());
    ++result.preserved_pending;
  }

  const std::uint64_t after = TRY(cache_totals(root)).bytes;
  // Taken from two measurements of the whole root, so it includes what the upkeep of the preserved
  // caches freed.
  result.bytes_reclaimed = minus_floor_zero(before, after);
  auto log = logger();
  if (log->should_log(spdlog::level::info)) {
    ordered_json record;
    record["scope"] = "manualClear";
    record["workspaces"] = caches.size();
    record["removed"] = result.removed;
    record["preservedPending"] = result.preserved_pending;
    record["bytesBefore"] = before;
    record["bytesAfter"] = after;
    record["bytesReclaimed"] = result.bytes_reclaimed;
    log->info("snapshot.cleanup {}", dump_json(record));
  }
  return result;
}

void run_snapshot_cleanup() {
  const fs::path root = snapshot_cache_root();
  auto entries = list_root(root);
  if (!entries || !*entries) return;
  // Shared by all caches of the sweep, which therefore ends in one log line.
  CleanupStats stats;
  for (const auto& entry : **entries) {
    std::error_code ec;
    if (!fs::is_directory(entry, ec) || !looks_like_cache_dir(entry)) continue;
    if (auto cleaned = cleanup_workspace_cache(entry, stats); !cleaned)
      logger()->warn("snapshot cleanup: {} failed: {}", entry.string(), cleaned.error());
    remove_dir_if_empty(entry);
  }
  // Comes last, as the root can become empty only after its entries are gone.
  // create_shadow_repository makes the folders again when a snapshot needs them.
  remove_dir_if_empty(root);
  log_cleanup_stats(stats);
}

void schedule_snapshot_cleanup(Runtime& runtime) {
  runtime.spawn_blocking([] {
    // Caught inside the task, so that an exception from the file system or from JSON writing ends
    // as a warning and does not reach the runtime.
    try {
      run_snapshot_cleanup();
    } catch (const std::exception& e) {
      logger()->warn("snapshot cleanup: {}", e.what());
    }
  });
}

}  // namespace torvanel::snapshot
