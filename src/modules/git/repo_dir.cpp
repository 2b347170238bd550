/*
 * Turns a folder named by the front end into a place where git may run. The three functions build
 * on one another: resolve the folder, require it to lie in an authorised root, then ask whether
 * git is available for its target. Each step returns the first error, so git is not looked for on
 * behalf of a folder outside the roots.
 */
#include "modules/git/repo_dir.hpp"

#include "modules/git/availability.hpp"

namespace torvanel::git {

namespace {

// The workspace services answer texts; keep each text and give it its kind.
GitError from_workspace_error(std::string message) {
  using Kind = GitError::Kind;
  // Any text without a known prefix keeps this kind, so rewording a workspace message changes its
  // kind here without a compile error.
  Kind kind = Kind::CommandFailed;
  if (message.starts_with("not a directory: ")) kind = Kind::NotADirectory;
  else if (message.starts_with("io error: ")) kind = Kind::Io;
  else if (message.starts_with("path is outside the authorized workspace: ")) kind = Kind::OutsideWorkspace;
  return GitError::with_message(kind, std::move(message));
}

}  // namespace

GitResult<RepoDir> resolve_repo_folder(workspace::WorkspaceRegistry& registry, std::string_view folder,
                                       const workspace::WorkspaceEnv& env) {
  auto resolved = workspace::resolve_workspace_dir(registry, folder, env);
  if (!resolved) return git_fail(from_workspace_error(std::move(resolved).error()));
  return RepoDir{std::move(resolved->slash_path), std::move(resolved->host_path), std::move(resolved->distro)};
}

GitResult<RepoDir> resolve_authorized_dir(workspace::WorkspaceRegistry& registry, std::string_view folder,
                                          const workspace::WorkspaceEnv& env) {
  auto dir = resolve_repo_folder(registry, folder, env);
  if (!dir) return dir;
  // Tests the resolved host path, not the text as given, so links and relative parts have been
  // settled before the comparison.
  if (!workspace::registry_contains_path(registry, dir->host_path))
    return git_fail(GitError::outside_workspace(dir->host_path.string()));
  return dir;
}

GitResult<RepoDir> resolve_checked_repo(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                        const workspace::WorkspaceEnv& env) {
  auto repo = resolve_authorized_dir(registry, repo_root, env);
  if (!repo) return repo;
  // Asked per target, because git may be present on one and absent on another.
  if (auto available = git_check_available(repo->distro); !available) return git_fail(std::move(available).error());
  return repo;
}

}  // namespace torvanel::git
