#pragma once
// The agent's web tools: web_search (Brave, else Tavily, else DuckDuckGo, by the keys the user
// configured; the secret store is asked only with the application) and web_fetch (one public
// page as Markdown). Both are the web area's own operations, through its outbound guard, so a
// fetch never reaches a private or loopback address.
#include <array>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

ToolExecutionResult web_search_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult web_fetch_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kWebToolRoutes = {
    tool_route("web_search", &web_search_tool),
    tool_route("web_fetch", &web_fetch_tool),
};

}  // namespace torvanel::harness
