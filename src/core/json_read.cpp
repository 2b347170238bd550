/*
 * Builds the error texts and implements the part of the typed reader that does not depend on the
 * target type. RecordReader hands out one member per declared field through next(); the header's
 * templates convert it and report failures to set_error(). Once an error is stored, further reads
 * yield only fallbacks or nullptr, so a caller can declare every field and check just finish().
 */
#include "core/json_read.hpp"

namespace torvanel::jsonread {

namespace {
// Unsigned is tested first because is_number_integer() is true for unsigned values too:
// 18446744073709551615 read as int64 would print as -1.
std::string number_text(const json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return v.dump();
}
}  // namespace

std::string describe_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    // dump() supplies the quotes and escapes; the replace handler matters because the default one
    // throws on invalid UTF-8.
    case json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", number_text(v));
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(v), expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_value(v), expected);
}

std::string unknown_variant(std::string_view got, std::span<const std::string_view> variants) {
  switch (variants.size()) {
    case 0: return fmt::format("unknown variant `{}`, there are no variants", got);
    case 1: return fmt::format("unknown variant `{}`, expected `{}`", got, variants[0]);
    case 2: return fmt::format("unknown variant `{}`, expected `{}` or `{}`", got, variants[0], variants[1]);
    default: break;
  }
  std::string list;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", variants[i]);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", got, list);
}

// In the object form only the key counts: {"fast": 3} selects the same index as "fast". An empty
// object or one with two keys is an invalid type, not an unknown variant.
Result<std::size_t> read_variant(const json& value, std::span<const std::string_view> variants,
                                 std::string_view enum_name) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1) {
    name = &value.begin().key();
  } else {
    return fail(invalid_type(value, fmt::format("enum {}", enum_name)));
  }
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == *name) return i;
  return fail(unknown_variant(*name, variants));
}

Result<std::size_t> read_exact_name(const json& value, std::span<const std::string_view> names) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return fail(unknown_variant(text, names));
}

// Keeps a reference to `value`, which must outlive the reader.
RecordReader::RecordReader(const json& value, std::string_view record_name, std::size_t field_count)
    : value_(value), record_name_(record_name), field_count_(field_count) {
  if (!value_.is_object() && !value_.is_array()) error_ = invalid_type(value_, fmt::format("struct {}", record_name_));
}

const json* RecordReader::next(std::string_view key, Need need) {
  if (error_) return nullptr;
  // Advances for object input too, but only the array form uses it, so fields must be declared in
  // element order.
  std::size_t index = position_++;
  if (value_.is_object()) {
    auto it = value_.find(key);
    if (it == value_.end()) {
      if (need == Need::Required) error_ = fmt::format("missing field `{}`", key);
      return nullptr;
    }
    return &*it;
  }
  if (index >= value_.size()) {
    // A one-element array for two fields passes if the second is Optional; if it is Required or
    // ByPosition, index 1 reaches size 1 and the error says "invalid length 1".
    if (need != Need::Optional) {
      error_ = fmt::format("invalid length {}, expected struct {} with {} elements", value_.size(), record_name_,
                           field_count_);
    }
    return nullptr;
  }
  return &value_[index];
}

void RecordReader::set_error(std::string message) {
  if (!error_) error_ = std::move(message);
}

Status RecordReader::finish() {
  // Only surplus elements are checked here, since next() already reports arrays that are too
  // short. The count passed to the constructor must match the fields declared, or surplus elements
  // go unnoticed.
  if (!error_ && value_.is_array() && value_.size() > field_count_) {
    error_ = fmt::format("invalid length {}, expected struct {} with {} elements", value_.size(), record_name_,
                         field_count_);
  }
  if (error_) return fail(*error_);
  return ok();
}

}  // namespace torvanel::jsonread
