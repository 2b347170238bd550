#pragma once
// Fetch, fast-forward-only pull and push to wherever the current branch's configuration
// points, and the address of a remote. None of them names a remote or a branch to git. A
// remote that wants credentials fails at once ("authentication required: ..."): git runs
// with no terminal, no standard input and prompts switched off.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "modules/git/error.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

struct GitPushResult {
  std::optional<std::string> remote;  // null when the upstream is a local branch
  std::string branch;
  bool pushed = true;
};

// "origin/feature/x" -> origin and feature/x; a name without "/" is a branch alone.
GitPushResult split_upstream(std::string_view upstream);

// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_".
bool is_valid_remote_name(std::string_view name);

GitStatus git_op_fetch(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                       const workspace::WorkspaceEnv& env);
GitStatus git_op_pull_ff_only(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                              const workspace::WorkspaceEnv& env);
// Without an upstream: the NoUpstream error, and nothing is pushed or set up.
GitResult<GitPushResult> git_op_push(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                     const workspace::WorkspaceEnv& env);
// `name` absent means "origin"; a name that fails the rule, an unknown remote or one without
// an address answers none, the first without running git.
GitResult<std::optional<std::string>> git_op_remote_url(workspace::WorkspaceRegistry& registry,
                                                        std::string_view repo_root,
                                                        const std::optional<std::string>& name,
                                                        const workspace::WorkspaceEnv& env);

ordered_json to_json(const GitPushResult& result);

}  // namespace torvanel::git
