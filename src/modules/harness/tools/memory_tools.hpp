#pragma once
// The agent's long-term memory tools: memory_search ranks the remembered items for a query,
// memory_save remembers one item (saving the same content again reinforces it). Both work on
// the harness's memory store, read from disk first when the call comes with the application.
#include <array>
#include <cstddef>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

inline constexpr std::size_t kMemoryToolDefaultLimit = 8;
inline constexpr double kMemoryToolImportance = 0.8;

ToolExecutionResult memory_search_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult memory_save_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kMemoryToolRoutes = {
    tool_route("memory_search", &memory_search_tool),
    tool_route("memory_save", &memory_save_tool),
};

}  // namespace torvanel::harness
