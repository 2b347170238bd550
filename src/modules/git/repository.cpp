/*
 * Finds the work tree a folder lies in and answers with its identity, alone or together with its
 * status. Both commands go through find_repository_top, which checks the folder, asks git for the
 * top folder, resolves that one too and registers it. git_op_resolve_repo then reads branch and
 * upstream with further git runs, while git_op_panel_snapshot takes both from a single status run.
 * A folder outside every work tree is an empty success, not an error.
 */
#include "modules/git/repository.hpp"

#include "core/json_record.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/stdout_helpers.hpp"

namespace torvanel::git {

namespace {

// The checks both commands open with, then the top folder of the work tree `cwd` is in
// (registered as a root), or none outside every work tree.
GitResult<std::optional<RepoDir>> find_repository_top(workspace::WorkspaceRegistry& registry, std::string_view cwd,
                                                      const workspace::WorkspaceEnv& env) {
  auto dir = resolve_checked_repo(registry, cwd, env);
  if (!dir) return git_fail(std::move(dir).error());

  auto top_text = git_stdout_first_line(dir->distro, dir->cwd, {"rev-parse", "--show-toplevel"});
  if (!top_text) return git_fail(std::move(top_text).error());
  if (!*top_text) return std::optional<RepoDir>{};

  // The top can be a parent of `cwd`: from /r/src git answers /r. It is therefore resolved anew,
  // and the callers' later runs start in this folder and not in `cwd`.
  auto top = resolve_repo_folder(registry, **top_text, env);
  if (!top) return git_fail(std::move(top).error());
  // Failing to register changes nothing here; the next command's own check decides.
  (void)workspace::workspace_registry_register(registry, top->host_path);
  return std::optional<RepoDir>(std::move(*top));
}

}  // namespace

GitResult<std::optional<GitRepoInfo>> git_op_resolve_repo(workspace::WorkspaceRegistry& registry, std::string_view cwd,
                                                          const workspace::WorkspaceEnv& env) {
  auto top = find_repository_top(registry, cwd, env);
  if (!top) return git_fail(std::move(top).error());
  if (!*top) return std::optional<GitRepoInfo>{};
  const RepoDir& repo = **top;

  GitRepoInfo info;
  info.repo_root = repo.cwd;
  // Gives the short name, "main" for refs/heads/main, or the bare word "HEAD" when a commit is
  // checked out directly. The is_detached test below rests on that word.
  auto branch_lines = git_stdout_lines(repo.distro, repo.cwd, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch_lines) return git_fail(std::move(branch_lines).error());
  if (!branch_lines->empty()) {
    info.branch = std::move(branch_lines->front());
  } else {
    // A repository without commits has no HEAD to abbreviate, only the branch to be born.
    auto unborn = git_stdout_first_line(repo.distro, repo.cwd, {"symbolic-ref", "--short", "HEAD"});
    if (!unborn) return git_fail(std::move(unborn).error());
    if (!*unborn) return git_fail(GitError::command_failed("failed to resolve HEAD"));
    info.branch = std::move(**unborn);
  }

  // "@{u}" stands for the upstream of the current branch, shortened to a name such as
  // "origin/main". No line here leaves the field none, and the call still succeeds.
  auto upstream =
      git_stdout_first_line(repo.distro, repo.cwd, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!upstream) return git_fail(std::move(upstream).error());
  info.upstream = std::move(*upstream);
  info.is_detached = info.branch == "HEAD";
  return std::optional<GitRepoInfo>(std::move(info));
}

GitResult<GitPanelSnapshot> git_op_panel_snapshot(workspace::WorkspaceRegistry& registry, std::string_view cwd,
                                                  const workspace::WorkspaceEnv& env) {
  auto top = find_repository_top(registry, cwd, env);
  if (!top) return git_fail(std::move(top).error());
  if (!*top) return GitPanelSnapshot{};

  auto status = git_op_status(**top);
  if (!status) return git_fail(std::move(status).error());
  GitPanelSnapshot snapshot;
  // These fields are copied before the next line moves the status away; in the other order they
  // would be read from a moved-from object. For a detached HEAD the branch text is "(detached)"
  // here, while git_op_resolve_repo answers "HEAD".
  snapshot.repo = GitRepoInfo{status->repo_root, status->branch, status->upstream, status->is_detached};
  snapshot.status = std::move(*status);
  return snapshot;
}

constexpr auto json_fields(jsonrecord::Of<GitRepoInfo> r) {
  return r.table("GitRepoInfo", r.field("repoRoot", &GitRepoInfo::repo_root), r.field("branch", &GitRepoInfo::branch),
                 r.nullable("upstream", &GitRepoInfo::upstream), r.field("isDetached", &GitRepoInfo::is_detached));
}

// Both halves are null when the folder is in no repository.
constexpr auto json_fields(jsonrecord::Of<GitPanelSnapshot> r) {
  return r.table("GitPanelSnapshot", r.nullable("repo", &GitPanelSnapshot::repo),
                 r.nullable("status", &GitPanelSnapshot::status));
}

ordered_json to_json(const GitRepoInfo& info) { return jsonrecord::write(info); }
ordered_json to_json(const std::optional<GitRepoInfo>& info) { return jsonrecord::value_of(info); }
ordered_json to_json(const GitPanelSnapshot& snapshot) { return jsonrecord::write(snapshot); }

}  // namespace torvanel::git
