#pragma once
// The agent's file-changing tools, write_file (also called create_file), edit_file and
// delete_file, and the one pipeline every agent change goes through, apply_patch's included:
// the writable-path gate, a mutation record of the file's prior state (so the turn can be
// rolled back), the atomic write, the "fs:file-written" notice, and the invalidation of the
// caches that describe the workspace. A write never leaves a half-written file: a failure keeps
// the old content, and an existing file keeps its mode.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/held_folder.hpp"
#include "core/result.hpp"
#include "core/staged_write.hpp"
#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

// The path a write tool may change: the argument joined to the workspace root, the path
// policy's write gate (a refusal without text answers `empty_refusal`), then the sandbox's
// write check.
Result<std::string> resolve_writable_tool_path(std::string_view path, const ToolCallContext& ctx,
                                               std::string_view empty_refusal = "Refused write.");

// The folder of a checked path, held for the change: opened from "/" without following a
// link, so a link swapped in on the way since the check (even within the second the canonical
// cache keeps its answer) is refused rather than written through. With `create`, missing
// folders are made on the way, each checked the same way.
Result<HeldFolder> hold_tool_folder(const std::filesystem::path& folder, bool create = false);

// The text of a file as an agent tool replaces it, in its held folder (missing folders made
// with `create_parents`). A target that exists and is not a regular file (a FIFO, a device, a
// socket, a link swapped in) is refused with "not a regular file" and left alone: an atomic
// rename would put a regular file in its place. Folders fail as the write itself reports them.
Status write_tool_file(const std::filesystem::path& path, std::string_view text, bool create_parents = false);
// The same checks, with the new text staged beside the file in `folder` (its held parent) for a
// caller that replaces many files together (apply_patch): flushed, renamed and its folder
// flushed by the caller.
Result<StagedWrite> stage_tool_file(HeldFolder folder, const std::filesystem::path& path, std::string_view text);
// Removes the file (or link) at a checked path through its held folder.
Status remove_tool_file(const std::filesystem::path& path);

// After a successful write: a tracked change "write" and, with an application, the
// "fs:file-written" event.
void emit_file_written(const ToolCallContext& ctx, const std::filesystem::path& path);

// After a successful change, with a workspace root: its cached repository index goes.
void invalidate_workspace_caches(const ToolCallContext& ctx);

// The path edit telemetry keeps: "/" separators, trimmed, "unknown" when empty, else its last
// two non-empty segments (all of them when fewer than three).
std::string telemetry_edit_path(std::string_view path);

struct EditTelemetryFacts {
  std::string_view operation;  // "write" or "edit"
  std::string_view status;     // "applied" or "conflict"
  std::optional<std::string> strategy;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> matches;
};
void record_edit_telemetry(const ToolCallContext& ctx, std::string_view path, EditTelemetryFacts facts,
                           std::uint64_t duration_ms);

// The text of a file to edit: "file too large to edit (N bytes > L byte limit)" past read_file's
// limit (nothing read), "stream did not contain valid UTF-8" for bytes that are not text.
Result<std::string> read_text_file(const std::filesystem::path& path);

ToolExecutionResult write_file_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult edit_file_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult delete_file_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr ToolRoute kWriteFileRoute = lane_locked_route("write_file", &write_file_tool);
inline constexpr std::array kFileWriteToolRoutes = {
    kWriteFileRoute,
    alias_route("create_file", kWriteFileRoute),
    lane_locked_route("edit_file", &edit_file_tool),
    lane_locked_route("delete_file", &delete_file_tool),
};

}  // namespace torvanel::harness
