#pragma once
// The agent's content search and repository tools: grep_search (aliases grep and torvgrep)
// searches file contents under a folder of the workspace, repo_index answers one query on the
// workspace's repository index, repo_map renders the short map of it. They only shape
// arguments and answers: the search, the index and the map are the harness's own services.
#include <array>
#include <cstdint>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

inline constexpr std::uint64_t kGrepToolDefaultResults = 150;

ToolExecutionResult grep_search_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult repo_index_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult repo_map_tool(const ToolCall& call, ToolCallContext& ctx);

// The include globs of a grep_search call: a text split as a glob list, an array's text
// elements as given (others ignored), anything else none.
std::vector<std::string> grep_include_globs(const json* include);

inline constexpr ToolRoute kGrepSearchRoute = tool_route("grep_search", &grep_search_tool);
inline constexpr std::array kSearchToolRoutes = {
    kGrepSearchRoute,
    alias_route("grep", kGrepSearchRoute),
    alias_route("torvgrep", kGrepSearchRoute),
    tool_route("repo_index", &repo_index_tool),
    tool_route("repo_map", &repo_map_tool),
};

}  // namespace torvanel::harness
