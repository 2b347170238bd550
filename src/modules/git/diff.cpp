/*
 * Produces patches and the two full versions of a file, taken from git objects or from the working
 * tree. Each version is reduced to a DiffSide, which is text, binary or absent, and make_file_diff
 * joins two of them with a patch. A path given by the caller is resolved against the repository
 * first; diff_git_path and the object names built here use the resolved form.
 */
#include "modules/git/diff.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/git/repo_paths.hpp"
#include "modules/git/runner.hpp"

namespace torvanel::git {

namespace fs = std::filesystem;

// Only the probe decides the kind: a NUL at index 8191 makes the side binary, while a first NUL at
// index 8192 leaves it text. Empty input is text with no content, which is not the same as absent.
DiffSide decode_diff_side(std::string_view bytes) {
  std::string_view probe = bytes.substr(0, std::min(bytes.size(), kBinaryProbeBytes));
  if (probe.find('\0') != std::string_view::npos) return DiffSide{DiffSide::Kind::Binary, {}};
  return DiffSide{DiffSide::Kind::Text, utf8_lossy(bytes)};
}

GitResult<DiffSide> git_show_file_at_rev(const RepoDir& repo, std::string_view spec) {
  // --no-textconv asks for the stored content and not for the output of a configured text
  // converter.
  auto run = TRY(run_git(repo.distro, repo.cwd, {"show", "--no-textconv", std::string(spec)}));
  // Tested before the exit code, so a time-out is reported and not mistaken for an absent file.
  if (run.timed_out) return git_fail(GitError::timed_out("git show"));
  // An object larger than the output cap comes back cut, without a mark.
  if (run.exit_code == 0) return decode_diff_side(run.out);
  return DiffSide::absent();
}

GitResult<DiffSide> read_worktree_file(const fs::path& path) {
  struct stat st;
  // lstat looks at the link itself; stat would follow it, and the symlink test below could not
  // match.
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
    if (err == ENOENT || err == ENOTDIR) return DiffSide::absent();
    return git_fail(GitError::io(call_error("lstat", path.native())));
  }
  if (S_ISLNK(st.st_mode)) return git_fail(GitError::symlink_refused(path.string()));
  if (S_ISDIR(st.st_mode)) return DiffSide::absent();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxDiffFileBytes) return git_fail(GitError::file_too_large(path.string(), size, kMaxDiffFileBytes));
  // FIFOs and devices are refused without being read; a file that grew since the size test
  // is still never read past the limit.
  auto read = read_file_capped(path, kMaxDiffFileBytes);
  if (!read) return git_fail(GitError::io(read.error()));
  // The real size is not known when the read was cut, so the error reports the limit plus one,
  // 2097153 bytes.
  if (read->truncated)
    return git_fail(GitError::file_too_large(path.string(), kMaxDiffFileBytes + 1, kMaxDiffFileBytes));
  return decode_diff_side(read->bytes);
}

namespace {

// The patch run over a path that already passed the repository path check.
GitResult<GitPatch> diff_git_path(const RepoDir& repo, const std::optional<std::string>& git_path, bool staged) {
  std::vector<std::string> args;
  if (git_path) {
    args = staged ? literal_pathspec_args({"diff", "--no-ext-diff", "--cached"}, {*git_path})
                  : literal_pathspec_args({"diff", "--no-ext-diff"}, {*git_path});
  } else {
    args = {"diff", "--no-ext-diff"};
    if (staged) args.emplace_back("--cached");
  }
  auto run = TRY(run_git(repo.distro, repo.cwd, std::move(args)));
  TRY_STATUS(check_git_output(run, "git diff failed"));
  return GitPatch{utf8_lossy(run.out), run.stdout_truncated};
}

}  // namespace

GitResult<GitPatch> run_git_diff(const RepoDir& repo, const std::optional<std::string>& path, bool staged) {
  std::optional<std::string> git_path;
  // An empty path counts as none and gives the diff of the whole repository.
  if (path && !path->empty()) git_path = TRY(resolve_git_path(repo.host_path, *path));
  return diff_git_path(repo, git_path, staged);
}

GitFileDiff make_file_diff(const DiffSide& original, const DiffSide& modified, GitPatch patch) {
  // Absent and binary sides both become "", so is_binary has to carry the difference. A new file
  // with a NUL near its start has an absent original and a binary modified side: both contents are
  // empty and is_binary is true.
  const auto text_of = [](const DiffSide& side) {
    return side.kind == DiffSide::Kind::Text ? side.text : std::string();
  };
  GitFileDiff diff;
  diff.original_content = text_of(original);
  diff.modified_content = text_of(modified);
  diff.is_binary = original.kind == DiffSide::Kind::Binary || modified.kind == DiffSide::Kind::Binary;
  diff.fallback_patch = std::move(patch.diff_text);
  diff.truncated = patch.truncated;
  return diff;
}

GitResult<GitPatch> git_op_diff(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                const std::optional<std::string>& path, bool staged,
                                const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  return run_git_diff(repo, path, staged);
}

GitResult<GitFileDiff> git_op_diff_content(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                           std::string_view path, bool staged,
                                           const std::optional<std::string>& original_path,
                                           const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  // Both forms are needed: the resolved path opens the file on disk, and the relative one names it
  // inside git.
  fs::path resolved = TRY(resolve_repo_path(repo.host_path, path));
  std::string git_path = git_relative_path(repo.host_path, resolved);
  std::optional<std::string> original_git_path;
  // Resolved in both modes although only the staged one uses it, so an error from resolving it is
  // returned either way.
  if (original_path && !original_path->empty())
    original_git_path = TRY(resolve_git_path(repo.host_path, *original_path));

  DiffSide original, modified;
  if (staged) {
    // For a staged rename from a.c to b.c the two sides are HEAD:a.c and :b.c. Without an original
    // path both names use b.c.
    original = TRY(git_show_file_at_rev(repo, "HEAD:" + original_git_path.value_or(git_path)));
    modified = TRY(git_show_file_at_rev(repo, ":" + git_path));
  } else {
    original = TRY(git_show_file_at_rev(repo, ":" + git_path));
    modified = TRY(read_worktree_file(resolved));
  }
  // Only the file's own path: a staged rename shows here as the addition of the new path.
  GitPatch patch = TRY(diff_git_path(repo, git_path, staged));
  return make_file_diff(original, modified, std::move(patch));
}

constexpr auto json_fields(jsonrecord::Of<GitPatch> r) {
  return r.table("GitPatch", r.field("diffText", &GitPatch::diff_text), r.field("truncated", &GitPatch::truncated));
}

// The quoted strings are the JSON keys. Renaming a member leaves them as they are, while changing
// a string changes what readers of the JSON must look for.
constexpr auto json_fields(jsonrecord::Of<GitFileDiff> r) {
  return r.table("GitFileDiff", r.field("originalContent", &GitFileDiff::original_content),
                 r.field("modifiedContent", &GitFileDiff::modified_content),
                 r.field("isBinary", &GitFileDiff::is_binary), r.field("fallbackPatch", &GitFileDiff::fallback_patch),
                 r.field("truncated", &GitFileDiff::truncated));
}

ordered_json to_json(const GitPatch& patch) { return jsonrecord::write(patch); }
ordered_json to_json(const GitFileDiff& diff) { return jsonrecord::write(diff); }

}  // namespace torvanel::git
