#pragma once
// Which repository a folder belongs to: its top folder, branch, upstream and whether HEAD is
// detached; and the panel snapshot, which answers that together with the status in one call.
// Both register the top folder as an authorised root, so the panel's later commands on it
// pass the repository check when it was opened on a subfolder.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "modules/git/error.hpp"
#include "modules/git/status.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

struct GitRepoInfo {
  std::string repo_root;
  std::string branch;
  std::optional<std::string> upstream;
  bool is_detached = false;
};

struct GitPanelSnapshot {
  std::optional<GitRepoInfo> repo;  // both set or both none
  std::optional<GitRepoStatus> status;
};

// None when `cwd` is in no work tree.
GitResult<std::optional<GitRepoInfo>> git_op_resolve_repo(workspace::WorkspaceRegistry& registry, std::string_view cwd,
                                                          const workspace::WorkspaceEnv& env);

GitResult<GitPanelSnapshot> git_op_panel_snapshot(workspace::WorkspaceRegistry& registry, std::string_view cwd,
                                                  const workspace::WorkspaceEnv& env);

ordered_json to_json(const GitRepoInfo& info);
// null when there is no repository.
ordered_json to_json(const std::optional<GitRepoInfo>& info);
ordered_json to_json(const GitPanelSnapshot& snapshot);

}  // namespace torvanel::git
