#pragma once
// How the store reads the loosely typed JSON the front end (and the legacy file) hands it, and
// how it writes the JSON it keeps without looking inside.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace torvanel::sessions {

// The member as text: a string unchanged; absent or of another type, "".
std::string text_member(const json& object, std::string_view key);

// A JSON integer that fits a signed 64-bit value; anything else (absent, not a number, a
// fraction or exponent, an integer out of range) gives 0.
std::int64_t integer_value(const json& value);
std::int64_t integer_member(const json& object, std::string_view key);

// The member when present, else nullptr.
const json* find_member(const json& object, std::string_view key);

// Compact JSON with the members of every object in ascending byte order of their keys.
std::string stored_json(const json& value);

}  // namespace torvanel::sessions
