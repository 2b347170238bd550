#pragma once
// What changed in a workspace since a snapshot: the list of changed files with line counts
// and kinds, and one file's text before and after.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::snapshot {

inline constexpr std::string_view kSnapshotUnavailable =
    "Snapshot is no longer available — the review cannot be computed.";
// Each side of a file diff holds at most this many bytes.
inline constexpr std::size_t kFileDiffSideLimit = 2'097'152;
// A side is binary when one of its first this many bytes is NUL.
inline constexpr std::size_t kBinaryProbeBytes = 8192;

// A workspace-relative path joined onto the workspace without touching the disk.
struct JoinedPath {
  std::filesystem::path target;  // the workspace path with the relative components appended
  std::string relative;          // the remaining components joined with "/" ("a/../b" gives "b")
};

// Both separators count; "." is skipped, ".." removes the last name. A drive prefix or a
// root fails with "path must be relative", climbing above the workspace with "path escapes
// workspace".
Result<JoinedPath> join_workspace_relative(std::string_view workspace, std::string_view relative);

struct SnapshotDiffEntry {
  std::string file;
  std::string status;  // "added", "modified", "deleted", "renamed" or "typechange"
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
};

struct SnapshotFileDiff {
  std::string file;
  bool is_binary = false;
  std::string original_content;
  std::string modified_content;
  bool truncated = false;
};

ordered_json to_json(const SnapshotDiffEntry& entry);
ordered_json to_json(const SnapshotFileDiff& diff);

// The entries of "diff --numstat -z" and "diff --name-status -z" output merged, with the
// workspace's own ".torvanel/" folder, existing folders and unchanged non-binary entries left
// out, in numstat order.
std::vector<SnapshotDiffEntry> merge_diff_outputs(std::string_view workspace, std::string_view numstat,
                                                  std::string_view name_status);

Result<std::vector<SnapshotDiffEntry>> snapshot_diff(std::string_view workspace, std::string_view hash);
Result<SnapshotFileDiff> snapshot_diff_file(std::string_view workspace, std::string_view hash, std::string_view file);

// Whether the snapshot commit exists in the workspace's shadow repository; only a run that
// could not be made is an error. A hash beginning with "-" never reaches git.
Result<bool> snapshot_exists(std::string_view workspace, const std::filesystem::path& repository,
                             std::string_view hash);

}  // namespace torvanel::snapshot
