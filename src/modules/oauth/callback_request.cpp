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
