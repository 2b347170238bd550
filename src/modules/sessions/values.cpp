/*
 * Reads members out of loosely typed JSON without throwing on a missing or mistyped one, falling
 * back to a null pointer, "" or 0.
 */
#include "modules/sessions/values.hpp"

#include <limits>

namespace torvanel::sessions {

const json* find_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_member(const json& object, std::string_view key) {
  const json* v = find_member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::int64_t integer_value(const json& value) {
  // Tested first because `is_number_integer` is also true for unsigned numbers:
  // 9223372036854775808, one past the signed maximum, gives 0 here instead of wrapping to a
  // negative.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n) : 0;
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return 0;
}

std::int64_t integer_member(const json& object, std::string_view key) {
  const json* v = find_member(object, key);
  return v ? integer_value(*v) : 0;
}

// nlohmann::json keeps object members in a std::map, so its compact dump is already in
// ascending key order.
std::string stored_json(const json& value) { return dump_json(value); }

}  // namespace torvanel::sessions
