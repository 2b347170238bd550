#pragma once
// The snapshot store's back-end commands. Each names its workspace by the root path string
// (the cache key, exactly as passed); the workspace must lie inside an authorised root, or
// the command answers "path is outside the authorized workspace: <workspace>" before it
// touches anything. All of them do their file and git work on the blocking pool.
#include <array>

#include "host/command.hpp"

namespace torvanel::snapshot {

Result<ordered_json> git_snapshot_track(const host::Invocation& inv);
Result<ordered_json> git_snapshot_diff(const host::Invocation& inv);
Result<ordered_json> git_snapshot_diff_file(const host::Invocation& inv);
Result<ordered_json> git_snapshot_restore(const host::Invocation& inv);
Result<ordered_json> git_snapshot_restore_file(const host::Invocation& inv);
Result<ordered_json> git_snapshot_cleanup(const host::Invocation& inv);
Result<ordered_json> git_snapshot_cache_stats(const host::Invocation& inv);
Result<ordered_json> git_snapshot_clear_cache(const host::Invocation& inv);
Result<ordered_json> git_snapshot_save_pending_review(const host::Invocation& inv);
Result<ordered_json> git_snapshot_load_pending_review(const host::Invocation& inv);
Result<ordered_json> git_snapshot_clear_pending_review(const host::Invocation& inv);
Result<ordered_json> torvanel_workspace_cache_dir_cmd(const host::Invocation& inv);
Result<ordered_json> torvanel_tool_output_dir_cmd(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 13> kSnapshotCommands{{
    {"git_snapshot_track", host::Placement::Pool, host::answer<git_snapshot_track>},
    {"git_snapshot_diff", host::Placement::Pool, host::answer<git_snapshot_diff>},
    {"git_snapshot_diff_file", host::Placement::Pool, host::answer<git_snapshot_diff_file>},
    {"git_snapshot_restore", host::Placement::Pool, host::answer<git_snapshot_restore>},
    {"git_snapshot_restore_file", host::Placement::Pool, host::answer<git_snapshot_restore_file>},
    {"git_snapshot_cleanup", host::Placement::Pool, host::answer<git_snapshot_cleanup>},
    {"git_snapshot_cache_stats", host::Placement::Pool, host::answer<git_snapshot_cache_stats>},
    {"git_snapshot_clear_cache", host::Placement::Pool, host::answer<git_snapshot_clear_cache>},
    {"git_snapshot_save_pending_review", host::Placement::Pool, host::answer<git_snapshot_save_pending_review>},
    {"git_snapshot_load_pending_review", host::Placement::Pool, host::answer<git_snapshot_load_pending_review>},
    {"git_snapshot_clear_pending_review", host::Placement::Pool, host::answer<git_snapshot_clear_pending_review>},
    {"torvanel_workspace_cache_dir_cmd", host::Placement::Pool, host::answer<torvanel_workspace_cache_dir_cmd>},
    {"torvanel_tool_output_dir_cmd", host::Placement::Pool, host::answer<torvanel_tool_output_dir_cmd>},
}};

}  // namespace torvanel::snapshot
