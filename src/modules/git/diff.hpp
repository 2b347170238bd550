#pragma once
// The diff view of one changed file: git's patch of the working tree or the index, and the
// two versions of the file for the side-by-side editor. Each version is bounded at 2 MiB (the
// working file by its size before it is read, git objects by the runner's output cap).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "modules/git/error.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

// Only this many leading bytes are looked at for a NUL when deciding text or binary.
inline constexpr std::size_t kBinaryProbeBytes = 8192;
// The largest working-tree file shown side by side.
inline constexpr std::uint64_t kMaxDiffFileBytes = 2'097'152;

struct GitPatch {
  std::string diff_text;   // decoded, invalid UTF-8 replaced by U+FFFD
  bool truncated = false;  // git wrote more than the runner keeps
};

// Both sides of one file, as the diff editor shows them.
struct GitFileDiff {
  std::string original_content;  // "" when the old side is absent or binary
  std::string modified_content;  // "" when the new side is absent or binary
  bool is_binary = false;
  std::string fallback_patch;
  bool truncated = false;  // of the patch only, never of the contents
};

// One side of a file: text, binary (a NUL among its first 8192 bytes), or absent.
struct DiffSide {
  enum class Kind { Text, Binary, Absent };
  Kind kind = Kind::Absent;
  std::string text;

  static DiffSide absent() { return {}; }
};

DiffSide decode_diff_side(std::string_view bytes);

// The blob git shows for an object name ("<rev>:<path>", or ":<path>" for the index entry).
// A show that exits with an error (no such path, no such revision, a conflicted entry) is
// absent; a time-out is "git show timed out".
GitResult<DiffSide> git_show_file_at_rev(const RepoDir& repo, std::string_view spec);

// A working-tree file by its resolved path: absent when missing or a folder; refuses a link
// ("refusing to follow symlink: ") and anything over 2 MiB ("file too large to diff (...)").
GitResult<DiffSide> read_worktree_file(const std::filesystem::path& path);

// git's patch of the working tree against the index, or with `staged` of the index against
// HEAD, for the whole repository or one path ("git diff failed: ...").
GitResult<GitPatch> run_git_diff(const RepoDir& repo, const std::optional<std::string>& path, bool staged);

// The record of two sides and a patch run.
GitFileDiff make_file_diff(const DiffSide& original, const DiffSide& modified, GitPatch patch);

GitResult<GitPatch> git_op_diff(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                const std::optional<std::string>& path, bool staged,
                                const workspace::WorkspaceEnv& env);

// Staged: HEAD (at `original_path` when given) against the index. Unstaged: the index against
// the working file.
GitResult<GitFileDiff> git_op_diff_content(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                           std::string_view path, bool staged,
                                           const std::optional<std::string>& original_path,
                                           const workspace::WorkspaceEnv& env);

ordered_json to_json(const GitPatch& patch);
ordered_json to_json(const GitFileDiff& diff);

}  // namespace torvanel::git
