/*
 * Turns text such as "Control+A, Enter" into key chords by splitting and table lookup.
 * parse_key_chords cuts at commas and gives each piece to parse_key_chord, which trims it, cuts it
 * at "+", gathers the bits of the leading modifiers and has key_part_chord resolve the last part.
 * Which character a press types is settled last, once the modifiers are known. Comma and plus are
 * separators, so neither can be named as a key. The tables are constant and the functions share no
 * other state.
 */
#include "modules/browser/key_chords.hpp"

#include <array>
#include <charconv>

#include "core/text.hpp"

namespace torvanel::browser {

namespace {

// What a modifier sends when it is pressed alone. The codes name the left-hand key of each pair.
struct ModifierRow {
  std::uint32_t bit;
  std::string_view key, code;
  std::uint32_t vk;
};
constexpr std::array<ModifierRow, 4> kModifiers{{
    {kModAlt, "Alt", "AltLeft", 18},
    {kModControl, "Control", "ControlLeft", 17},
    {kModMeta, "Meta", "MetaLeft", 91},
    {kModShift, "Shift", "ShiftLeft", 16},
}};

// Several spellings share one bit, so "cmd", "win" and "super" all give the same chord. Names must
// be lower case here, because modifier_bit lowers its input before comparing.
struct ModifierName {
  std::string_view name;
  std::uint32_t bit;
};
constexpr std::array<ModifierName, 10> kModifierNames{{
    {"alt", kModAlt},
    {"option", kModAlt},
    {"ctrl", kModControl},
    {"control", kModControl},
    {"meta", kModMeta},
    {"cmd", kModMeta},
    {"command", kModMeta},
    {"win", kModMeta},
    {"super", kModMeta},
    {"shift", kModShift},
}};

struct NamedKey {
  std::string_view name, key, code;
  std::uint32_t vk;
  std::string_view text;  // empty: types nothing
};
// Names must be lower case, as key_part_chord compares them with the lowered part. The array size
// has to follow the rows: a size too large would leave rows with an empty name, and these would
// match the empty part of "Control+".
constexpr std::array<NamedKey, 22> kNamedKeys{{
    {"enter", "Enter", "Enter", 13, "\r"},
    {"return", "Enter", "Enter", 13, "\r"},
    {"tab", "Tab", "Tab", 9, ""},
    {"esc", "Escape", "Escape", 27, ""},
    {"escape", "Escape", "Escape", 27, ""},
    {"backspace", "Backspace", "Backspace", 8, ""},
    {"del", "Delete", "Delete", 46, ""},
    {"delete", "Delete", "Delete", 46, ""},
    {"space", " ", "Space", 32, " "},
    {"spacebar", " ", "Space", 32, " "},
    {"up", "ArrowUp", "ArrowUp", 38, ""},
    {"arrowup", "ArrowUp", "ArrowUp", 38, ""},
    {"down", "ArrowDown", "ArrowDown", 40, ""},
    {"arrowdown", "ArrowDown", "ArrowDown", 40, ""},
    {"left", "ArrowLeft", "ArrowLeft", 37, ""},
    {"arrowleft", "ArrowLeft", "ArrowLeft", 37, ""},
    {"right", "ArrowRight", "ArrowRight", 39, ""},
    {"arrowright", "ArrowRight", "ArrowRight", 39, ""},
    {"home", "Home", "Home", 36, ""},
    {"end", "End", "End", 35, ""},
    {"pageup", "PageUp", "PageUp", 33, ""},
    {"pagedown", "PageDown", "PageDown", 34, ""},
}};

// An unsigned 32-bit decimal number filling `text`: an optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // from_chars does not take a leading plus, so it is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Both tests are needed: "12x" parses as 12 but stops before the end, and 4294967296 overflows
  // and sets ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// "f" or "F" followed by a number: that number.
std::optional<std::uint32_t> function_key_number(std::string_view token) {
  // A lone "f" is too short to count, so it stays available as the letter key.
  if (token.size() < 2 || (token.front() != 'f' && token.front() != 'F')) return std::nullopt;
  return parse_u32(token.substr(1));
}

// Compares plain ASCII ranges, so unlike isalnum the result does not depend on the locale.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Tries the named keys, then function keys, then a single letter or digit. The chord comes back
// with no modifiers and the text of a plain press; parse_key_chord corrects both.
Result<KeyChord> key_part_chord(std::string_view part) {
  const std::string lower = ascii_lower(part);
  for (const auto& k : kNamedKeys)
    if (k.name == lower) {
      KeyChord chord{std::string(k.key), std::string(k.code), std::nullopt, 0, k.vk};
      if (!k.text.empty()) chord.text = std::string(k.text);
      return chord;
    }
  // The part goes along as written and not lowered, so the error for "F13" shows "F13".
  if (auto n = function_key_number(lower)) return function_key_chord(part, *n);
  if (part.size() == 1 && is_ascii_alnum(part.front())) {
    // Letters are lowered, so "A" and "a" give the same chord; a capital does not imply Shift.
    const char c = ascii_lower(part.front());
    // For digits and capital letters the virtual key code equals the ASCII code: "5" gives Digit5
    // with 53, "a" gives KeyA with 65.
    if (c >= '0' && c <= '9')
      return KeyChord{std::string(1, c), std::string("Digit") + c, std::string(1, c), 0, static_cast<std::uint32_t>(c)};
    const char upper = static_cast<char>(c - 'a' + 'A');
    return KeyChord{std::string(1, c), std::string("Key") + upper, std::string(1, c), 0,
                    static_cast<std::uint32_t>(upper)};
  }
  return fail("unsupported key: " + std::string(part));
}

}  // namespace

std::optional<std::uint32_t> modifier_bit(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const auto& m : kModifierNames)
    if (m.name == lower) return m.bit;
  return std::nullopt;
}

Result<KeyChord> function_key_chord(std::string_view token, std::uint32_t n) {
  if (n < 1 || n > 12) return fail("unsupported function key: " + std::string(token));
  std::string name = "F" + std::to_string(n);
  // The function key codes are consecutive: F1 is 112, F5 is 116 and F12 is 123.
  return KeyChord{name, name, std::nullopt, 0, 111 + n};
}

Result<KeyChord> parse_key_chord(std::string_view raw) {
  const std::string_view piece = trim_whitespace(raw);
  if (piece.empty()) return fail("empty key token");
  // A bare function key is finished here. "Control+F5" does not match as a whole and reaches the
  // same lookup through key_part_chord.
  if (auto n = function_key_number(piece)) return function_key_chord(piece, *n);

  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t plus = piece.find('+', start);
    // "Control+Shift+a" gives three parts, and blanks around each are trimmed. A trailing "+"
    // leaves an empty last part, which key_part_chord refuses.
    parts.push_back(trim_whitespace(piece.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  std::uint32_t modifiers = 0;
  if (parts.size() == 1) {
    if (auto bit = modifier_bit(parts[0])) {
      // A modifier pressed alone also carries its own bit: "shift" gives key "Shift" with
      // modifiers 8. A single part that is no modifier falls through to the key lookup.
      for (const auto& m : kModifiers)
        if (m.bit == *bit) return KeyChord{std::string(m.key), std::string(m.code), std::nullopt, m.bit, m.vk};
    }
  } else {
    // Every part but the last must be a modifier, and the last must be a key, so "Control+Shift"
    // fails as an unsupported key. Bits are joined with OR, so naming one modifier twice changes
    // nothing.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto bit = modifier_bit(parts[i]);
      if (!bit) return fail("unknown modifier in key combo \"" + std::string(piece) + "\": " + std::string(parts[i]));
      modifiers |= *bit;
    }
  }
  KeyChord chord = TRY(key_part_chord(parts.back()));
  chord.modifiers = modifiers;
  // Alt, Control or Meta win over Shift: "Control+Shift+a" has modifiers 2 + 8 = 10 and types
  // nothing. With Shift alone a letter types its capital, and the arithmetic holds because
  // key_part_chord stores letters in lower case.
  if (modifiers & (kModAlt | kModControl | kModMeta)) chord.text.reset();
  else if ((modifiers & kModShift) && chord.code.starts_with("Key"))
    chord.text = std::string(1, static_cast<char>(chord.key[0] - 'a' + 'A'));
  return chord;
}

Result<std::vector<KeyChord>> parse_key_chords(std::string_view keys) {
  std::vector<KeyChord> chords;
  for (std::size_t start = 0;;) {
    const std::size_t comma = keys.find(',', start);
    // Blanks after a comma are trimmed by parse_key_chord. An empty text or a trailing comma, as
    // in "a,", leaves an empty piece and so fails the whole list.
    chords.push_back(TRY(parse_key_chord(keys.substr(start, comma == std::string_view::npos ? comma : comma - start))));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return chords;
}

}  // namespace torvanel::browser
