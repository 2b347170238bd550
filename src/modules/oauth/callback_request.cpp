#include "modules/oauth/callback_request.hpp"

#include <vector>

#include "core/text.hpp"

namespace torvanel::oauth {

namespace {

// The scalar value starting at `i` of valid UTF-8, and its length in bytes.
char32_t scalar_at(std::string_view s, std::size_t i, std::size_t& length) {
  auto b = static_cast<unsigned char>(s[i]);
  length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + length > s.size()) {
    length = 1;
    return b;
  }
  if (length == 1) return b;
  char32_t c = b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Words separated by Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    bool space = is_unicode_whitespace(scalar_at(text, i, length));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace

std::optional<std::string> request_target(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto words = split_whitespace(line);
  if (words.empty()) return std::nullopt;
  return words.size() < 2 ? std::string("/") : std::string(words[1]);
}

bool is_callback_target(std::string_view target) { return target.starts_with("/callback"); }

std::string decode_query_text(std::string_view text) { return utf8_lossy(percent_decode(text, PlusSign::Space)); }

CallbackValues read_callback_query(std::string_view target) {
  CallbackValues values;
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return values;
  std::string_view query = target.substr(mark + 1);
  for (std::size_t pos = 0; pos <= query.size();) {
    auto amp = query.find('&', pos);
    std::size_t end = amp == std::string_view::npos ? query.size() : amp;
    std::string_view piece = query.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string name = decode_query_text(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decode_query_text(piece.substr(eq + 1));
    if (value.empty()) continue;
    if (name == "code") values.code = std::move(value);
    else if (name == "state") values.state = std::move(value);
    else if (name == "error") values.error = std::move(value);
  }
  return values;
}

}  // namespace torvanel::oauth
