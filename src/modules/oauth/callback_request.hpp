#pragma once
// Reading the one request a browser sends to the sign-in loopback: the request target of its
// first line, whether it is the callback, and the values code, state and error of its query.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvanel::oauth {

struct CallbackValues {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// The target (second word) of the request's first line; "/" when the line has one word only;
// nullopt when it has none. `request` is valid UTF-8.
std::optional<std::string> request_target(std::string_view request);

// "/callback", "/callback?..." and any longer path that begins with "/callback".
bool is_callback_target(std::string_view target);

// The raw (name, value) pieces of the query after the target's first "?": split at every "&",
// each piece at its first "=" (a piece without one is a name with an empty value); nothing is
// decoded, empty pieces included. No "?" gives no pieces.
std::vector<std::pair<std::string_view, std::string_view>> query_pieces(std::string_view target);

// The query after the target's first "?": pieces split at "&" (empty ones skipped), each at
// its first "="; names and values percent-decoded; a non-empty value of code, state or error
// replaces an earlier one.
CallbackValues read_callback_query(std::string_view target);

// A name or value of the query: percent-decoded with "+" a space (as browsers send form
// values), the bytes then read as UTF-8, lossily.
std::string decode_query_text(std::string_view text);

}  // namespace torvanel::oauth
