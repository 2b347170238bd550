#pragma once
// Reading an action's parameters from one JSON value, and sizing what goes back.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace torvanel::browser {

// The first of `keys` that holds a non-empty JSON string, unchanged (not trimmed). Parameters
// that are not an object have no keys.
std::optional<std::string> param_str(const json& params, std::initializer_list<std::string_view> keys);

// The first of `keys` that holds a number: a JSON number, or a string that is a decimal
// floating-point number once trimmed of white space (12, 3.5, 1e3, inf, nan; never a hex
// float such as 0x1p3). A key whose value is unusable moves on to the next.
std::optional<double> param_number(const json& params, std::initializer_list<std::string_view> keys);

// `key` when it holds a JSON integer in the signed 64-bit range: 3 counts, 3.0, "3" and 2^63 do
// not.
std::optional<std::int64_t> param_int(const json& params, std::string_view key);

// Truncation toward zero, saturating at the signed 64-bit bounds; NaN is 0.
std::int64_t saturating_i64(double value);

// `text` as a JSON string literal, for a page expression that must receive it unchanged.
std::string js_string(std::string_view text);

// `text` when it fits in `max_bytes` bytes of UTF-8; else its longest prefix that fits and
// ends on a character boundary, followed by "…" (so at most max_bytes + 3 bytes).
std::string cap_text(std::string_view text, std::size_t max_bytes);

// The number of bytes the Base64 `text` decodes to, counted without decoding or validating:
// ASCII white space (tab, line feed, form feed, carriage return, space) and "=" are skipped.
std::uint64_t base64_decoded_len(std::string_view text);

}  // namespace torvanel::browser
