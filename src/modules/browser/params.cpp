#include "modules/browser/params.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace torvanel::browser {

namespace {

const json* find_key(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// A decimal floating-point number filling the whole of `text`. std::from_chars in the general
// format takes decimal and exponent forms, inf, infinity and nan, but not hex floats (which
// strtod would); a leading "+" is taken as well.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> param_int(const json& params, std::string_view key) {
  const json* v = find_key(params, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::int64_t saturating_i64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string js_string(std::string_view text) { return dump_json(json(std::string(text))); }

std::optional<std::string> param_str(const json& params, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const json* v = find_key(params, key);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
  }
  return std::nullopt;
}

std::optional<double> param_number(const json& params, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const json* v = find_key(params, key);
    if (!v) continue;
    if (v->is_number()) return v->get<double>();
    if (v->is_string())
      if (auto n = parse_decimal(trim_whitespace(v->get_ref<const std::string&>()))) return n;
  }
  return std::nullopt;
}

std::string cap_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string out(text.substr(0, utf8_char_boundary_floor(text, max_bytes)));
  out += "\u2026";
  return out;
}

std::uint64_t base64_decoded_len(std::string_view text) {
  std::uint64_t n = 0;
  for (char c : text) {
    switch (c) {
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case ' ':
      case '=': break;
      default: ++n;
    }
  }
  std::uint64_t len = 3 * (n / 4);
  if (n % 4 == 2) len += 1;
  if (n % 4 == 3) len += 2;
  return len;
}

}  // namespace torvanel::browser
