#pragma once
// The agent's job and schedule tools: job_list, job_status and job_cancel show and cancel
// the background jobs (shell commands, queued turns, verification runs), and schedule_create,
// schedule_list and schedule_cancel create, list and delete prompts the schedule runner starts
// as turns later. The stores are the harness's; a shell job's process is reached through the
// application's shell state, so without the application nothing is refreshed or killed.
#include <array>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

ToolExecutionResult job_list_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult job_status_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult job_cancel_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult schedule_create_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult schedule_list_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult schedule_cancel_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kJobToolRoutes = {
    tool_route("job_list", &job_list_tool),           tool_route("job_status", &job_status_tool),
    tool_route("job_cancel", &job_cancel_tool),       tool_route("schedule_create", &schedule_create_tool),
    tool_route("schedule_list", &schedule_list_tool), tool_route("schedule_cancel", &schedule_cancel_tool),
};

}  // namespace torvanel::harness
