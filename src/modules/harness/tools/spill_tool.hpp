#pragma once
// The agent's `read_spill` tool: a window of a spilled tool output of the call's session.
#include <array>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

ToolExecutionResult read_spill_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kSpillToolRoutes = {tool_route("read_spill", &read_spill_tool)};

}  // namespace torvanel::harness
