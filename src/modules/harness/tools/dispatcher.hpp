#pragma once
// Turns one agent tool call that the gate let through into work: the name, compared byte for
// byte, picks the code that runs it (aliases run their tool's code), "mcp__<server>__<tool>"
// names go to the MCP tool call, and the five workspace-writing tools run under the lane lock
// of their repository. One ToolExecutionResult comes back, as the tool made it; nothing
// throws. A call runs on the calling thread (the blocking pool); every wait in it ends when
// the context's cancel token is raised.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/arrays.hpp"
#include "core/json.hpp"
#include "modules/harness/tools/context.hpp"
#include "modules/harness/tools/tool_result.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kUnknownToolText = "Unknown or unsupported tool `{}`.";

// One call as the dispatcher hands it on.
struct ToolCall {
  std::string_view call_id;                       // the model's call id ("ipc-<ms>-<n>" from the direct command)
  std::string_view name;                          // as the model wrote it (an alias stays an alias)
  const json& arguments;                          // any value; a non-object has no members
  std::chrono::steady_clock::time_point started;  // when the gate began the call
};

using ToolHandler = ToolExecutionResult (*)(const ToolCall& call, ToolCallContext& ctx);
using McpToolHandler = ToolExecutionResult (*)(std::string_view server, std::string_view tool, const ToolCall& call,
                                               ToolCallContext& ctx);

// One name of the routing table. An alias row names its tool in `primary` and shares its
// handler and lock; a tool's own row has primary == name.
struct ToolRoute {
  std::string_view name;
  std::string_view primary;
  ToolHandler handler = nullptr;
  bool lane_lock = false;  // a workspace write: one at a time per git repository
};

constexpr ToolRoute tool_route(std::string_view name, ToolHandler handler) { return {name, name, handler, false}; }
constexpr ToolRoute lane_locked_route(std::string_view name, ToolHandler handler) {
  return {name, name, handler, true};
}
constexpr ToolRoute alias_route(std::string_view name, const ToolRoute& of) {
  return {name, of.primary, of.handler, of.lane_lock};
}

template <std::size_t... Ns>
constexpr auto concat_tool_routes(const std::array<ToolRoute, Ns>&... tables) {
  return concat_arrays(tables...);
}

constexpr bool tool_routes_well_formed(std::span<const ToolRoute> routes) {
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (routes[i].name.empty() || routes[i].handler == nullptr) return false;
    for (std::size_t j = i + 1; j < routes.size(); ++j)
      if (routes[i].name == routes[j].name) return false;
  }
  return true;
}

// What a dispatch routes through: the product's table, or a test's.
struct ToolTable {
  std::span<const ToolRoute> routes;
  McpToolHandler mcp = nullptr;  // none: "mcp__" names are unknown
};

// The product's table: only tools whose code exists.
const ToolTable& builtin_tool_table();

// The row named exactly `name`, or nullptr.
const ToolRoute* find_tool_route(const ToolTable& table, std::string_view name);
// True when the product's dispatcher runs `name` (its table, or an "mcp__" name once the MCP
// tool call is routed).
bool is_dispatched_tool(std::string_view name);

// The server and tool of an "mcp__<server>__<tool>" name, split at the first "__" after the
// prefix (the tool may hold "__"); none when the name has no second "__".
struct McpToolName {
  std::string_view server;
  std::string_view tool;
};
std::optional<McpToolName> split_mcp_tool_name(std::string_view name);

// Whole milliseconds since `since` (0 for an instant in the future): a call's durationMs.
std::uint64_t tool_elapsed_ms(std::chrono::steady_clock::time_point since);

ToolExecutionResult dispatch_tool(std::string_view call_id, std::string_view name, const json& arguments,
                                  ToolCallContext& ctx, std::chrono::steady_clock::time_point started);
ToolExecutionResult dispatch_tool(const ToolTable& table, std::string_view call_id, std::string_view name,
                                  const json& arguments, ToolCallContext& ctx,
                                  std::chrono::steady_clock::time_point started);

}  // namespace torvanel::harness
