/*
 * Cleans a session id into a file stem byte by byte, then has distinct_stem add a hash if the
 * result differs from the id.
 */
#include "modules/harness/journal/file_stem.hpp"

#include "core/sha256.hpp"

namespace torvanel::harness {

namespace {
constexpr std::size_t kStemCharacters = 96;

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

std::string distinct_stem(std::string stem, std::string_view id) {
  if (stem == id) return stem;
  stem += '-';
  stem += sha256_hex(id).substr(0, 8);
  return stem;
}

std::string sanitize_session_file_stem(std::string_view session_id) {
  std::string stem;
  if (session_id.empty()) {
    stem = "session";
  } else {
    for (unsigned char c : session_id) {
      // An id of 97 letters is cut to 96, so it gains "-" and 8 digits, 105 characters in all; one
      // of exactly 96 stays whole.
      if (stem.size() == kStemCharacters) break;
      if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
      stem += (c < 0x80 && (is_ascii_alnum(c) || c == '-')) ? static_cast<char>(c) : '_';
    }
  }
  return distinct_stem(std::move(stem), session_id);
}

}  // namespace torvanel::harness
