#include "modules/harness/tools/catalogue.hpp"

#include <utility>

#include "modules/harness/tools/android_tool.hpp"
#include "modules/harness/tools/definitions.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/harness/tools/mcp_tools.hpp"

namespace torvanel::harness {

namespace {

constexpr std::string_view kMcpFallbackDescription = "Connected MCP tool";

}  // namespace

std::vector<ToolDefinition> mcp_tool_entries(const std::vector<McpServerTools>& listing) {
  std::vector<ToolDefinition> out;
  for (const McpServerTools& server : listing) {
    for (const json& tool : server.tools) {
      if (!tool.is_object()) continue;
      auto name = tool.find("name");
      if (name == tool.end() || !name->is_string()) continue;
      ToolDefinition entry;
      entry.name = "mcp__" + server.server + "__" + name->get<std::string>();
      auto description = tool.find("description");
      entry.description = description != tool.end() && description->is_string() ? description->get<std::string>()
                                                                                : std::string(kMcpFallbackDescription);
      auto schema = tool.find("inputSchema");
      entry.input_schema = schema != tool.end() ? *schema : json{{"type", "object"}};
      out.push_back(std::move(entry));
    }
  }
  return out;
}

const CatalogueSources& builtin_catalogue_sources() {
  // The orchestration names are routed by
  // the turn loop's own dispatch, which counts them as routed when it has one.
  static const CatalogueSources sources{
      .orchestration =
          [] {
            std::vector<ToolDefinition> entries = subagent_tool_definitions();
            for (ToolDefinition& entry : team_tool_definitions()) entries.push_back(std::move(entry));
            return entries;
          },
      .android_schema = [] { return std::optional<json>(android_tool_definition()); },
      .mcp_listing = &mcp_catalogue_listing,
      .routed = [](std::string_view name) { return is_dispatched_tool(name); },
  };
  return sources;
}

std::vector<ToolDefinition> builtin_tool_definitions(bool include_workspace_tools, host::AppContext* app) {
  return builtin_tool_definitions(include_workspace_tools, app, builtin_catalogue_sources());
}

std::vector<ToolDefinition> builtin_tool_definitions(bool include_workspace_tools, host::AppContext* app,
                                                     const CatalogueSources& sources) {
  std::vector<ToolDefinition> all;
  auto append = [&all](std::vector<ToolDefinition> entries) {
    for (ToolDefinition& entry : entries) all.push_back(std::move(entry));
  };
  if (include_workspace_tools) append(workspace_tool_definitions());
  append(general_tool_definitions());
  if (sources.orchestration) append(sources.orchestration());
  if (app) {
    append(application_tool_definitions(sources.android_schema ? sources.android_schema() : std::nullopt));
    if (sources.mcp_listing) {
      if (auto listing = sources.mcp_listing(*app)) append(mcp_tool_entries(*listing));
    }
  }
  if (!sources.routed) return all;
  std::vector<ToolDefinition> offered;
  offered.reserve(all.size());
  for (ToolDefinition& entry : all)
    if (sources.routed(entry.name)) offered.push_back(std::move(entry));
  return offered;
}

}  // namespace torvanel::harness
