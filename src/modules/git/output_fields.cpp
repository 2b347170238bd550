/*
 * Reads the small pieces of git's output: white space, numbers and text. The number readers share
 * a strict digit check and answer 0 instead of failing, so a caller cannot tell a malformed number
 * from a real zero. The trimming and splitting functions return views into the caller's text,
 * which must outlive them.
 */
#include "modules/git/output_fields.hpp"

#include <charconv>

#include "core/text.hpp"

namespace torvanel::git {

namespace {

bool all_digits(std::string_view text) {
  // Without this an empty text, or a lone sign, would pass as a number.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_ascii_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    // Trailing white space ends the inner loops with an empty piece, which is dropped here.
    if (i > start) pieces.push_back(text.substr(start, i - start));
  }
  return pieces;
}

std::uint32_t read_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars would accept the leading digits of "12a" and stop; this check makes such text 0.
  if (!all_digits(text)) return 0;
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow also gives 0: 4294967295 is read as it is, 4294967296 is not.
  return ec == std::errc() && ptr == text.data() + text.size() ? value : 0;
}

std::int64_t read_signed(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    // A plus sign is dropped for good because from_chars does not accept one; a minus is put back
    // below.
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return 0;
  // Parsed with its sign so that the most negative value fits.
  std::string signed_text = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  return ec == std::errc() && ptr == signed_text.data() + signed_text.size() ? value : 0;
}

std::string decode_field(std::string_view bytes) {
  // One byte of 0x80 or above sends the whole field through the lossy decoder.
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return utf8_lossy(bytes);
  return std::string(bytes);
}

}  // namespace torvanel::git
