/*
 * Takes an HTTP request apart in steps: first line, target, raw query pieces, decoded values.
 * Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its value. The raw
 * pieces are views into the target, which must outlive them.
 */
#include "modules/oauth/callback_request.hpp"

#include "core/text.hpp"

namespace torvanel::oauth {

std::optional<std::string> request_target(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto words = split_whitespace(line);
  if (words.empty()) return std::nullopt;
  return words.size() < 2 ? std::string("/") : std::string(words[1]);
}

bool is_callback_target(std::string_view target) { return target.starts_with("/callback"); }

// Percent-decoding goes first because one character can span several escapes, as in "%C3%A9".
std::string decode_query_text(std::string_view text) { return utf8_lossy(percent_decode(text, PlusSign::Space)); }

std::vector<std::pair<std::string_view, std::string_view>> query_pieces(std::string_view target) {
  std::vector<std::pair<std::string_view, std::string_view>> pieces;
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return pieces;
  std::string_view query = target.substr(mark + 1);
  // With "<=", an empty query or a trailing "&" still yields a last, empty piece; pos then passes
  // the size and ends the loop.
  for (std::size_t pos = 0; pos <= query.size();) {
    auto amp = query.find('&', pos);
    std::size_t end = amp == std::string_view::npos ? query.size() : amp;
    std::string_view piece = query.substr(pos, end - pos);
    pos = end + 1;
    auto eq = piece.find('=');
    pieces.emplace_back(piece.substr(0, eq), eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
  }
  return pieces;
}

CallbackValues read_callback_query(std::string_view target) {
  CallbackValues values;
  for (auto [raw_name, raw_value] : query_pieces(target)) {
    std::string name = decode_query_text(raw_name);
    std::string value = decode_query_text(raw_value);
    // Thus "state=a&state=" keeps "a".
    if (value.empty()) continue;
    if (name == "code") values.code = std::move(value);
    else if (name == "state") values.state = std::move(value);
    else if (name == "error") values.error = std::move(value);
  }
  return values;
}

}  // namespace torvanel::oauth
