#include "modules/snapshot/restore.hpp"

#include <sys/stat.h>

#include "core/log.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/delete_beneath.hpp"
#include "modules/snapshot/review.hpp"
#include "modules/snapshot/snapshot_git.hpp"
#include "modules/snapshot/track.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::snapshot {

namespace fs = std::filesystem;

namespace {

// Deletes what a whole restore found created since the snapshot; each failure only skips
// that path.
void delete_created_files(std::string_view workspace, const std::vector<std::string>& paths) {
  auto root = workspace::canonicalize_path(fs::path(std::string(workspace)));
  if (!root) return;
  for (const auto& path : paths) {
    auto joined = join_workspace_relative(workspace, path);
    if (!joined) continue;
    (void)delete_beneath(*root, joined->relative, /*tidy_parents=*/true);
  }
}

void warn_cleanup_failed(const std::string& why) {
  log::get(kSnapshotLogTarget)->warn("snapshot restore: untracked cleanup failed: {}", why);
}

}  // namespace

Status restore_snapshot_file(std::string_view workspace, std::string_view hash, std::string_view file) {
  const JoinedPath joined = TRY(join_workspace_relative(workspace, file));
  struct stat st;
  if (::stat(joined.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail("Cannot restore a directory");
  if (hash.starts_with('-')) return fail(std::string(kRestoreUnavailable));

  const fs::path repository = snapshot_repo_path(workspace);
  auto held = TRY(run_snapshot_git(
      shadow_command(repository, std::nullopt, {"cat-file", "-e", std::string(hash) + ":" + joined.relative}),
      workspace, seconds(10)));
  if (held.succeeded()) {
    // A literal pathspec: a name holding "*" or starting with ":(" restores that one file.
    auto args = shadow_command(repository, ".", {"--literal-pathspecs", "checkout", hash, "--", joined.relative});
    TRY(run_snapshot_git_checked(std::move(args), workspace, seconds(60), "git checkout"));
    return ok();
  }
  if (!TRY(snapshot_exists(workspace, repository, hash))) return fail(std::string(kRestoreUnavailable));

  // The file did not exist when the snapshot was taken.
  const fs::path root = TRY(workspace::canonicalize_path(fs::path(std::string(workspace))));
  TRY(delete_beneath(root, joined.relative, /*tidy_parents=*/false));
  return ok();
}

Status restore_snapshot(std::string_view workspace, std::string_view hash) {
  if (hash.starts_with('-')) return fail(std::string(kRestoreUnavailable));
  const fs::path repository = snapshot_repo_path(workspace);
  TRY(run_snapshot_git_checked(shadow_command(repository, ".", {"checkout", hash, "--", "."}), workspace, seconds(60),
                               "git checkout"));

  // The checkout leaves the index entries of files that later snapshots recorded; resetting
  // the index to the snapshot's tree (keeping the file times of unchanged entries) makes
  // those files count as created since, like any other.
  auto reset = run_snapshot_git_checked(shadow_command(repository, ".", {"read-tree", "-m", hash}), workspace,
                                        seconds(60), "git read-tree");
  if (!reset) {
    warn_cleanup_failed(reset.error());
    return ok();
  }
  auto created = run_snapshot_git_checked(
      shadow_command(repository, workspace, {"ls-files", "--others", "--exclude-standard", "-z"}), workspace,
      seconds(120), "git ls-files --others");
  if (!created) {
    warn_cleanup_failed(created.error());
    return ok();
  }
  delete_created_files(workspace, partition_snapshot_paths(fs::path(std::string(workspace)), created->out).included);
  return ok();
}

}  // namespace torvanel::snapshot
