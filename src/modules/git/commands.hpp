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

inline constexpr std::array<host::CommandRow, 7> git_commands{{
    {"git_resolve_repo", host::CommandKind::Async, host::answer_blocking<git_resolve_repo>},
    {"git_panel_snapshot", host::CommandKind::Async, host::answer_blocking<git_panel_snapshot>},
    {"git_status", host::CommandKind::Async, host::answer_blocking<git_status>},
    {"git_stage", host::CommandKind::Async, host::answer_blocking<git_stage>},
    {"git_unstage", host::CommandKind::Async, host::answer_blocking<git_unstage>},
    {"git_discard", host::CommandKind::Async, host::answer_blocking<git_discard>},
    {"git_commit", host::CommandKind::Async, host::answer_blocking<git_commit>},
}};

}  // namespace torvanel::git
