#pragma once
// One file of a commit as it was before (in the first parent) and after (in the commit),
// with git's patch of that file; the same record the working-tree diff answers.
#include <optional>
#include <string>
#include <string_view>

#include "modules/git/diff.hpp"
#include "modules/git/error.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

// "git show: invalid commit sha" for a `sha` that is not 1 to 64 hex digits, before any path
// is looked at. `original_path` (a rename's or copy's old path; "" counts as absent) names
// the old side and is given to the patch as well, so git shows the rename.
GitResult<GitFileDiff> git_op_commit_file_diff(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                               std::string_view sha, std::string_view path,
                                               const std::optional<std::string>& original_path,
                                               const workspace::WorkspaceEnv& env);

}  // namespace torvanel::git
