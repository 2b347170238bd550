/*
 * Implements the commands that find a repository, report its state, and stage, unstage, discard or
 * commit changes. Each one reads its arguments by name, then the workspace environment and the
 * registry, and leaves the git work to a git_op_ function. The first value that cannot be read
 * ends the command, so no operation starts with incomplete input. Results and GitErrors leave
 * through git_answer as JSON or as a message.
 */
#include "modules/git/commands.hpp"

#include "core/json_record.hpp"
#include "modules/git/command_frame.hpp"
#include "modules/git/commit.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/repository.hpp"
#include "modules/git/staging.hpp"
#include "modules/git/status.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::git {

// One item of git_discard_paths' `entries`.
constexpr auto json_fields(jsonrecord::Of<DiscardEntry> r) {
  // git_discard reads its `entries` list as records with these keys; renaming one changes what
  // callers have to send.
  return r.table("DiscardEntry", r.field("path", &DiscardEntry::path), r.field("untracked", &DiscardEntry::untracked));
}

Result<ordered_json> git_resolve_repo(const host::Invocation& inv) {
  // Takes a working folder rather than a repository root, as finding the repository is the
  // operation's job.
  auto cwd = TRY(git_arg<std::string>(inv, "cwd"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_resolve_repo(*registry, cwd, env));
}

Result<ordered_json> git_panel_snapshot(const host::Invocation& inv) {
  auto cwd = TRY(git_arg<std::string>(inv, "cwd"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_panel_snapshot(*registry, cwd, env));
}

Result<ordered_json> git_status(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  // git_op_status takes an already resolved repository, so the check happens here, while the
  // stage, discard and commit operations receive the registry and the root. The GitError is
  // reduced to its message by hand to fit this function's result type.
  auto repo = resolve_checked_repo(*registry, repo_root, env);
  if (!repo) return fail(repo.error().message());
  return git_answer(git_op_status(*repo));
}

Result<ordered_json> git_stage(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  // An empty list is not refused here; it reaches the operation as it is.
  auto paths = TRY(git_arg<std::vector<std::string>>(inv, "paths"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_stage(*registry, repo_root, paths, env));
}

Result<ordered_json> git_unstage(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  auto paths = TRY(git_arg<std::vector<std::string>>(inv, "paths"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_unstage(*registry, repo_root, paths, env));
}

Result<ordered_json> git_discard(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  auto entries = TRY(git_arg<std::vector<DiscardEntry>>(inv, "entries"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_discard(*registry, repo_root, entries, env));
}

Result<ordered_json> git_commit(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  // Passed on untouched, without trimming or a test for emptiness.
  auto message = TRY(git_arg<std::string>(inv, "message"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_commit(*registry, repo_root, message, env));
}

}  // namespace torvanel::git
