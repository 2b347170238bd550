#pragma once
// Text helpers shared by every module: UTF-8 checks, counting and slicing by Unicode scalar
// value, lossy decoding of arbitrary bytes, Unicode White_Space trimming, ASCII case,
// hexadecimal digits and percent-decoding.
//
// "Character" below always means a Unicode scalar value (a code point that is not a
// surrogate); counts and indexes that speak of characters are in scalar values, never bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// ---- UTF-8 ----------------------------------------------------------------------------------

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF, no truncated sequence).
bool is_valid_utf8(std::string_view bytes);

// The number of characters in valid UTF-8. On invalid input it counts the bytes that are not
// continuation bytes, which is never more than the input's length.
std::size_t utf8_scalar_count(std::string_view text);

// The characters of `text`, each maximal subpart of an ill-formed sequence as one U+FFFD.
std::u32string utf8_scalars(std::string_view text);

// The byte index of the character boundary at or before `byte_index`; an index at or past the
// end gives text.size().
std::size_t utf8_char_boundary_floor(std::string_view text, std::size_t byte_index);

// At most `count` characters of `text` starting with character number `start_scalar`
// (0-based). A start past the end gives an empty view; a count past the end stops there.
std::string_view utf8_substr(std::string_view text, std::size_t start_scalar,
                             std::size_t count = std::string_view::npos);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
// multi-byte sequence.
std::string_view utf8_truncate_bytes(std::string_view text, std::size_t max_bytes);

// `bytes` as valid UTF-8: each maximal subpart of an ill-formed sequence becomes one U+FFFD
// (the Unicode and WHATWG practice), e.g. "\xF0\x9F\x98a" -> "\uFFFDa", "\xC0\x80" -> two
// U+FFFD, the encoded surrogate "\xED\xA0\x80" -> three U+FFFD. Valid input is returned as is.
std::string utf8_lossy(std::string_view bytes);

// Little-endian UTF-16 bytes as UTF-8. Unpaired surrogates, and an odd byte at the end, become
// U+FFFD. A byte-order mark is not removed: it decodes to U+FEFF like any other character.
std::string utf16le_lossy(std::string_view bytes);

// The captured output of a child process as text, whichever of UTF-8 and UTF-16LE it wrote
// (Windows tools often answer in UTF-16): output starting with the mark FF FE is UTF-16LE
// after it (an odd last byte dropped); output of one byte or none, of odd length or shorter
// than 4 bytes is UTF-8; otherwise it is UTF-16LE when at least half of its 16-bit units have
// a zero high byte, UTF-8 otherwise. Decoding is lossy and never fails.
std::string decode_process_output(std::string_view bytes);

// `text` in double quotes for error messages, escaped the way a debug print shows it: "\\",
// "\"", "\0", "\t", "\r" and "\n" with a backslash, other control characters as "\u{hex}",
// and bytes that are not valid UTF-8 as "\xHH".
std::string quote_debug(std::string_view text);

// ---- White_Space ----------------------------------------------------------------------------

// The Unicode White_Space property: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. U+200B and U+FEFF are not in it.
bool is_unicode_whitespace(char32_t c);

// Remove leading and/or trailing White_Space characters. Bytes that are not valid UTF-8 are
// not white space, so trimming stops at them.
std::string_view trim_whitespace(std::string_view text);
std::string_view trim_start_whitespace(std::string_view text);
std::string_view trim_end_whitespace(std::string_view text);

// The byte length of the White_Space character that starts at byte `at`; 0 when the text has
// none there (another character, an invalid byte, or `at` at or past the end).
std::size_t whitespace_length_at(std::string_view text, std::size_t at);

// The pieces of `text` between runs of White_Space characters, empty pieces dropped ("  a\u00A0 b"
// -> "a", "b"). Bytes that are not valid UTF-8 are not white space: they stay inside a piece.
std::vector<std::string_view> split_whitespace(std::string_view text);

// ---- Case -----------------------------------------------------------------------------------

// Only A-Z and a-z change; every other byte, multi-byte sequences included, is kept.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
char ascii_lower(char c);
bool ascii_iequals(std::string_view a, std::string_view b);
// True when every byte is visible ASCII (space to tilde) or a tab: a header value safe to pass on.
bool is_visible_ascii(std::string_view text);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

// Full Unicode lower-casing needs ICU: `unicode_lower` is in core/unicode_case.hpp.

// ---- Hexadecimal and percent-decoding ---------------------------------------------------------

// 0-9, a-f and A-F.
bool is_hex_digit(char c);

// The value of a hexadecimal digit (0-15), or -1 for any other character.
int hex_digit_value(char c);

// Every byte as two lower-case hexadecimal digits: "\x01\xAB" -> "01ab".
std::string hex_lower(std::string_view bytes);

// `byte_count` bytes from the kernel's secure random source (getrandom).
std::string random_bytes(std::size_t byte_count);
// random_bytes as hex_lower digits: tokens and nonces.
std::string random_hex(std::size_t byte_count);

// What "+" stands for in percent-encoded text: itself (URLs), or a space (form-encoded query
// strings, as browsers send them).
enum class PlusSign { Literal, Space };

// "%" with two hexadecimal digits becomes that byte, "+" what `plus` says, anything else stays
// (a "%" without two digits after it included). The result is bytes: it need not be UTF-8.
std::string percent_decode(std::string_view text, PlusSign plus);

// Every byte except the unreserved ones (ASCII letters and digits, "-", ".", "_", "~") as "%"
// and two upper-case hexadecimal digits: a space is "%20", never "+".
std::string percent_encode(std::string_view text);
// `text` as an HTML attribute value between quotes: & " ' < > as character references.
std::string html_escape_attribute(std::string_view text);

// ---- Lines ----------------------------------------------------------------------------------

// The lines of `text`, split at "\n" with one "\r" before it removed. A final line ending does
// not start another (empty) line; an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace torvanel
