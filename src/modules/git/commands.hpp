/*
 * Declares the handlers of the git commands and lists them in a constant table that pairs each
 * command name with where it runs and the function that answers it. The handlers share one
 * signature, which lets host::answer take any of them as a template argument. The area header
 * hands the table on through its commands() function. A new command needs a declaration, a
 * definition and a row here.
 */
#pragma once
// The git panel's back-end commands. Each reads its arguments, then does all of its work on
// the blocking pool: the repository check, the availability check, the git runs.
#include <array>

#include "host/command.hpp"

namespace torvanel::git {

// Reads `cwd`, as git_panel_snapshot does; the status, staging and commit handlers expect
// `repoRoot` instead.
Result<ordered_json> git_resolve_repo(const host::Invocation& inv);
Result<ordered_json> git_panel_snapshot(const host::Invocation& inv);
Result<ordered_json> git_status(const host::Invocation& inv);
Result<ordered_json> git_stage(const host::Invocation& inv);
Result<ordered_json> git_unstage(const host::Invocation& inv);
// Takes `entries`, objects with `path` and `untracked`, where staging and unstaging take plain
// strings in `paths`.
Result<ordered_json> git_discard(const host::Invocation& inv);
Result<ordered_json> git_commit(const host::Invocation& inv);
Result<ordered_json> git_diff(const host::Invocation& inv);
Result<ordered_json> git_diff_content(const host::Invocation& inv);
Result<ordered_json> git_commit_file_diff(const host::Invocation& inv);
Result<ordered_json> git_log(const host::Invocation& inv);
Result<ordered_json> git_show_commit(const host::Invocation& inv);
Result<ordered_json> git_commit_files(const host::Invocation& inv);
// Needs only `repoRoot` besides the environment, like pull, push and the branch list.
Result<ordered_json> git_fetch(const host::Invocation& inv);
Result<ordered_json> git_pull_ff_only(const host::Invocation& inv);
Result<ordered_json> git_push(const host::Invocation& inv);
// `name` may be left out; `repoRoot` may not.
Result<ordered_json> git_remote_url(const host::Invocation& inv);
Result<ordered_json> git_list_branches(const host::Invocation& inv);
Result<ordered_json> git_checkout_branch(const host::Invocation& inv);
Result<ordered_json> git_create_worktree(const host::Invocation& inv);
// `force` may be left out, while `repoRoot` and `worktreeDir` are required.
Result<ordered_json> git_remove_worktree(const host::Invocation& inv);
Result<ordered_json> git_merge_worktree_branch(const host::Invocation& inv);

// The size must be raised with each added row: one row too many fails to compile, whereas
// std::array accepts fewer initialisers than its size. Name and function are written separately in
// a row, and the compiler does not check that they belong together, so a copied row needs both
// changed. Being inline, the table is one object shared by all sources that include it.
inline constexpr std::array<host::CommandRow, 22> kGitCommands{{
    {"git_resolve_repo", host::Placement::Pool, host::answer<git_resolve_repo>},
    {"git_panel_snapshot", host::Placement::Pool, host::answer<git_panel_snapshot>},
    {"git_status", host::Placement::Pool, host::answer<git_status>},
    {"git_stage", host::Placement::Pool, host::answer<git_stage>},
    {"git_unstage", host::Placement::Pool, host::answer<git_unstage>},
    {"git_discard", host::Placement::Pool, host::answer<git_discard>},
    {"git_commit", host::Placement::Pool, host::answer<git_commit>},
    {"git_diff", host::Placement::Pool, host::answer<git_diff>},
    {"git_diff_content", host::Placement::Pool, host::answer<git_diff_content>},
    {"git_commit_file_diff", host::Placement::Pool, host::answer<git_commit_file_diff>},
    {"git_log", host::Placement::Pool, host::answer<git_log>},
    {"git_show_commit", host::Placement::Pool, host::answer<git_show_commit>},
    {"git_commit_files", host::Placement::Pool, host::answer<git_commit_files>},
    {"git_fetch", host::Placement::Pool, host::answer<git_fetch>},
    {"git_pull_ff_only", host::Placement::Pool, host::answer<git_pull_ff_only>},
    {"git_push", host::Placement::Pool, host::answer<git_push>},
    {"git_remote_url", host::Placement::Pool, host::answer<git_remote_url>},
    {"git_list_branches", host::Placement::Pool, host::answer<git_list_branches>},
    {"git_checkout_branch", host::Placement::Pool, host::answer<git_checkout_branch>},
    {"git_create_worktree", host::Placement::Pool, host::answer<git_create_worktree>},
    {"git_remove_worktree", host::Placement::Pool, host::answer<git_remove_worktree>},
    {"git_merge_worktree_branch", host::Placement::Pool, host::answer<git_merge_worktree_branch>},
}};

}  // namespace torvanel::git
