/*
 * Runs fetch, pull and push for a checked repository and looks up a remote's address. The
 * transfers share one helper that applies the network time limit and turns the run's outcome into
 * a status. Push reads the upstream name first, since that name both permits the push and supplies
 * the answer.
 */
#include "modules/git/remotes.hpp"

#include "core/json_record.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/runner.hpp"
#include "modules/git/stdout_helpers.hpp"

namespace torvanel::git {

namespace {

constexpr std::size_t kMaxRemoteNameBytes = 64;

bool is_remote_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// A transfer: git with the network time limit, judged under `label`.
GitStatus run_transfer(const RepoDir& repo, std::vector<std::string> args, std::string_view label) {
  // Transfers wait on another machine, so they take the network limit in place of the default
  // options that the log run uses.
  auto run = TRY(run_git(repo.distro, repo.cwd, std::move(args), GitRunOptions{.limit = git_time_limits().network}));
  return check_git_output(run, label);
}

}  // namespace

GitPushResult split_upstream(std::string_view upstream) {
  GitPushResult result;
  // The first slash is the cut, so further slashes stay in the branch: "origin/feature/x" gives
  // "origin" and "feature/x".
  std::size_t slash = upstream.find('/');
  if (slash == std::string_view::npos) {
    // The remote stays unset and is written as JSON null.
    result.branch = std::string(upstream);
  } else {
    result.remote = std::string(upstream.substr(0, slash));
    result.branch = std::string(upstream.substr(slash + 1));
  }
  return result;
}

bool is_valid_remote_name(std::string_view name) {
  // An explicitly empty name fails here; it is not the same as an absent one, which becomes
  // "origin".
  if (name.empty() || name.size() > kMaxRemoteNameBytes) return false;
  for (char c : name)
    if (!is_remote_name_char(c)) return false;
  return true;
}

GitStatus git_op_fetch(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                       const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  // With --prune, remote-tracking branches whose branch is gone from the remote are removed as
  // well.
  return run_transfer(repo, {"fetch", "--prune"}, "git fetch failed");
}

GitStatus git_op_pull_ff_only(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                              const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  // With --ff-only git refuses diverged histories instead of creating a merge commit.
  return run_transfer(repo, {"pull", "--ff-only"}, "git pull --ff-only failed");
}

GitResult<GitPushResult> git_op_push(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                     const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  auto upstream =
      TRY(git_stdout_first_line(repo.distro, repo.cwd, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}));
  // Returning before the transfer means a branch without an upstream never reaches git push.
  if (!upstream) return git_fail(GitError::no_upstream());
  TRY_STATUS(run_transfer(repo, {"push"}, "git push failed"));
  // Reached only after a successful push, which is why the result's pushed member can default to
  // true.
  return split_upstream(*upstream);
}

GitResult<std::optional<std::string>> git_op_remote_url(workspace::WorkspaceRegistry& registry,
                                                        std::string_view repo_root,
                                                        const std::optional<std::string>& name,
                                                        const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  const std::string remote = name.value_or("origin");
  // An unusable name is answered like a remote without an address, not as an error. The repository
  // check above has already run, so its errors come first.
  if (!is_valid_remote_name(remote)) return std::optional<std::string>{};
  // The name becomes the middle of a configuration key, for example remote.origin.url.
  return git_stdout_first_line(repo.distro, repo.cwd, {"config", "--get", "remote." + remote + ".url"});
}

constexpr auto json_fields(jsonrecord::Of<GitPushResult> r) {
  return r.table("GitPushResult", r.nullable("remote", &GitPushResult::remote),
                 r.field("branch", &GitPushResult::branch), r.field("pushed", &GitPushResult::pushed));
}

ordered_json to_json(const GitPushResult& result) { return jsonrecord::write(result); }

}  // namespace torvanel::git
