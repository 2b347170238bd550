#pragma once
// The git panel's branch list: the local branches and the linked worktrees in one list, each
// name once (a branch checked out in a linked worktree shows as that worktree), locals first
// and then worktrees, each group in byte order. And checking a branch out by name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "modules/git/error.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

struct GitBranchEntry {
  std::string name;
  std::string kind;  // "local" or "worktree"
  std::optional<std::string> worktree_path;
  bool is_head = false;
  bool is_detached = false;
};

// The lines of `branch --format=%(refname:short)%00%(HEAD)`; `head_detached` marks the
// checked-out entry as detached.
std::vector<GitBranchEntry> parse_local_branches(const std::vector<std::string>& lines, bool head_detached);

// The lines of `worktree list --porcelain`: one entry per block with a branch or a HEAD
// commit ("(detached @ 1234567)"); bare blocks give none.
std::vector<GitBranchEntry> parse_worktree_list(const std::vector<std::string>& lines);

// Locals then worktrees merged by name, then sorted: locals before worktrees, names byte-wise.
std::vector<GitBranchEntry> merge_branch_entries(std::vector<GitBranchEntry> entries);

// Never fails once the repository and availability checks passed: a git run that fails adds
// nothing to the list.
GitResult<std::vector<GitBranchEntry>> git_op_list_branches(workspace::WorkspaceRegistry& registry,
                                                            std::string_view repo_root,
                                                            const workspace::WorkspaceEnv& env);

// "invalid path: <branch>" for an empty name or one starting with "-"; the name is always
// read as a revision, never as a file to restore.
GitStatus git_op_checkout_branch(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                 std::string_view branch, const workspace::WorkspaceEnv& env);

ordered_json to_json(const GitBranchEntry& entry);
// {"branches": [...]}
ordered_json to_json(const std::vector<GitBranchEntry>& entries);

}  // namespace torvanel::git
