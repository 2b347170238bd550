#pragma once
// Records what is staged as a new commit with the user's own configuration (hooks, signing,
// identity); only the message is given. Answers the new commit's id and subject line.
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "modules/git/error.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

struct CommitResult {
  std::string commit_sha;
  std::string summary;
};

GitResult<CommitResult> git_op_commit(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                      std::string_view message, const workspace::WorkspaceEnv& env);

ordered_json to_json(const CommitResult& result);

}  // namespace torvanel::git
