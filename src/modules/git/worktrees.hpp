#pragma once
// Linked worktrees on branches of their own: create one (the branch is made at the current
// commit, or checked out when it exists), remove one, and merge such a branch back into the
// branch checked out in the main checkout with a merge commit. A new worktree's folder
// becomes an authorised workspace root, so the file, terminal and git commands accept it.
#include <optional>
#include <string>
#include <string_view>

#include "modules/git/error.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

// "invalid path: <text>" for an empty or "-"-led branch or folder. A relative folder is taken
// relative to the repository, as git takes it.
GitStatus git_op_create_worktree(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                 std::string_view branch, std::string_view worktree_dir,
                                 const workspace::WorkspaceEnv& env);

// Removes with "--force" unless `force` is false, then prunes git's records of worktrees
// whose folders are gone. Git's refusals (a dirty worktree without force, the main worktree)
// are not reported: the answer is success once git ran.
GitStatus git_op_remove_worktree(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                 std::string_view worktree_dir, std::optional<bool> force,
                                 const workspace::WorkspaceEnv& env);

// "merge --no-ff" with the message "Merge subagent changes from <branch>"; answers git's
// summary, trimmed. A conflict fails and leaves the merge in progress for the user.
GitResult<std::string> git_op_merge_worktree_branch(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                                    std::string_view branch, const workspace::WorkspaceEnv& env);

}  // namespace torvanel::git
