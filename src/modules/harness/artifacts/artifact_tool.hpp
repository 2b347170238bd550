#pragma once
// The agent's record_artifact tool: records a file of the turn's workspace in its artifact
// index, as tool "agent" in the turn's session.
#include <array>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

ToolExecutionResult record_artifact_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kArtifactToolRoutes = {tool_route("record_artifact", &record_artifact_tool)};

}  // namespace torvanel::harness
