#pragma once
// Key presses named as text ("Control+A, Enter", "shift+tab", "F5") turned into key chords:
// which key, with which modifiers, typing which character. Sending them is the caller's job.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace torvanel::browser {

// The DevTools modifier bits.
inline constexpr std::uint32_t kModAlt = 1, kModControl = 2, kModMeta = 4, kModShift = 8;

struct KeyChord {
  std::string key;                  // the key's value: "Enter", "ArrowUp", "a", "5", "F5", " "
  std::string code;                 // the physical key: "Enter", "KeyA", "Digit5", "Space"
  std::optional<std::string> text;  // what the press types; never with Alt, Control or Meta
  std::uint32_t modifiers = 0;
  std::uint32_t windows_virtual_key_code = 0;
  bool operator==(const KeyChord&) const = default;
};

// The chords of a comma-separated keys text, in the order written, or the first piece's error
// (then no chord at all).
Result<std::vector<KeyChord>> parse_key_chords(std::string_view keys);
// One piece: modifiers joined by "+" and a key, or a modifier alone.
Result<KeyChord> parse_key_chord(std::string_view piece);
// The bit of a modifier name (alt, option, ctrl, control, meta, cmd, command, win, super,
// shift; any ASCII case).
std::optional<std::uint32_t> modifier_bit(std::string_view name);
// Function key n (1 to 12); else "unsupported function key: " and `token`.
Result<KeyChord> function_key_chord(std::string_view token, std::uint32_t n);

}  // namespace torvanel::browser
