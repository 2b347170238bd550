// The commands of the diff and history views: working-tree diffs, the log, commit details and
// one file of a commit.
#include "modules/git/command_frame.hpp"
#include "modules/git/commands.hpp"
#include "modules/git/commit_details.hpp"
#include "modules/git/commit_file_diff.hpp"
#include "modules/git/diff.hpp"
#include "modules/git/log.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::git {

// TRY returns the first failure at once, so when several arguments are bad the caller hears about
// the one read earliest, and the registry is not looked up until the arguments have been read.
Result<ordered_json> git_diff(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  // Optional here, while git_diff_content requires its path: a diff may be asked for without
  // naming a file.
  auto path = TRY(git_arg<std::optional<std::string>>(inv, "path"));
  auto staged = TRY(git_arg<bool>(inv, "staged"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_diff(*registry, repo_root, path, staged, env));
}

Result<ordered_json> git_diff_content(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  auto path = TRY(git_arg<std::string>(inv, "path"));
  auto staged = TRY(git_arg<bool>(inv, "staged"));
  // Read as optional so that a request without an earlier name is still accepted; the path above
  // has no such allowance.
  auto original_path = TRY(git_arg<std::optional<std::string>>(inv, "originalPath"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_diff_content(*registry, repo_root, path, staged, original_path, env));
}

Result<ordered_json> git_commit_file_diff(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  // The id is handed on as text, unlike the log cursor, whose hexadecimal check can be seen in
  // git_op_log.
  auto sha = TRY(git_arg<std::string>(inv, "sha"));
  auto path = TRY(git_arg<std::string>(inv, "path"));
  auto original_path = TRY(git_arg<std::optional<std::string>>(inv, "originalPath"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_commit_file_diff(*registry, repo_root, sha, path, original_path, env));
}

Result<ordered_json> git_log(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  // Passed on as received, because log_count sets the page size: absent gives 30, 0 gives 1 and
  // 500 gives 200.
  auto limit = TRY(git_arg<std::optional<std::uint32_t>>(inv, "limit"));
  // An empty string counts as no cursor in git_op_log, so a front end asking for the first page
  // may send either.
  auto before_sha = TRY(git_arg<std::optional<std::string>>(inv, "beforeSha"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  // The cursor goes before the limit here, the reverse of the order in which they are read above.
  return git_answer(git_op_log(*registry, repo_root, before_sha, limit, env));
}

Result<ordered_json> git_show_commit(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  auto sha = TRY(git_arg<std::string>(inv, "sha"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_show_commit(*registry, repo_root, sha, env));
}

Result<ordered_json> git_commit_files(const host::Invocation& inv) {
  auto repo_root = TRY(git_arg<std::string>(inv, "repoRoot"));
  auto sha = TRY(git_arg<std::string>(inv, "sha"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto registry = TRY(git_registry(inv));
  return git_answer(git_op_commit_files(*registry, repo_root, sha, env));
}

}  // namespace torvanel::git
