#pragma once
// ide_sidepane: the agent asks the interface to open a side pane (a file, a diff, a browser
// page, a panel) by the application event "torvanel:ide-sidepane" to every listener; the
// tool does not wait for the page. A local page is opened only when something is really
// serving it.
#include <array>
#include <string_view>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kIdeSidepaneEvent = "torvanel:ide-sidepane";

ToolExecutionResult ide_sidepane_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kSidepaneToolRoutes = {
    tool_route("ide_sidepane", &ide_sidepane_tool),
};

}  // namespace torvanel::harness
