#include "modules/snapshot/track.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/file_tree.hpp"
#include "modules/snapshot/snapshot_git.hpp"
#include "modules/snapshot/upkeep.hpp"

namespace torvanel::snapshot {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 21> kSkippedExtensions{
    "gguf", "safetensors", "onnx", "pt",  "pth", "ckpt", "h5",  "pb",      "mp4", "mov", "mkv",
    "iso",  "dmg",         "zip",  "tar", "gz",  "7z",   "rar", "parquet", "npy", "npz"};

// The text after the last dot of the last component; none for a name whose only dot leads.
std::optional<std::string_view> extension_of(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool skipped_type(std::string_view rel) {
  auto extension = extension_of(rel);
  if (!extension) return false;
  const std::string lowered = ascii_lower(*extension);
  return std::find(kSkippedExtensions.begin(), kSkippedExtensions.end(), lowered) != kSkippedExtensions.end();
}

std::string snapshot_message() { return "snapshot-" + std::to_string(std::max<std::int64_t>(0, now_unix_ms())); }

Status create_shadow_repository(std::string_view workspace, const fs::path& repository) {
  TRY_STATUS(create_folders(repository, 0700));
  // No template: nothing of the user's init.templateDir (hooks among it) enters the shadow
  // repository.
  TRY(run_snapshot_git_checked({"init", "--bare", "--template=", repository.string()}, workspace, seconds(10),
                               "git init bare"));
  ensure_snapshot_repo_config(repository);
  return ok();
}

// Drops the branch HEAD names, so that the next commit has no parent. A HEAD that names no
// branch is left alone (the commit then keeps a parent, which costs space, never data).
void unborn_head(std::string_view workspace, const fs::path& repository) {
  auto head = run_snapshot_git(shadow_command(repository, std::nullopt, {"symbolic-ref", "-q", "HEAD"}), workspace,
                               seconds(10));
  if (!head || !head->succeeded()) return;
  const std::string branch(trim_whitespace(utf8_lossy(head->out)));
  if (!branch.starts_with("refs/heads/")) return;
  (void)run_snapshot_git(shadow_command(repository, std::nullopt, {"update-ref", "-d", branch}), workspace,
                         seconds(10));
}

// Commits the shadow index as a new root commit, so that it keeps no older snapshot
// reachable.
Status commit_snapshot(std::string_view workspace, const fs::path& repository) {
  unborn_head(workspace, repository);
  // Quiet: a root commit's summary would list every file of the workspace.
  auto args = shadow_command(repository, ".", {"commit", "-q", "--no-gpg-sign", "-m"});
  args.push_back(snapshot_message());
  args.emplace_back("--allow-empty");
  TRY(run_snapshot_git_checked(std::move(args), workspace, seconds(60), "git commit"));
  return ok();
}

}  // namespace

PartitionedPaths partition_snapshot_paths(const fs::path& workspace, std::string_view nul_list) {
  PartitionedPaths out;
  for (std::string_view piece : split_nul(nul_list)) {
    std::string rel = utf8_lossy(piece);
    const fs::path full = workspace / rel;
    bool small = true;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        out.excluded.push_back(std::move(rel));
        continue;
      }
      small = static_cast<std::uint64_t>(st.st_size) <= kSnapshotFileLimit;
    }
    const bool keep = small && !harness::check_path_readable(full.native()) && !skipped_type(rel);
    (keep ? out.included : out.excluded).push_back(std::move(rel));
  }
  return out;
}

Status stage_workspace(std::string_view workspace, const fs::path& repository) {
  auto candidates = TRY(run_snapshot_git_checked(
      shadow_command(repository, workspace, {"ls-files", "--cached", "--others", "--exclude-standard", "-z"}),
      workspace, seconds(120), "git ls-files"));
  auto indexed = TRY(run_snapshot_git_checked(shadow_command(repository, workspace, {"ls-files", "--cached", "-z"}),
                                              workspace, seconds(120), "git ls-files --cached"));
  // Every indexed path is also a candidate, so one pass of the filter over the candidates
  // decides both lists: the excluded candidates that are in the index are the stale ones.
  const fs::path root{std::string(workspace)};
  auto parts = partition_snapshot_paths(root, candidates.out);
  std::unordered_set<std::string> in_index;
  for (std::string_view piece : split_nul(indexed.out)) in_index.insert(utf8_lossy(piece));
  std::vector<std::string> stale;
  for (auto& path : parts.excluded)
    if (in_index.contains(path)) stale.push_back(std::move(path));
  const auto& included = parts.included;

  // The lists go to update-index as plain paths: "add --pathspec-from-file" matches every
  // file against every pathspec, which takes minutes on a large workspace and then runs into
  // the time limit, while update-index reads each path once. The effect is the same: stale
  // entries leave the index (their files stay on disk), listed files are recorded, and
  // listed files that no longer exist are recorded as deleted.
  if (!stale.empty()) {
    TRY(run_snapshot_git_checked(
        shadow_command(repository, workspace, {"update-index", "--force-remove", "-z", "--stdin"}), workspace,
        seconds(120), "git rm --cached", join_nul_terminated(stale)));
  }
  if (!included.empty()) {
    TRY(run_snapshot_git_checked(
        shadow_command(repository, workspace, {"update-index", "--add", "--remove", "-z", "--stdin"}), workspace,
        seconds(120), "git add", join_nul_terminated(included)));
  }
  return ok();
}

void discard_failed_stage(const fs::path& repository) {
  ::unlink((repository / "index").c_str());
  (void)run_snapshot_git(shadow_command(repository, std::nullopt, {"prune", "--expire=now"}), {}, seconds(120));
}

std::size_t count_snapshot_tags(const fs::path& repository) {
  auto run =
      run_snapshot_git(shadow_command(repository, std::nullopt, {"tag", "--list", "snapshot-*"}), {}, seconds(30));
  if (!run || !run->succeeded()) return 0;
  std::size_t count = 0;
  for (auto line : split_lines(run->out))
    if (!trim_whitespace(line).empty()) ++count;
  return count;
}

Result<std::string> track_snapshot(std::string_view workspace) {
  const fs::path repository = snapshot_repo_path(workspace);
  if (!entry_exists(repository)) TRY_STATUS(create_shadow_repository(workspace, repository));
  ensure_snapshot_repo_config(repository);

  if (auto staged = stage_workspace(workspace, repository); !staged) {
    discard_failed_stage(repository);
    return fail(std::move(staged).error());
  }
  if (auto committed = commit_snapshot(workspace, repository); !committed) {
    discard_failed_stage(repository);
    return fail(std::move(committed).error());
  }

  auto head =
      TRY(run_snapshot_git(shadow_command(repository, std::nullopt, {"rev-parse", "HEAD"}), workspace, seconds(10)));
  std::string id(trim_whitespace(utf8_lossy(head.out)));
  // A missing tag only leaves the snapshot to garbage collection sooner.
  (void)run_snapshot_git(shadow_command(repository, std::nullopt, {"tag", "-f", "snapshot-" + id, id}), workspace,
                         seconds(10));

  if (count_snapshot_tags(repository) > kTagsBeforeCleanup) {
    CleanupStats stats;
    if (auto cleaned = cleanup_workspace_cache(workspace_cache_dir(workspace), stats); !cleaned)
      log::get(kSnapshotLogTarget)->warn("snapshot cleanup after track failed: {}", cleaned.error());
    log_cleanup_stats(stats);
  }
  return id;
}

}  // namespace torvanel::snapshot
