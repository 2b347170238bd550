/*
 * Reads and writes a small file holding one "#rrggbb" colour. Both directions go through
 * parse_hex_colour, so text that is not a colour is neither returned nor saved.
 */
#include "host/gtk/start_background.hpp"

#include <charconv>

#include "core/atomic_file.hpp"

namespace torvanel::host::gtk {

namespace {
constexpr std::size_t kFileLimit = 64;

std::optional<double> channel(std::string_view two) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(two.data(), two.data() + two.size(), value, 16);
  // from_chars stops quietly at the first character that is no digit: "1g" parses as 1, and only
  // the end check rejects it.
  if (ec != std::errc() || end != two.data() + two.size()) return std::nullopt;
  // Maps 0 to 255 onto 0 to 1, so "ff" gives 1.0 and "33" gives 0.2.
  return value / 255.0;
}
}  // namespace

std::optional<Rgb> parse_hex_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  auto r = channel(text.substr(1, 2));
  auto g = channel(text.substr(3, 2));
  auto b = channel(text.substr(5, 2));
  if (!r || !g || !b) return std::nullopt;
  return Rgb{*r, *g, *b};
}

Rgb read_start_background(const std::filesystem::path& file) {
  // The match is exact: even a trailing newline makes the text 8 characters long and leads to the
  // default.
  if (auto text = read_file_limited(file, kFileLimit))
    if (auto colour = parse_hex_colour(*text)) return *colour;
  // Dereferenced without a test, so the default constant must itself stay a valid "#rrggbb".
  return *parse_hex_colour(kDefaultStartBackground);
}

void save_start_background(const std::filesystem::path& file, std::string_view hex) {
  if (file.empty() || !parse_hex_colour(hex)) return;
  // The comparison is by text, so the same colour in another letter case is written again.
  if (auto text = read_file_limited(file, kFileLimit); text && *text == hex) return;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Only the next start's first frames depend on it: a failed write costs nothing more.
  (void)write_file_atomic(file, hex);
}

}  // namespace torvanel::host::gtk
