#pragma once
// How every tool handler reads its JSON arguments. The arguments are one JSON value whose
// members count only when it is an object. A value counts only with its own JSON type, nothing
// is converted: a text is a JSON string, an integer a JSON number holding a whole value (5.0
// and "5" are absent), a flag a JSON boolean. Where a tool takes two names for one argument,
// the first name decides alone whenever it is there, whatever its type.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace torvanel::harness {

// The member `name`, or null when the arguments are not an object or lack it.
const json* tool_arg(const json& args, std::string_view name);
// The member `name` when it is there (any type), else the member `other`.
const json* tool_arg(const json& args, std::string_view name, std::string_view other);

// The value read by the rules above; none when absent or of another type.
std::optional<std::string> arg_text(const json* value);
// A non-negative whole number.
std::optional<std::uint64_t> arg_count(const json* value);
// A whole number of either sign, for the few arguments read as signed.
std::optional<std::int64_t> arg_signed(const json* value);
std::optional<bool> arg_flag(const json* value);

inline std::optional<std::string> string_arg(const json& args, std::string_view name) {
  return arg_text(tool_arg(args, name));
}
inline std::optional<std::string> string_arg(const json& args, std::string_view name, std::string_view other) {
  return arg_text(tool_arg(args, name, other));
}
inline std::optional<std::uint64_t> uint_arg(const json& args, std::string_view name) {
  return arg_count(tool_arg(args, name));
}
inline std::optional<std::uint64_t> uint_arg(const json& args, std::string_view name, std::string_view other) {
  return arg_count(tool_arg(args, name, other));
}
inline std::optional<std::int64_t> int_arg(const json& args, std::string_view name) {
  return arg_signed(tool_arg(args, name));
}
inline std::optional<bool> bool_arg(const json& args, std::string_view name) { return arg_flag(tool_arg(args, name)); }
inline std::optional<bool> bool_arg(const json& args, std::string_view name, std::string_view other) {
  return arg_flag(tool_arg(args, name, other));
}

// The first of `names` whose member is a text with something other than white space,
// returned untrimmed; none when the arguments are not an object or nothing qualifies.
std::optional<std::string> first_nonblank_string_arg(const json& args, std::initializer_list<std::string_view> names);

// The path argument of the file tools (read_file, write_file, edit_file, delete_file).
inline std::optional<std::string> file_path_arg(const json& args) {
  return first_nonblank_string_arg(args, {"path", "file_path", "filePath", "target"});
}

// The tools' own message for a missing argument: "web_fetch requires `url`."; `argument` may
// carry a qualifier ("numeric `handle`" is written tool_requires("bash_logs", "handle", "numeric")).
std::string tool_requires(std::string_view tool, std::string_view argument, std::string_view qualifier = {});
// For a missing thing that is not an argument: "run_command requires app handle.".
std::string tool_requires_thing(std::string_view tool, std::string_view thing);

}  // namespace torvanel::harness
