#include "modules/harness/permissions/subject.hpp"

#include <array>
#include <utility>

#include "modules/harness/tools/arguments.hpp"

namespace torvanel::harness {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kAliases{{
    {"read", "read_file"},
    {"list", "list_dir"},
    {"list_files", "list_dir"},
    {"glob", "find_by_name"},
    {"grep", "grep_search"},
    {"torvgrep", "grep_search"},
    {"create_file", "write_file"},
    {"bash_run", "run_command"},
    {"cu", "computer_use"},
}};

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// The value of the first of `keys` that is present, if it is a string.
std::string first_present_string(const json& args, std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (const json* v = tool_arg(args, key)) return arg_text(v).value_or("");
  return {};
}

}  // namespace

std::string_view canonical_tool_name(std::string_view name) {
  for (const auto& [alias, primary] : kAliases)
    if (alias == name) return primary;
  return name;
}

std::string judged_tool_name(std::string_view name, const json& args) {
  if (name == "mcp_call") {
    auto server = string_arg(args, "server");
    auto tool = string_arg(args, "tool");
    if (server && tool) return "mcp__" + *server + "__" + *tool;
  }
  return std::string(canonical_tool_name(name));
}

std::optional<json> sql_query_arg(const json& args) {
  if (const json* v = tool_arg(args, "sql", "query")) return *v;
  return std::nullopt;
}

std::string permission_subject(std::string_view name, const json& args) {
  if (!args.is_object()) return {};
  name = canonical_tool_name(name);
  if (name == "read_image")
    return first_nonblank_string_arg(args, {"file_path", "path", "filePath", "target"}).value_or("");
  if (is_one_of(name, {"read_file", "edit_file", "write_file", "patch_file", "delete_file"}))
    return first_nonblank_string_arg(args, {"path", "file_path", "filePath", "target"}).value_or("");
  if (name == "apply_patch") return first_present_string(args, {"path", "file_path", "filePath"});
  if (is_one_of(name, {"run_command", "bash_background"})) return first_present_string(args, {"command", "cmd"});
  if (name == "execute_sql") {
    auto sql = sql_query_arg(args);
    return sql && sql->is_string() ? sql->get<std::string>() : std::string();
  }
  if (name == "bash_kill") {
    auto handle = uint_arg(args, "handle");
    return handle ? std::to_string(*handle) : std::string();
  }
  if (name == "web_search") {
    const json* queries = tool_arg(args, "queries");
    std::string joined;
    if (!queries || !queries->is_array()) return joined;
    bool first = true;
    for (const auto& q : *queries) {
      if (!q.is_string()) continue;
      if (!first) joined += ", ";
      first = false;
      joined += q.get_ref<const std::string&>();
    }
    return joined;
  }
  return {};
}

}  // namespace torvanel::harness
