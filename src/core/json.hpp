#pragma once
// The JSON codec. Run-time values are nlohmann::json (keys byte-sorted on output); records
// whose member order is fixed use ordered_json. Output never fails on bad UTF-8: invalid
// sequences are replaced with U+FFFD.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace torvanel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects either parser accepts. Values are copied and
// written out recursively, so a deeper document could overflow the stack long after it was
// read; it is refused while reading instead, with "JSON nests deeper than 512 levels at line
// L, column C". No command's arguments or stored file comes near this.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses a JSON document. Later duplicate keys replace earlier ones, as most readers do.
Result<json> parse_json(std::string_view text);

// Parses a JSON document refusing any object that names a key twice, at any depth, with
// "duplicate field `<key>`".
Result<json> parse_json_strict(std::string_view text);

// A command's arguments as they arrive in text, parsed as parse_json does (a later key
// replaces an earlier one), with the strict reader's "duplicate field `<key>`" noted under each
// top-level member whose value repeats a key somewhere inside it (or whose own name the top
// level repeats): a typed read of that argument refuses it, a read of any JSON value does not.
struct ParsedArguments {
  json value;
  std::map<std::string, std::string, std::less<>> doubled;  // member name -> error text
};
Result<ParsedArguments> parse_json_arguments(std::string_view text);

// Compact output, invalid UTF-8 replaced.
std::string dump_json(const json& value);
std::string dump_json(const ordered_json& value);
// Two-space indentation, no trailing newline.
std::string dump_json_pretty(const json& value);
std::string dump_json_pretty(const ordered_json& value);

// The value, or null when there is none: how a nullable member is written, as an
// ordered_json or (or_null<json>) a json.
template <class J = ordered_json, class T>
J or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

}  // namespace torvanel
