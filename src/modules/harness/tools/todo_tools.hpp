#pragma once
// The session's checklist and title, which the interface shows: todo_write replaces the
// session's list whole, todo_read copies it, update_session_title tidies a title. Both
// changes go out on the running turn's stream ("todos-updated", "session-title-updated");
// outside a turn they only answer.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/harness/tools/dispatcher.hpp"

namespace torvanel::harness {

inline constexpr std::size_t kSessionTitleMaxChars = 60;
inline constexpr std::string_view kTodoWriteRequiresText = "todo_write requires `todos` array.";

// The items of a `todos` value: objects by name or arrays [id, content, status, priority];
// none when it is not an array or any item does not read.
std::optional<std::vector<TodoItem>> read_todo_items(const json* todos);
json todo_items_json(const std::vector<TodoItem>& items);

// White space runs become one space, then the first 60 characters, trimmed.
std::string normalize_session_title(std::string_view title);

ToolExecutionResult todo_write_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult todo_read_tool(const ToolCall& call, ToolCallContext& ctx);
ToolExecutionResult update_session_title_tool(const ToolCall& call, ToolCallContext& ctx);

inline constexpr std::array kTodoToolRoutes = {
    tool_route("todo_write", &todo_write_tool),
    tool_route("todo_read", &todo_read_tool),
    tool_route("update_session_title", &update_session_title_tool),
};

}  // namespace torvanel::harness
