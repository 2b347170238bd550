#pragma once
// The colour a transparent app window is filled with from its map until its page has painted
// its first frame, so the window is never an empty hole while the web process starts and the
// page's script is read. The page reports the colour it paints; the next start uses it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torvanel::host::gtk {

struct Rgb {
  double r = 0;
  double g = 0;
  double b = 0;
};

// The colour the page's own first paint uses before any theme is known: the default theme's
// background, which a first start's sign-in screen is drawn on.
inline constexpr std::string_view kDefaultStartBackground = "#060613";

// "#rrggbb" (either case) as fractions; anything else is not a colour.
std::optional<Rgb> parse_hex_colour(std::string_view text);

// The colour saved in `file` by the last page, or the default one.
Rgb read_start_background(const std::filesystem::path& file);

// Keeps `hex` for the next start when it is a colour and differs from what the file holds.
void save_start_background(const std::filesystem::path& file, std::string_view hex);

}  // namespace torvanel::host::gtk
