#include "modules/harness/tools/arguments.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::harness {

const json* tool_arg(const json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

const json* tool_arg(const json& args, std::string_view name, std::string_view other) {
  if (const json* first = tool_arg(args, name)) return first;
  return tool_arg(args, other);
}

std::optional<std::string> arg_text(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> arg_count(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::int64_t> arg_signed(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<bool> arg_flag(const json* value) {
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> first_nonblank_string_arg(const json& args, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const json* value = tool_arg(args, name);
    if (value && value->is_string() && !trim_whitespace(value->get_ref<const std::string&>()).empty())
      return value->get<std::string>();
  }
  return std::nullopt;
}

std::string tool_requires(std::string_view tool, std::string_view argument, std::string_view qualifier) {
  if (qualifier.empty()) return fmt::format("{} requires `{}`.", tool, argument);
  return fmt::format("{} requires {} `{}`.", tool, qualifier, argument);
}

std::string tool_requires_thing(std::string_view tool, std::string_view thing) {
  return fmt::format("{} requires {}.", tool, thing);
}

}  // namespace torvanel::harness
