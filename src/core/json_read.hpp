#pragma once
// Typed, strict reading of JSON values into C++ values, with the reader's error texts:
//   invalid type: string "x", expected u16
//   invalid value: integer `70000`, expected u16
//   missing field `x`            (RecordReader)
//   invalid length 2, expected struct X with 3 elements
//   unknown variant `x`, expected one of `a`, `b`
// Integers are range-checked per type; unsigned types refuse negatives; a float never reads
// as an integer. std::optional<T> takes null as absent.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::jsonread {

// How the reader names an unexpected value: `string "x"`, "integer `5`", "null", "map" ...
std::string describe_value(const json& value);
std::string invalid_type(const json& value, std::string_view expected);
std::string invalid_value(const json& value, std::string_view expected);

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
struct Reader;  // specialised per type: static Result<T> read(const json&)

template <class T>
Result<T> read(const json& value) {
  return Reader<T>::read(value);
}

template <>
struct Reader<json> {
  static Result<json> read(const json& v) { return v; }
};

template <>
struct Reader<bool> {
  static Result<bool> read(const json& v) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct Reader<std::string> {
  static Result<std::string> read(const json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get_ref<const std::string&>();
  }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, unsigned long long>) return "u64";
  else if constexpr (std::is_same_v<T, long long>) return "i64";
  else return "integer";
}

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Reader<T> {
  static Result<T> read(const json& v) {
    constexpr auto kName = integer_name<T>();
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail(invalid_value(v, kName));
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (n < 0) return fail(invalid_value(v, kName));
        if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return fail(invalid_value(v, kName));
      } else {
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return fail(invalid_value(v, kName));
      }
      return static_cast<T>(n);
    }
    return fail(invalid_type(v, kName));
  }
};

template <class T>
requires std::is_floating_point_v<T>
struct Reader<T> {
  static Result<T> read(const json& v) {
    if (!v.is_number()) return fail(invalid_type(v, sizeof(T) == 4 ? "f32" : "f64"));
    return v.get<T>();
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = TRY(Reader<T>::read(v));
    return std::optional<T>(std::move(inner));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(TRY(Reader<T>::read(item)));
    return out;
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const json& v) {
    if (!v.is_object()) return fail(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), TRY(Reader<T>::read(it.value())));
    return out;
  }
};

// Reads an enum given as a string ("fast") or as a one-key object ({"fast": null}); the
// index into `variants` is returned.
Result<std::size_t> read_variant(const json& value, std::span<const std::string_view> variants,
                                 std::string_view enum_name);
std::string unknown_variant(std::string_view got, std::span<const std::string_view> variants);
// Reads an enum that must be one of `names` exactly, as a string (no one-key object form).
Result<std::size_t> read_exact_name(const json& value, std::span<const std::string_view> names);

// Reads one record from a JSON object (fields by name, unknown keys skipped) or from a JSON
// array (fields by position, in declaration order). Declare the fields in order, then call
// finish():
//   RecordReader r(value, "ImageAttachment", 2);
//   auto mime = r.required<std::string>("mimeType");
//   auto data = r.optional<std::string>("data");
//   TRY_STATUS(r.finish());
// The first error (in declaration order) wins. Duplicate keys must already have been refused
// by parse_json_strict, since a parsed json object cannot hold them.
class RecordReader {
 public:
  RecordReader(const json& value, std::string_view record_name, std::size_t field_count);

  template <class T>
  T required(std::string_view key) {
    const json* v = next(key, Need::Required);
    if (!v) return T{};
    return take<T>(*v, T{});
  }

  // Absent (or, in array form, past the end) gives `fallback`; null gives `fallback` too
  // when T is not itself optional.
  template <class T>
  T optional(std::string_view key, T fallback = T{}) {
    const json* v = next(key, Need::Optional);
    if (!v) return fallback;
    if constexpr (!is_optional_v<T>) {
      if (v->is_null()) return fallback;
    }
    return take<T>(*v, std::move(fallback));
  }

  // Absent (or, in array form, past the end) gives `fallback`; a value that is there, null
  // included, must read as T.
  template <class T>
  T given(std::string_view key, T fallback = T{}) {
    const json* v = next(key, Need::Optional);
    if (!v) return fallback;
    return take<T>(*v, std::move(fallback));
  }

  // An optional value: absent or null is none by name, but in the array form its position
  // must be there (null for none).
  template <class T>
  T positional(std::string_view key) {
    const json* v = next(key, Need::ByPosition);
    if (!v) return T{};
    return take<T>(*v, T{});
  }

  // The raw member, or nullptr when absent; counts as one declared field.
  const json* raw(std::string_view key) { return next(key, Need::Optional); }

  bool failed() const { return error_.has_value(); }
  // Checks the array form's length and reports the first error.
  Status finish();

 private:
  // required: absent fails either way; optional: absent is fine either way; by_position:
  // absent is fine by name, but the array form must reach it.
  enum class Need { Required, Optional, ByPosition };
  const json* next(std::string_view key, Need need);
  template <class T>
  T take(const json& v, T fallback) {
    auto r = Reader<T>::read(v);
    if (!r) {
      set_error(std::move(r).error());
      return fallback;
    }
    return std::move(*r);
  }
  void set_error(std::string message);

  const json& value_;
  std::string record_name_;
  std::size_t field_count_;
  std::size_t position_ = 0;
  std::size_t required_seen_ = 0;  // array form: fields that had to be present
  std::optional<std::string> error_;
};

}  // namespace torvanel::jsonread
