#pragma once
// The agent's command tools: run_command (and its alias bash_run) runs one command line in
// bash with a bounded wait and hands one still running then to the background; bash_background
// starts a long command there at once; bash_logs, bash_list and bash_kill read, list and end
// background commands by handle. A handle belongs to the session that started its command:
// the tools see only their own session's commands, and any other handle is refused. Every
// background command the agent starts is also a shell job of its session. The processes are the shell area's background
// shells: their environment is scrubbed of secrets, each runs in its own process group, and a kill ends the whole
// group.
#include <array>
#include <string_view>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

ToolExecutionResult run_command_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult bash_background_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult bash_logs_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult bash_list_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult bash_kill_tool(const ToolCall& call, ToolCallContext& ctx);

// The wait of run_command as its argument gives it: absent, negative, fractional or not a
// number reads as absent (the runner's 30 s).
std::optional<std::uint64_t> run_command_timeout_arg(const json& args);

inline constexpr ToolRoute kRunCommandRoute = tool_route("run_command", &run_command_tool);

inline constexpr std::array kShellToolRoutes = {
    kRunCommandRoute,
    alias_route("bash_run", kRunCommandRoute),
    tool_route("bash_background", &bash_background_tool),
    tool_route("bash_logs", &bash_logs_tool),
    tool_route("bash_list", &bash_list_tool),
    tool_route("bash_kill", &bash_kill_tool),
};

}  // namespace torvanel::harness
