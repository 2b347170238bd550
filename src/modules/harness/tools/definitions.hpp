#pragma once
// What the model is told of each built-in tool: its name, a description written for the
// model and a JSON Schema of its input. Fixed data: 25 workspace entries (offered when the
// turn has a workspace), 18 general entries (always) and 4 application entries (with the
// application handle). Every schema is an object of "type" "object", "properties" and
// "required" (only when a parameter is required); parameters use only "type",
// "description", "enum", "minimum", "maximum", "items", "minItems" and "maxItems", whole
// numbers only, never "default" (the tools apply their own defaults).
#include <optional>
#include <vector>

#include "core/json.hpp"
#include "modules/harness/messages.hpp"

namespace torvanel::harness {

std::vector<ToolDefinition> workspace_tool_definitions();
std::vector<ToolDefinition> general_tool_definitions();
// `android` takes its input schema from the device tool's owner; without one it is left out.
std::vector<ToolDefinition> application_tool_definitions(const std::optional<json>& android_schema);

// The seven orchestration entries (subagent ... list_subagent_models) and the four team-board
// entries (team_task_create ... team_task_update), in that order; their tools are run by the
// turn loop's orchestration dispatch, not by the tool dispatcher.
std::vector<ToolDefinition> subagent_tool_definitions();
std::vector<ToolDefinition> team_tool_definitions();

}  // namespace torvanel::harness
