/*
 * Reads, checks, converts and escapes text held as raw bytes. Most UTF-8 work goes through
 * decode_step, which reports one character or one ill-formed piece and always moves on by at least
 * one byte, so loops that add its length end on any input. Callers differ in how they treat a bad
 * step: validation stops, lossy decoding substitutes U+FFFD, quoting prints the bytes, and
 * trimming and splitting treat it as non-space. Functions returning string_view point into the
 * caller's text, which must outlive the result.
 */
#include "core/text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace torvanel {

namespace {

// Continuation bytes have the bit pattern 10xxxxxx, so any other byte starts a character in valid
// UTF-8. Counting and boundary search rely on this without decoding.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

char ascii_upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// One step of UTF-8 decoding from `i`: on a well-formed sequence, its scalar and length; on an
// ill-formed one, `valid` false and the length of its maximal subpart (at least 1), following
// the table of well-formed byte sequences in the Unicode standard (chapter 3).
struct Step {
  char32_t scalar;
  std::size_t length;
  bool valid;
};

// The caller must ensure i < s.size(), since the first byte is read unchecked. Bytes E2 82 AC give
// 0x2, then 0x82, then 0x20AC, with length 3.
Step decode_step(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  // Only the second byte ever has narrower bounds; the defaults are the full continuation range.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  char32_t scalar;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, scalar = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, scalar = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
    else if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, scalar = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;       // no overlong forms
    else if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {0, 1, false};  // a continuation byte, C0, C1 or F5-FF cannot start a sequence
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // When the text ends early, the k bytes accepted so far form one ill-formed piece: E2 82 at
    // the end gives length 2.
    if (i + k >= s.size()) return {0, k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    // The byte that does not fit is left out of the length, so the next step starts on it and a
    // valid character after a broken sequence is not lost.
    if (!fits) return {0, k, false};
    scalar = (scalar << 6) | (b & 0x3F);
  }
  return {scalar, need + 1, true};
}

// Expects a scalar value and does not check it, so callers must replace surrogates first. U+00E9
// takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The byte offset of character number `n`, or text.size() when there are fewer.
std::size_t scalar_offset(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    // Only lead bytes count down `n`, so the returned offset is never inside a character of valid
    // text.
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (n == 0) return i;
    --n;
  }
  return text.size();
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of ASCII (most source text) are checked 16 bytes at a time.
    if (i + 16 <= bytes.size()) {
      std::uint64_t a, b;
      // memcpy reads the words at any alignment. A byte of 0x80 or more leaves its top bit set in
      // a | b, whatever the byte order of the machine, and sends the block to decode_step.
      std::memcpy(&a, bytes.data() + i, 8);
      std::memcpy(&b, bytes.data() + i + 8, 8);
      if (((a | b) & kHighBits) == 0) {
        i += 16;
        continue;
      }
    }
    const Step step = decode_step(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::u32string utf8_scalars(std::string_view text) {
  std::u32string out;
  // Each step uses at least one byte and adds one element, so the byte count is an upper bound.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Step step = decode_step(text, i);
    out.push_back(step.valid ? step.scalar : kReplacementCharacter);
    i += step.length;
  }
  return out;
}

std::size_t utf8_scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += !is_continuation(static_cast<unsigned char>(c));
  return n;
}

std::size_t utf8_char_boundary_floor(std::string_view text, std::size_t byte_index) {
  // This return also keeps the loop below from reading past the end. For "aé" (61 C3 A9), index 2
  // falls on A9 and steps back to 1, while index 3 is the end and stays.
  if (byte_index >= text.size()) return text.size();
  while (byte_index > 0 && is_continuation(static_cast<unsigned char>(text[byte_index]))) --byte_index;
  return byte_index;
}

std::string_view utf8_substr(std::string_view text, std::size_t start_scalar, std::size_t count) {
  const std::size_t begin = scalar_offset(text, start_scalar);
  const std::string_view rest = text.substr(begin);
  if (count == std::string_view::npos) return rest;
  // The second offset is counted from `begin`, not from the start of the text. npos is handled
  // above, so the usual "to the end" call skips this scan.
  return rest.substr(0, scalar_offset(rest, count));
}

std::string_view utf8_truncate_bytes(std::string_view text, std::size_t max_bytes) {
  return text.substr(0, utf8_char_boundary_floor(text, max_bytes));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  // Most input is valid: find the first fault before copying anything piecemeal.
  for (; i < bytes.size();) {
    const Step step = decode_step(bytes, i);
    if (!step.valid) break;
    i += step.length;
  }
  if (i == bytes.size()) return std::string(bytes);
  out.reserve(bytes.size() + 8);
  // The prefix before the first fault is known to be valid and is copied whole; the loop then
  // resumes at the fault itself. A one-byte fault grows to three bytes, so the reserve is a
  // starting size, not a limit.
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    const Step step = decode_step(bytes, i);
    if (step.valid) out.append(bytes.substr(i, step.length));
    else append_utf8(out, kReplacementCharacter);
    i += step.length;
  }
  return out;
}

std::string utf16le_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) {
    // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended and spoiling
    // the other half of the unit.
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char16_t next = unit(k + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Each surrogate carries 10 bits above the first 0x10000 code points: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = U+1F600. The extra ++k skips the low half just used.
        append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(next) - 0xDC00));
        ++k;
        continue;
      }
    }
    // A high surrogate without a partner consumes only itself, so the unit after it is still
    // decoded on its own.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementCharacter : char32_t(u));
  }
  if (bytes.size() % 2 != 0) append_utf8(out, kReplacementCharacter);
  return out;
}

std::string decode_process_output(std::string_view bytes) {
  if (bytes.size() <= 1) return utf8_lossy(bytes);
  if (bytes.starts_with("\xFF\xFE")) {
    std::string_view rest = bytes.substr(2);
    // Trimming to an even length here keeps utf16le_lossy from adding a U+FFFD for a cut-off last
    // unit.
    return utf16le_lossy(rest.substr(0, rest.size() - rest.size() % 2));
  }
  if (bytes.size() % 2 != 0 || bytes.size() < 4) return utf8_lossy(bytes);
  const std::size_t units = bytes.size() / 2;
  std::size_t zero_high = 0;
  for (std::size_t k = 0; k < units; ++k)
    if (bytes[2 * k + 1] == '\0') ++zero_high;
  // UTF-16LE "ok" is 6F 00 6B 00: both high bytes are zero, 4 >= 2, so it is read as UTF-16. The
  // UTF-8 bytes "ok\r\n" have none, 0 < 2, and stay UTF-8.
  return zero_high * 2 >= units ? utf16le_lossy(bytes) : utf8_lossy(bytes);
}

std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const Step step = decode_step(text, i);
    if (!step.valid) {
      // One ill-formed piece can span up to three bytes, and each is shown separately so the
      // message keeps the exact input.
      for (std::size_t k = 0; k < step.length; ++k)
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i + k]));
    } else {
      switch (const char32_t c = step.scalar) {
        case U'\\': out += "\\\\"; break;
        case U'"': out += "\\\""; break;
        case U'\0': out += "\\0"; break;
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        default:
          if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
          else out.append(text.substr(i, step.length));
      }
    }
    i += step.length;
  }
  out += "\"";
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  // The two early returns settle ASCII, the common case, before the switch.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start_whitespace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Step step = decode_step(text, i);
    if (!step.valid || !is_unicode_whitespace(step.scalar)) break;
    i += step.length;
  }
  return text.substr(i);
}

std::string_view trim_end_whitespace(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = utf8_char_boundary_floor(text, end - 1);
    const Step step = decode_step(text, start);
    // The length check catches stray continuation bytes. For a space followed by 0x80, the
    // boundary search lands on the space, whose length 1 does not reach `end` at 2, so nothing is
    // trimmed.
    if (!step.valid || start + step.length != end || !is_unicode_whitespace(step.scalar)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_whitespace(std::string_view text) { return trim_end_whitespace(trim_start_whitespace(text)); }

std::size_t whitespace_length_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const Step step = decode_step(text, at);
  return step.valid && is_unicode_whitespace(step.scalar) ? step.length : 0;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  // npos means that no piece is open. For "  a b", a piece opens at 2, closes at 3 and opens again
  // at 4; the line after the loop adds that last one, as no space follows it.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const Step step = decode_step(text, i);
    const bool space = step.valid && is_unicode_whitespace(step.scalar);
    if (space && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += step.length;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper_char(c);
  return out;
}

bool is_visible_ascii(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Line breaks, other control characters and bytes from 0x80 up are refused. Empty text passes.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // A plain char may be negative, which would make a negative index into the digit table.
    const auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string random_bytes(std::size_t byte_count) {
  std::string bytes(byte_count, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `filled`. Any other error ends the process, so callers never receive a partly
    // zero string.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) std::abort();  // the kernel's random source is always there
  }
  return bytes;
}

std::string random_hex(std::size_t byte_count) { return hex_lower(random_bytes(byte_count)); }

std::string html_escape_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Each input character is looked at once, so the "&" of an added reference is not escaped
      // again.
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case. Encoding goes byte by byte, so "é"
  // becomes %C3%A9.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, "A". Decoded bytes are not scanned again, so "%2541" yields
        // "%41", and a "%2B" stays a plus even under PlusSign::Space.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plus == PlusSign::Space) ? ' ' : c;
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a "\r" directly before a "\n" is dropped: "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace torvanel
