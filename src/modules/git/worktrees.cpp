#include "modules/git/worktrees.hpp"

#include <filesystem>
#include <vector>

#include "core/text.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/runner.hpp"

namespace torvanel::git {

namespace {

// Branch names and folders go to git as plain words: nothing empty, nothing git could read
// as an option.
GitStatus check_word(std::string_view text) {
  if (text.empty() || text.starts_with('-')) return git_fail(GitError::invalid_path(text));
  return {};
}

// The folder git made, as the path the registry resolves: git reads a relative folder from
// the repository, so it is resolved from there too (never from this program's own folder,
// which would authorise some other folder of that name).
std::string worktree_folder_as_git_sees_it(const RepoDir& repo, std::string_view worktree_dir) {
  std::filesystem::path dir{std::string(worktree_dir)};
  if (dir.is_absolute()) return std::string(worktree_dir);
  return (std::filesystem::path(repo.cwd) / dir).string();
}

}  // namespace

GitStatus git_op_create_worktree(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                 std::string_view branch, std::string_view worktree_dir,
                                 const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  TRY_STATUS(check_word(branch));
  TRY_STATUS(check_word(worktree_dir));
  const std::string name(branch), dir(worktree_dir);

  auto created = TRY(run_git(repo.distro, repo.cwd, {"worktree", "add", "-b", name, dir, "HEAD"}));
  if (!created.succeeded()) {
    // Usually the branch exists already; then it is checked out in the new folder instead,
    // and only this attempt's failure is worth reporting.
    auto existing = TRY(run_git(repo.distro, repo.cwd, {"worktree", "add", dir, name}));
    TRY_STATUS(check_git_output(existing, "git worktree add failed"));
  }

  RepoDir folder = TRY(resolve_repo_folder(registry, worktree_folder_as_git_sees_it(repo, worktree_dir), env));
  // Registration failing does not undo the worktree; the folder's own checks decide later.
  (void)workspace::workspace_registry_register(registry, folder.host_path);
  return {};
}

GitStatus git_op_remove_worktree(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                 std::string_view worktree_dir, std::optional<bool> force,
                                 const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  TRY_STATUS(check_word(worktree_dir));
  std::vector<std::string> args{"worktree", "remove"};
  if (force.value_or(true)) args.emplace_back("--force");
  args.emplace_back(worktree_dir);
  auto removed = TRY(run_git(repo.distro, repo.cwd, std::move(args)));
  (void)check_git_output(removed, "git worktree remove failed");
  // Clears git's record of a worktree whose folder was already deleted.
  (void)run_git(repo.distro, repo.cwd, {"worktree", "prune"});
  return {};
}

GitResult<std::string> git_op_merge_worktree_branch(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                                    std::string_view branch, const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  TRY_STATUS(check_word(branch));
  const std::string name(branch);
  auto merged =
      TRY(run_git(repo.distro, repo.cwd, {"merge", "--no-ff", name, "-m", "Merge subagent changes from " + name}));
  TRY_STATUS(check_git_output(merged, "git merge failed"));
  return std::string(trim_whitespace(utf8_lossy(merged.out)));
}

}  // namespace torvanel::git
