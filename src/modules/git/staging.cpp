/*
 * Stages, unstages and discards changes by handing checked paths to git. Each command first checks
 * the repository, then turns every path into a root-relative git path, and only then starts a run
 * that changes something, so one bad path stops the whole request with nothing changed. Stage and
 * unstage share paths_in_repo for this; discard sorts its entries into two lists and may need two
 * runs.
 */
#include "modules/git/staging.hpp"

#include <array>
#include <optional>

#include "core/text.hpp"
#include "modules/git/availability.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/repo_paths.hpp"
#include "modules/git/runner.hpp"

namespace torvanel::git {

namespace {

// Written in lower case because the text they are searched in is lowered first: git's "ambiguous
// argument 'HEAD'" matches the first one. They are English, which holds because git runs in the C
// locale.
constexpr std::array<std::string_view, 4> kNoCommitsPhrases{"ambiguous argument 'head'", "unknown revision",
                                                            "does not have any commits yet", "bad revision 'head'"};

// The checked repository and the git paths of a non-empty list; none for an empty list,
// which succeeds once git is known to be there.
struct PathsInRepo {
  RepoDir repo;
  std::vector<std::string> git_paths;
};

GitResult<std::optional<PathsInRepo>> paths_in_repo(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                                    const std::vector<std::string>& paths,
                                                    const workspace::WorkspaceEnv& env) {
  auto repo = resolve_checked_repo(registry, repo_root, env);
  if (!repo) return git_fail(std::move(repo).error());
  // An empty list must not reach git: "reset HEAD --" with no path after it would unstage
  // everything.
  if (paths.empty()) return std::optional<PathsInRepo>{};
  auto git_paths = resolve_git_paths(repo->host_path, paths);
  if (!git_paths) return git_fail(std::move(git_paths).error());
  return std::optional<PathsInRepo>(PathsInRepo{std::move(*repo), std::move(*git_paths)});
}

}  // namespace

bool is_no_commits_error(std::string_view stderr_bytes) {
  const std::string text = ascii_lower(utf8_lossy(stderr_bytes));
  for (auto phrase : kNoCommitsPhrases)
    if (text.find(phrase) != std::string::npos) return true;
  return false;
}

GitStatus git_op_stage(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                       const std::vector<std::string>& paths, const workspace::WorkspaceEnv& env) {
  auto target = paths_in_repo(registry, repo_root, paths, env);
  if (!target) return git_fail(std::move(target).error());
  if (!*target) return {};
  const auto& [repo, git_paths] = **target;
  return run_git_checked(repo.distro, repo.cwd, literal_pathspec_args({"add"}, git_paths), "git add failed");
}

GitStatus git_op_unstage(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                         const std::vector<std::string>& paths, const workspace::WorkspaceEnv& env) {
  auto target = paths_in_repo(registry, repo_root, paths, env);
  if (!target) return git_fail(std::move(target).error());
  if (!*target) return {};
  const auto& [repo, git_paths] = **target;

  // Run without the built-in check, since the raw standard error decides between the fallback and
  // an error. After a time-out exit_code is absent, so it does not count as success.
  auto reset = run_git(repo.distro, repo.cwd, literal_pathspec_args({"reset", "HEAD"}, git_paths));
  if (!reset) return git_fail(std::move(reset).error());
  if (reset->exit_code == 0) return {};
  if (!is_no_commits_error(reset->err)) return check_git_output(*reset, "git reset failed");
  return run_git_checked(repo.distro, repo.cwd, literal_pathspec_args({"rm", "--cached", "-r"}, git_paths),
                         "git rm --cached failed");
}

GitStatus git_op_discard(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                         const std::vector<DiscardEntry>& entries, const workspace::WorkspaceEnv& env) {
  auto repo = resolve_checked_repo(registry, repo_root, env);
  if (!repo) return git_fail(std::move(repo).error());
  std::vector<std::string> tracked, untracked;
  // All paths are resolved before the first run, so a refused last entry leaves the earlier ones
  // untouched.
  for (const auto& entry : entries) {
    auto git_path = resolve_git_path(repo->host_path, entry.path);
    if (!git_path) return git_fail(std::move(git_path).error());
    (entry.untracked ? untracked : tracked).push_back(std::move(*git_path));
  }
  // The two runs are not one transaction: when restore fails nothing is deleted, but when clean
  // fails the restored files stay restored.
  if (!tracked.empty()) {
    auto restored = run_git_checked(repo->distro, repo->cwd, literal_pathspec_args({"restore", "--worktree"}, tracked),
                                    "git restore failed");
    if (!restored) return restored;
  }
  // The emptiness test matters: "clean -f -d" without a path would delete every untracked file
  // below the folder. "-d" lets it remove untracked folders too.
  if (!untracked.empty())
    return run_git_checked(repo->distro, repo->cwd, literal_pathspec_args({"clean", "-f", "-d"}, untracked),
                           "git clean failed");
  return {};
}

}  // namespace torvanel::git
