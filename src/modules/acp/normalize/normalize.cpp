/*
 * Turns one agent session update into at most one stream part. acp_normalize_update reads the
 * `sessionUpdate` kind, translate picks the builder for it, and the builders read the update
 * through small helpers that answer an absent or wrongly typed member with nothing instead of
 * throwing. No state is kept between updates, so a tool result is tied to its call only by the
 * copied `toolCallId`. Long tool and diff texts pass through cut_text on the way out.
 */
#include "modules/acp/normalize/normalize.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace torvanel::acp {

namespace {

// Matched whole and case-sensitively after trimming: " Find " is generic, "find" and "Find
// main.cpp" are not. Keep the array size equal to the list, since spare elements would be empty
// and match a blank title.
constexpr std::array<std::string_view, 13> kGenericTitles = {
    "grep",
    "Find",
    "Terminal",
    "Read File",
    "Edit File",
    "Web Fetch",
    "Web Search",
    "Read TODOs",
    "Delete File",
    "Update TODOs",
    "Subagent task",
    "Codebase Search",
    "Task: Subagent task",
};

// The pointer leads into `object`, so it is good only while that value lives unchanged. A member
// holding JSON null still gives a pointer; callers check the type.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member as text when it is a string.
std::optional<std::string> string_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string string_or(const json& object, std::string_view key, std::string_view fallback) {
  auto v = string_member(object, key);
  return v ? std::move(*v) : std::string(fallback);
}

// The first of `keys` whose member is a non-empty string (objects only).
std::optional<std::string> first_text(const json& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (auto v = string_member(object, key); v && !v->empty()) return v;
  return std::nullopt;
}

// A title that says more than its kind.
bool telling(std::string_view title) { return !trim_whitespace(title).empty() && !is_generic_tool_title(title); }

// "`npm test`" gives "npm test": the text between a leading and a trailing backtick, with
// "\`" read as a backtick, trimmed.
std::optional<std::string> backticked_command(std::string_view title) {
  std::string_view t = trim_whitespace(title);
  if (!t.starts_with('`')) return std::nullopt;
  t.remove_prefix(1);
  // A lone backtick is already used up by the prefix, so it fails here and cannot serve as both
  // ends.
  if (!t.ends_with('`')) return std::nullopt;
  t.remove_suffix(1);
  std::string unescaped;
  unescaped.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Only the backslash is skipped; the backtick after it is pushed on the next pass. A backslash
    // before another character, or at the end, stays.
    if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '`') continue;
    unescaped.push_back(t[i]);
  }
  std::string out(trim_whitespace(unescaped));
  if (out.empty() || is_generic_tool_title(out)) return std::nullopt;
  return out;
}

// The agent's input wins over the title. Without a command in the input, "`npm test`" gives "npm
// test", "Run tests" gives itself and "Terminal" gives an empty string.
std::string execute_command(const json& input, const std::string& title) {
  if (auto c = first_text(input, {"command", "CommandLine"})) return *c;
  if (auto c = backticked_command(title)) return *c;
  if (!title.empty() && !is_generic_tool_title(title)) return title;
  return "";
}

// Maps the agent's kind to a tool name and reshapes the input to suit. A missing kind reads as
// "other" and takes the last branch, where the title "Deploy site" becomes the tool name but
// "Terminal" leaves it as "other".
json tool_call(const json& update) {
  const std::string call_id = string_or(update, "toolCallId", "");
  const std::string kind = string_or(update, "kind", "other");
  const std::string title = string_or(update, "title", "");
  const json* raw = member(update, "rawInput");
  json input = raw && !raw->is_null() ? *raw : json::object();
  std::string tool_name;
  if (kind == "read") {
    tool_name = "read_file";
    auto path = first_text(input, {"path", "file_path", "filePath"});
    if (!path) path = acp_first_location_path(update);
    // The input is replaced, not extended: the rest of rawInput is dropped, and `path` is present
    // even when nothing named a file, then as an empty string.
    input = json{{"path", path.value_or("")}};
  } else if (kind == "edit" || kind == "move" || kind == "delete") {
    tool_name = "edit_file";
    auto path = first_text(input, {"path", "file_path"});
    if (!path) path = acp_first_location_path(update);
    // Here the rest of the input is kept, and so is a `path` already there. The object check comes
    // first because indexing an array by a key would throw.
    if (path && input.is_object() && !input.contains("path")) input["path"] = *path;
  } else if (kind == "search") {
    tool_name = "grep_search";
  } else if (kind == "execute") {
    tool_name = "run_command";
    input = json{{"command", execute_command(input, title)}};
  } else {
    tool_name = telling(title) ? title : kind;
  }
  return json{{"type", "tool-input-available"}, {"toolCallId", call_id}, {"toolName", tool_name}, {"input", input}};
}

// The first "diff" item of the content, when its path is usable.
std::optional<json> diff_output(const json& update) {
  const json* content = member(update, "content");
  if (!content || !content->is_array()) return std::nullopt;
  for (const auto& item : *content) {
    if (string_member(item, "type") != "diff") continue;
    auto path = string_member(item, "path");
    if (!path || path->empty()) return std::nullopt;  // later diff items are not looked at
    auto old_text = string_member(item, "oldText");
    auto new_text = string_member(item, "newText");
    // A missing oldText becomes null but a missing newText an empty string, so an absent earlier
    // text stays distinct from an empty one.
    return json{{"path", *path},
                {"oldText", old_text ? json(cut_text(*old_text, kDiffTextLimit)) : json(nullptr)},
                {"newText", new_text ? cut_text(*new_text, kDiffTextLimit) : std::string()}};
  }
  return std::nullopt;
}

// Only "failed" and "completed" produce a part; another status, or none, gives nothing. The output
// is an object when there is a usable diff and a string otherwise, "Done" if the call left no
// text.
std::optional<json> tool_result(const json& update) {
  const std::string call_id = string_or(update, "toolCallId", "");
  const auto status = string_member(update, "status");
  if (status == "failed")
    return json{{"type", "tool-output-error"},
                {"toolCallId", call_id},
                {"errorText", acp_tool_content_text(update).value_or("ACP tool call failed")}};
  if (status != "completed") return std::nullopt;
  json output;
  if (auto diff = diff_output(update)) output = std::move(*diff);
  else output = acp_tool_content_text(update).value_or("Done");
  return json{{"type", "tool-output-available"}, {"toolCallId", call_id}, {"output", std::move(output)}};
}

std::optional<json> plan(const json& update) {
  const json* entries = member(update, "entries");
  if (!entries || !entries->is_array()) return std::nullopt;
  json todos = json::array();
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const json& entry = (*entries)[i];
    auto content = string_member(entry, "content");
    if (!content) continue;
    std::string_view text = trim_whitespace(*content);
    if (text.empty()) continue;
    auto status = string_member(entry, "status");
    std::string_view kept = status == "in_progress" ? "in_progress" : status == "completed" ? "completed" : "pending";
    todos.push_back(json{{"id", "acp-todo-" + std::to_string(i)}, {"content", text}, {"status", kept}});
  }
  if (todos.empty()) return std::nullopt;
  return json{{"type", "todos-updated"}, {"todos", std::move(todos)}};
}

// Chunks go out untrimmed, since whitespace at their edges belongs to the running text. The chunks
// of one turn share an id: turn "t1" gives "acp-txt-t1" for text and "acp-rsn-t1" for thoughts.
std::optional<json> delta(const json& update, std::string_view type, std::string_view id_prefix,
                          std::string_view turn_id) {
  const json* content = member(update, "content");
  auto text = content ? acp_block_text(*content) : std::nullopt;
  if (!text || text->empty()) return std::nullopt;
  return json{{"type", type}, {"id", std::string(id_prefix) + std::string(turn_id)}, {"delta", std::move(*text)}};
}

// The member as the agent sent it, or an empty list when it is absent.
json copied_or_empty(const json& update, std::string_view key) {
  const json* v = member(update, key);
  return v ? *v : json::array();
}

std::optional<json> translate(const json& update, std::string_view kind, std::string_view turn_id) {
  if (kind == "agent_message_chunk") return delta(update, "text-delta", "acp-txt-", turn_id);
  if (kind == "agent_thought_chunk") return delta(update, "reasoning-delta", "acp-rsn-", turn_id);
  if (kind == "tool_call") return tool_call(update);
  if (kind == "tool_call_update") return tool_result(update);
  if (kind == "plan") return plan(update);
  if (kind == "available_commands_update")
    return json{{"type", "acp-commands"}, {"commands", copied_or_empty(update, "availableCommands")}};
  if (kind == "config_option_update")
    return json{{"type", "acp-config"}, {"options", copied_or_empty(update, "configOptions")}};
  return std::nullopt;  // user_message_chunk, current_mode_update and anything else
}

}  // namespace

// The mark comes on top of the limit, so a text cut at 16384 bytes can come out 16400 bytes long.
std::string cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(utf8_truncate_bytes(text, limit));
  out += kTruncatedMark;
  return out;
}

bool is_generic_tool_title(std::string_view title) {
  return std::ranges::find(kGenericTitles, trim_whitespace(title)) != kGenericTitles.end();
}

std::optional<std::string> acp_block_text(const json& block) {
  if (string_member(block, "type") != "text") return std::nullopt;
  return string_member(block, "text");
}

// Each item holds its text block one level down, in its own `content`. Empty texts are skipped and
// leave no blank line, and the cut comes after joining, so the limit covers the whole result.
std::optional<std::string> acp_tool_content_text(const json& update) {
  const json* content = member(update, "content");
  if (!content || !content->is_array()) return std::nullopt;
  std::optional<std::string> joined;
  for (const auto& item : *content) {
    if (string_member(item, "type") != "content") continue;
    const json* block = member(item, "content");
    auto text = block ? acp_block_text(*block) : std::nullopt;
    if (!text || text->empty()) continue;
    if (joined) *joined += '\n';
    else joined.emplace();
    *joined += *text;
  }
  if (!joined) return std::nullopt;
  return cut_text(*joined, kToolTextLimit);
}

// If the first location has no usable path, later ones are not tried.
std::optional<std::string> acp_first_location_path(const json& update) {
  const json* locations = member(update, "locations");
  if (!locations || !locations->is_array() || locations->empty()) return std::nullopt;
  auto path = string_member(locations->front(), "path");
  if (!path || path->empty()) return std::nullopt;
  return path;
}

std::vector<json> acp_normalize_update(const json& update, std::string_view turn_id) {
  auto kind = string_member(update, "sessionUpdate");
  if (!kind) return {};
  auto part = translate(update, *kind, turn_id);
  if (!part) return {};
  return {std::move(*part)};
}

}  // namespace torvanel::acp
