/*
 * Builds the before and after contents of one file in a commit, together with git's patch for it.
 * The id is checked before the paths, and the paths before any file content is read. Both sides
 * and the patch end in make_file_diff, which joins them into one record.
 */
#include "modules/git/commit_file_diff.hpp"

#include <vector>

#include "core/text.hpp"
#include "modules/git/log.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/repo_paths.hpp"
#include "modules/git/runner.hpp"
#include "modules/git/stdout_helpers.hpp"

namespace torvanel::git {

GitResult<GitFileDiff> git_op_commit_file_diff(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                               std::string_view sha, std::string_view path,
                                               const std::optional<std::string>& original_path,
                                               const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  if (!is_hex_commit_id(sha)) return git_fail(GitError::command_failed("git show", "invalid commit sha"));
  const std::string commit(sha);
  const std::string git_path = TRY(resolve_git_path(repo.host_path, path));
  std::string original_git_path = git_path;
  if (original_path && !original_path->empty())
    original_git_path = TRY(resolve_git_path(repo.host_path, *original_path));

  // No parent: a root commit, whose old side is absent.
  auto parent = TRY(git_stdout_first_line(repo.distro, repo.cwd, {"rev-parse", commit + "^"}));
  DiffSide original = DiffSide::absent();
  // With parent P, a rename from a.c to b.c reads P:a.c here and the commit's own b.c below. A
  // path missing on one side comes back as absent, so added and deleted files need no case of
  // their own.
  if (parent) original = TRY(git_show_file_at_rev(repo, *parent + ":" + original_git_path));
  DiffSide modified = TRY(git_show_file_at_rev(repo, commit + ":" + git_path));

  // The patch alone (no header), a merge against its first parent like the old side.
  std::vector<std::string> paths{git_path};
  // An unchanged path is listed once; a rename lists the new path first and then the old one.
  if (original_git_path != git_path) paths.push_back(original_git_path);
  auto args = literal_pathspec_args(
      {"show", "--no-color", "--no-ext-diff", "--format=", "-m", "--first-parent", commit}, paths);
  auto run = TRY(run_git(repo.distro, repo.cwd, std::move(args)));
  TRY_STATUS(check_git_output(run, "git show <commit> -- <path> failed"));
  return make_file_diff(original, modified, GitPatch{utf8_lossy(run.out), run.stdout_truncated});
}

}  // namespace torvanel::git
