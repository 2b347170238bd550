#pragma once
// Taking a snapshot: the workspace's files, filtered, committed into its shadow repository
// and tagged "snapshot-<commit id>". The workspace's own repository is never touched; the
// shadow repository only borrows the workspace as its work tree.
//
// Every snapshot commit is a root commit (it has no parent), so a snapshot is reachable only
// through its own tag and, while it is the newest, through HEAD: once upkeep deletes a tag,
// garbage collection really frees what only that snapshot held.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace torvanel::snapshot {

// Files above this size stay out of snapshots (a file of exactly this size is kept).
inline constexpr std::uint64_t kSnapshotFileLimit = 10'485'760;
// More snapshot tags than this start the workspace's upkeep right after a snapshot.
inline constexpr std::size_t kTagsBeforeCleanup = 30;

struct PartitionedPaths {
  std::vector<std::string> included;
  std::vector<std::string> excluded;
};

// Splits a NUL-separated list of workspace-relative paths (as "ls-files -z" prints them):
// folders and links to folders, paths the read policy refuses, model, video and archive
// types, and files over the size limit are excluded; a path that no longer exists counts as
// included (so its deletion is recorded). Both lists keep the input order.
PartitionedPaths partition_snapshot_paths(const std::filesystem::path& workspace, std::string_view nul_list);

// Brings the shadow index in line with the filtered workspace.
Status stage_workspace(std::string_view workspace, const std::filesystem::path& repository);

// Deletes the shadow index and prunes loose objects after a failed stage or commit, so the
// next snapshot starts from scratch.
void discard_failed_stage(const std::filesystem::path& repository);

// The number of "snapshot-*" tags; 0 when git cannot tell.
std::size_t count_snapshot_tags(const std::filesystem::path& repository);

// Takes a snapshot of the workspace and answers its commit id.
Result<std::string> track_snapshot(std::string_view workspace);

}  // namespace torvanel::snapshot
