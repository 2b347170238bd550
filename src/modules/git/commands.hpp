#pragma once
// The git panel's back-end commands. Each reads its arguments, then does all of its work on
// the blocking pool: the repository check, the availability check, the git runs.
#include <array>

#include "host/command.hpp"

namespace torvanel::git {

Result<ordered_json> git_resolve_repo(const host::Invocation& inv);
Result<ordered_json> git_panel_snapshot(const host::Invocation& inv);
Result<ordered_json> git_status(const host::Invocation& inv);
Result<ordered_json> git_stage(const host::Invocation& inv);
Result<ordered_json> git_unstage(const host::Invocation& inv);
Result<ordered_json> git_discard(const host::Invocation& inv);
Result<ordered_json> git_commit(const host::Invocation& inv);
Result<ordered_json> git_diff(const host::Invocation& inv);
Result<ordered_json> git_diff_content(const host::Invocation& inv);
Result<ordered_json> git_commit_file_diff(const host::Invocation& inv);
Result<ordered_json> git_log(const host::Invocation& inv);
Result<ordered_json> git_show_commit(const host::Invocation& inv);
Result<ordered_json> git_commit_files(const host::Invocation& inv);
Result<ordered_json> git_fetch(const host::Invocation& inv);
Result<ordered_json> git_pull_ff_only(const host::Invocation& inv);
Result<ordered_json> git_push(const host::Invocation& inv);
Result<ordered_json> git_remote_url(const host::Invocation& inv);
Result<ordered_json> git_list_branches(const host::Invocation& inv);
Result<ordered_json> git_checkout_branch(const host::Invocation& inv);
Result<ordered_json> git_create_worktree(const host::Invocation& inv);
Result<ordered_json> git_remove_worktree(const host::Invocation& inv);
Result<ordered_json> git_merge_worktree_branch(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 22> git_commands{{
    {"git_resolve_repo", host::CommandKind::Async, host::answer_blocking<git_resolve_repo>},
    {"git_panel_snapshot", host::CommandKind::Async, host::answer_blocking<git_panel_snapshot>},
    {"git_status", host::CommandKind::Async, host::answer_blocking<git_status>},
    {"git_stage", host::CommandKind::Async, host::answer_blocking<git_stage>},
    {"git_unstage", host::CommandKind::Async, host::answer_blocking<git_unstage>},
    {"git_discard", host::CommandKind::Async, host::answer_blocking<git_discard>},
    {"git_commit", host::CommandKind::Async, host::answer_blocking<git_commit>},
    {"git_diff", host::CommandKind::Async, host::answer_blocking<git_diff>},
    {"git_diff_content", host::CommandKind::Async, host::answer_blocking<git_diff_content>},
    {"git_commit_file_diff", host::CommandKind::Async, host::answer_blocking<git_commit_file_diff>},
    {"git_log", host::CommandKind::Async, host::answer_blocking<git_log>},
    {"git_show_commit", host::CommandKind::Async, host::answer_blocking<git_show_commit>},
    {"git_commit_files", host::CommandKind::Async, host::answer_blocking<git_commit_files>},
    {"git_fetch", host::CommandKind::Async, host::answer_blocking<git_fetch>},
    {"git_pull_ff_only", host::CommandKind::Async, host::answer_blocking<git_pull_ff_only>},
    {"git_push", host::CommandKind::Async, host::answer_blocking<git_push>},
    {"git_remote_url", host::CommandKind::Async, host::answer_blocking<git_remote_url>},
    {"git_list_branches", host::CommandKind::Async, host::answer_blocking<git_list_branches>},
    {"git_checkout_branch", host::CommandKind::Async, host::answer_blocking<git_checkout_branch>},
    {"git_create_worktree", host::CommandKind::Async, host::answer_blocking<git_create_worktree>},
    {"git_remove_worktree", host::CommandKind::Async, host::answer_blocking<git_remove_worktree>},
    {"git_merge_worktree_branch", host::CommandKind::Async, host::answer_blocking<git_merge_worktree_branch>},
}};

}  // namespace torvanel::git
