#pragma once
// The repository check every git operation starts with: the folder the front end named must
// be an existing folder inside an authorised workspace root.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "modules/git/error.hpp"
#include "modules/git/runner.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

struct RepoDir {
  std::string cwd;                  // the folder git runs in ("/" separators)
  std::filesystem::path host_path;  // canonical, for file access on this machine
  GitTarget distro;                 // where git runs
};

// The folder resolved through the workspace services, not yet checked against the roots:
// "not a directory: <as given>" or "io error: ..." on failure.
GitResult<RepoDir> resolve_repo_folder(workspace::WorkspaceRegistry& registry, std::string_view folder,
                                       const workspace::WorkspaceEnv& env);

// resolve_repo_folder, then "path is outside the authorized workspace: <canonical path>"
// unless the folder lies inside an authorised root.
GitResult<RepoDir> resolve_authorized_dir(workspace::WorkspaceRegistry& registry, std::string_view folder,
                                          const workspace::WorkspaceEnv& env);

// The opening of every operation on a "repoRoot": resolve_authorized_dir, then the
// availability check on the repository's target.
GitResult<RepoDir> resolve_checked_repo(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                        const workspace::WorkspaceEnv& env);

}  // namespace torvanel::git
