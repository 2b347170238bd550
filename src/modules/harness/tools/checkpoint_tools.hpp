#pragma once
// The agent's tools that protect and undo file changes: checkpoint copies named files into a
// checkpoint of the session, restore_checkpoint writes such a copy back (neither is offered
// to the model; they run when a caller names them), and rollback_turn undoes the file changes
// recorded for one turn of the session, by default its latest.
#include <array>
#include <string_view>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kReadOnlyRestoreRefusal =
    "Refused by read-only sandbox policy: restoring checkpoints modifies files.";
inline constexpr std::string_view kReadOnlyRollbackRefusal =
    "Refused by read-only sandbox policy: rollback modifies files.";

ToolExecutionResult checkpoint_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult restore_checkpoint_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult rollback_turn_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kCheckpointToolRoutes = {
    tool_route("checkpoint", &checkpoint_tool),
    tool_route("restore_checkpoint", &restore_checkpoint_tool),
    tool_route("rollback_turn", &rollback_turn_tool),
};

}  // namespace torvanel::harness
