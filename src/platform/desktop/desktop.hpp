#pragma once
// The X11 desktop as computer use drives it: elements found through AT-SPI and the window
// list, the root window captured as PNG, and pointer and keyboard input synthesised through
// XTest. Every operation opens its own connection to the display named by DISPLAY, checks
// each step it sends and ends with XSync, so input the server refuses is an error, never
// reported as done. The root window covers every output and its origin is always 0,0.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace torvanel::desktop {

// One element or top-level window found on the screen, in root-window coordinates.
struct DesktopItem {
  std::string name;
  std::string role;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

struct DesktopCapture {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One key chord to press: the Windows virtual-key code of its main key and the modifier
// bits Alt 1, Control 2, Meta 4, Shift 8.
struct ChordKeys {
  std::uint32_t virtual_key = 0;
  std::uint32_t modifiers = 0;
};

// The display opens, it has the XTEST extension and a positive size.
Status ensure_desktop();

// At most `limit` elements whose name contains the query (trimmed, fully lower-cased; an
// empty query matches every named element), AT-SPI's elements first, then top-level windows.
Result<std::vector<DesktopItem>> desktop_find_elements(std::string_view query, std::size_t limit);

// The whole root window as an RGBA PNG.
Result<DesktopCapture> desktop_capture();

// RGBA rows (width * 4 bytes each) as PNG bytes, tuned for speed (Sub filter, zlib's fastest
// level: screens are mostly flat colour); the encoder's message on failure. Also the agent's
// image path uses it, so a screenshot is encoded the same way wherever it is made.
Result<std::string> encode_rgba_png(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);

// Pointer to (x, y), then `count` press-release pairs (0 counts as 1) of button "right" (3),
// "middle" (2) or, for any other text, the left button (1).
Status desktop_click(std::int32_t x, std::int32_t y, std::string_view button, std::uint32_t count);

// Pointer to (x, y), then wheel clicks: button 4 (away from the user) for a positive delta,
// 5 for a negative one, one per 120 (see scroll_clicks).
Status desktop_scroll(std::int32_t x, std::int32_t y, std::int32_t delta);

// Types each character of `text`: tab taps Tab, line feed taps Return, every other character
// is typed by its keysym, bound for the moment to a spare keycode when the keyboard has none
// for it (the keyboard map is the same afterwards).
Status desktop_type_text(std::string_view text);

// Each chord in order: modifiers down (Alt, Control, Meta, Shift), the main key down and up,
// modifiers up in reverse. Every key is looked up before anything is sent.
Status desktop_press_keys(std::span<const ChordKeys> chords);

// ---- Pure rules, on their own so they are seen without a display ----------------------------

// Wheel clicks for a delta: |delta| / 120 rounded toward zero, at least one when delta is not 0.
std::uint32_t scroll_clicks(std::int32_t delta);
// The X keysym of a virtual key the key chords produce, 0 for one outside the map.
std::uint32_t keysym_for_virtual_key(std::uint32_t vk);
// The keysym that types character `c`: Latin-1 keysyms for U+0020..U+007E and U+00A0..U+00FF,
// else 0x01000000 + c.
std::uint32_t keysym_for_char(char32_t c);

namespace testing {
// Makes the next input operation send one request that the server refuses (freeing pixmap
// None) after its first step, so a test sees an X error fail an operation.
void inject_x_error_once();
}  // namespace testing

}  // namespace torvanel::desktop
