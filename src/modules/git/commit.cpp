/*
 * Makes a commit from the staged changes and reads back its id and subject. The order is fixed:
 * resolve the repository, reject a blank message, run git commit, then ask git show about HEAD. A
 * failing step returns its error at once. A finished result becomes JSON through a table of
 * fields.
 */
#include "modules/git/commit.hpp"

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/runner.hpp"
#include "modules/git/stdout_helpers.hpp"

namespace torvanel::git {

namespace {

bool mentions_nothing_to_commit(std::string_view bytes) {
  return ascii_lower(utf8_lossy(bytes)).find("nothing to commit") != std::string::npos;
}

}  // namespace

GitResult<CommitResult> git_op_commit(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                      std::string_view message, const workspace::WorkspaceEnv& env) {
  auto repo = resolve_checked_repo(registry, repo_root, env);
  if (!repo) return git_fail(std::move(repo).error());
  std::string_view trimmed = trim_whitespace(message);
  if (trimmed.empty()) return git_fail(GitError::empty_commit_message());

  auto commit = run_git(repo->distro, repo->cwd, {"commit", "-m", std::string(trimmed)});
  if (!commit) return git_fail(std::move(commit).error());
  if (commit->exit_code != 0) {
    // Tested before the general check, so a commit with nothing staged answers "git commit:
    // nothing staged" and not the general failure. Both output streams are searched.
    if (mentions_nothing_to_commit(commit->err) || mentions_nothing_to_commit(commit->out))
      return git_fail(GitError::command_failed("git commit", "nothing staged"));
    if (auto checked = check_git_output(*commit, "git commit failed"); !checked)
      return git_fail(std::move(checked).error());
  }

  // An error from here on does not undo a commit that was made. The format prints the full id, a
  // newline and the subject, which become lines[0] and lines[1].
  auto show = run_git(repo->distro, repo->cwd, {"show", "-s", "--format=%H%n%s", "HEAD"});
  if (!show) return git_fail(std::move(show).error());
  if (show->timed_out) return git_fail(GitError::timed_out("git command"));
  if (show->exit_code != 0) return git_fail(GitError::command_failed("failed to resolve commit sha"));
  // Decoded lossily: a subject that is not UTF-8 must not turn a commit that was made into a
  // failure.
  auto lines = stdout_lines(utf8_lossy(show->out));
  if (lines.empty()) return git_fail(GitError::command_failed("failed to resolve commit sha"));
  CommitResult result;
  result.commit_sha = std::move(lines[0]);
  // With a single line the summary stays empty and the id is still returned.
  if (lines.size() > 1) result.summary = std::move(lines[1]);
  return result;
}

constexpr auto json_fields(jsonrecord::Of<CommitResult> r) {
  return r.table("CommitResult", r.field("commitSha", &CommitResult::commit_sha),
                 r.field("summary", &CommitResult::summary));
}

ordered_json to_json(const CommitResult& result) { return jsonrecord::write(result); }

}  // namespace torvanel::git
