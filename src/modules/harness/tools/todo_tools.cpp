#include "modules/harness/tools/todo_tools.hpp"

#include <mutex>
#include <utility>

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/harness/tools/arguments.hpp"

namespace torvanel::harness {

// Read by name (unknown members skipped) or as [id, content, status, priority]; a null
// priority is no priority.
constexpr auto json_fields(jsonrecord::Of<TodoItem> r) {
  return r.table("TodoItem", r.field("id", &TodoItem::id), r.field("content", &TodoItem::content),
                 r.field("status", &TodoItem::status), r.positional("priority", &TodoItem::priority));
}

std::optional<std::vector<TodoItem>> read_todo_items(const json* todos) {
  if (!todos || !todos->is_array()) return std::nullopt;
  std::vector<TodoItem> items;
  items.reserve(todos->size());
  for (const json& value : *todos) {
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    auto item = jsonrecord::read<TodoItem>(value);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

json todo_items_json(const std::vector<TodoItem>& items) {
  json out = json::array();
  for (const TodoItem& item : items) out.push_back(json(jsonrecord::write(item)));
  return out;
}

std::string normalize_session_title(std::string_view title) {
  std::string joined;
  for (std::string_view piece : split_whitespace(title)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return std::string(trim_whitespace(utf8_substr(joined, 0, kSessionTitleMaxChars)));
}

ToolExecutionResult todo_write_tool(const ToolCall& call, ToolCallContext& ctx) {
  std::optional<std::vector<TodoItem>> items = read_todo_items(tool_arg(call.arguments, "todos"));
  if (!items) return tool_failure(std::string(kTodoWriteRequiresText));
  json listed = todo_items_json(*items);
  {
    TodoStore& store = *ctx.harness.todos;
    std::lock_guard lock(store.mutex);
    store.by_session[ctx.session_id] = std::move(*items);
  }
  if (ctx.event_sink) ctx.event_sink(json{{"type", "todos-updated"}, {"sessionId", ctx.session_id}, {"todos", listed}});
  return tool_success(json{{"todos", std::move(listed)}});
}

ToolExecutionResult todo_read_tool(const ToolCall&, ToolCallContext& ctx) {
  std::vector<TodoItem> items;
  {
    TodoStore& store = *ctx.harness.todos;
    std::lock_guard lock(store.mutex);
    if (auto it = store.by_session.find(ctx.session_id); it != store.by_session.end()) items = it->second;
  }
  return tool_success(json{{"todos", todo_items_json(items)}});
}

ToolExecutionResult update_session_title_tool(const ToolCall& call, ToolCallContext& ctx) {
  std::optional<std::string> given = string_arg(call.arguments, "title");
  if (!given) return tool_failure("update_session_title requires a `title` string.");
  std::string title = normalize_session_title(*given);
  if (title.empty()) return tool_failure("update_session_title requires a non-empty `title`.");
  if (ctx.event_sink)
    ctx.event_sink(json{{"type", "session-title-updated"}, {"sessionId", ctx.session_id}, {"title", title}});
  return tool_success(json{{"sessionId", ctx.session_id}, {"title", std::move(title)}});
}

}  // namespace torvanel::harness
