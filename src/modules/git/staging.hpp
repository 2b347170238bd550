#pragma once
// Moving changes between the working tree and the index, and throwing working-tree changes
// away. Every path passes the repository path check before any git run; a list goes to git
// in one run, after "--", matched literally (a file named "*" names only itself).
#include <string>
#include <string_view>
#include <vector>

#include "modules/git/error.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

struct DiscardEntry {
  std::string path;
  bool untracked = false;  // true: deleted; false: its working-tree changes are dropped
};

// True when a failed run's standard error says the repository has no commit to refer to.
bool is_no_commits_error(std::string_view stderr_bytes);

GitStatus git_op_stage(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                       const std::vector<std::string>& paths, const workspace::WorkspaceEnv& env);
// Before the first commit there is no HEAD to reset to: the paths then leave the index
// through "rm --cached", and their working-tree copies stay.
GitStatus git_op_unstage(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                         const std::vector<std::string>& paths, const workspace::WorkspaceEnv& env);
// Tracked entries get the index's version back (staged changes survive); untracked ones are
// deleted, a folder with its untracked content. Ignored files are never deleted.
GitStatus git_op_discard(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                         const std::vector<DiscardEntry>& entries, const workspace::WorkspaceEnv& env);

}  // namespace torvanel::git
