// The commands of remotes, branches and worktrees.
#include "modules/git/branches.hpp"
#include "modules/git/command_frame.hpp"
#include "modules/git/commands.hpp"
#include "modules/git/remotes.hpp"
#include "modules/git/worktrees.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::git {

namespace {

// The operation of a command that takes only the repository.
template <class Op>
Result<ordered_json> on_repository(const host::Invocation& inv, Op op) {
  // Each TRY hands the first failure straight back, so a bad `repoRoot` is reported before a bad
  // environment, and `op` runs only when all three values are there.
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  // Holding the shared pointer in a local keeps the registry alive while `op` works on the plain
  // reference.
  auto registry = TRY(git_registry(inv));
  return git_answer(op(*registry, repo_root, env));
}

}  // namespace

// on_repository fits operations that take registry, repository root and environment in that order;
// a command with one more argument needs its own body.
Result<ordered_json> git_fetch(const host::Invocation& inv) { return on_repository(inv, git_op_fetch); }

Result<ordered_json> git_pull_ff_only(const host::Invocation& inv) { return on_repository(inv, git_op_pull_ff_only); }

Result<ordered_json> git_push(const host::Invocation& inv) { return on_repository(inv, git_op_push); }

Result<ordered_json> git_list_branches(const host::Invocation& inv) { return on_repository(inv, git_op_list_branches); }

Result<ordered_json> git_remote_url(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  // Optional, so git_arg does not turn its absence into the missing-key error; the operation
  // receives the optional and deals with an absent name.
  auto name = TRY(git_arg<std::optional<std::string>>(inv, "name"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  auto url = git_op_remote_url(*registry, repo_root, name, env);
  // Written out instead of using git_answer because the value goes through or_null, not through a
  // to_json overload.
  if (!url) return fail(url.error().message());
  return or_null(*url);
}

Result<ordered_json> git_checkout_branch(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  // Passed on as given: git_op_checkout_branch itself refuses an empty name or one that starts
  // with "-".
  auto branch = TRY(git_arg<std::string>(inv, "branch"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  // The operation yields only a status, so success is answered with JSON null and failure with the
  // error's message.
  return git_answer(git_op_checkout_branch(*registry, repo_root, branch, env));
}

Result<ordered_json> git_create_worktree(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  auto branch = TRY(git_arg<std::string>(inv, "branch"));
  auto worktree_dir = TRY(git_arg<std::string>(inv, "worktreeDir"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_create_worktree(*registry, repo_root, branch, worktree_dir, env));
}

Result<ordered_json> git_remove_worktree(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  auto worktree_dir = TRY(git_arg<std::string>(inv, "worktreeDir"));
  // Handed on as an optional, so the operation can tell "not given" from an explicit false.
  auto force = TRY(git_arg<std::optional<bool>>(inv, "force"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_remove_worktree(*registry, repo_root, worktree_dir, force, env));
}

Result<ordered_json> git_merge_worktree_branch(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  auto branch = TRY(git_arg<std::string>(inv, "branch"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  auto summary = git_op_merge_worktree_branch(*registry, repo_root, branch, env);
  if (!summary) return fail(summary.error().message());
  // The summary becomes the JSON value directly, with no record around it, and is moved because
  // the local is not used again.
  return ordered_json(std::move(*summary));
}

}  // namespace torvanel::git
