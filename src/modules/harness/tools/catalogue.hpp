#pragma once
// The list of tools a turn offers the model, built afresh on every call in a fixed order:
// the workspace entries (when the turn has a workspace), the general entries, the
// orchestration and team-board entries their owner supplies, then, with the application
// handle, the application entries and one "mcp__<server>__<tool>" entry per tool of each
// connected MCP server. An entry is offered only when its tool is routed (by the dispatcher,
// or by the turn loop's orchestration dispatch), so the model is never offered a tool that
// would answer "unknown".
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "host/invocation.hpp"
#include "modules/harness/messages.hpp"

namespace torvanel::harness {

// One connected MCP server and the tool objects it reported, in its order.
struct McpServerTools {
  std::string server;
  std::vector<json> tools;
};

// The catalogue entries of a listing: tools that are not objects or whose "name" is not a
// text are skipped; "description" when it is a text (empty too) else "Connected MCP tool";
// "inputSchema" copied whatever it holds, {"type": "object"} when missing.
std::vector<ToolDefinition> mcp_tool_entries(const std::vector<McpServerTools>& listing);

// Where the entries other owners define come from; empty members supply nothing.
struct CatalogueSources {
  // The orchestration entries followed by the team-board entries, in their owner's order.
  std::function<std::vector<ToolDefinition>()> orchestration;
  // The input schema of the `android` entry.
  std::function<std::optional<json>()> android_schema;
  // The connected servers' tools, or none when no MCP registry is registered.
  std::function<std::optional<std::vector<McpServerTools>>(host::AppContext& app)> mcp_listing;
  // Whether a tool name is routed; an entry whose name is not is left out.
  std::function<bool(std::string_view name)> routed;
};

// The product's sources: the owners that have landed, and the product's routing.
const CatalogueSources& builtin_catalogue_sources();

std::vector<ToolDefinition> builtin_tool_definitions(bool include_workspace_tools, host::AppContext* app);
std::vector<ToolDefinition> builtin_tool_definitions(bool include_workspace_tools, host::AppContext* app,
                                                     const CatalogueSources& sources);

}  // namespace torvanel::harness
