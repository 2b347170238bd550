#pragma once
// One control request as the server reads it: the head's own rules (the body length from the
// first valid content-length line, "+12" included), the request line, headers, path segments
// and query pairs. Beast's parser refuses some of what these rules accept, so the head is
// read here and only answers go through Beast.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::control {

// A head without its blank line after this many bytes is dropped unanswered.
inline constexpr std::size_t kMaxHeadBytes = 65536;
// A body announced above this is dropped unanswered.
inline constexpr std::uint64_t kMaxBodyBytes = 4194304;

struct ControlRequest {
  std::string method;  // as sent; empty when the request line has no words
  std::string path;    // the target before "?", decoded; "/" without a target
  // The raw path with its leading and trailing "/" removed, split at "/", each piece decoded
  // on its own ("a%2Fb" stays one segment "a/b"); "/" gives one empty segment.
  std::vector<std::string> segments;
  std::vector<std::pair<std::string, std::string>> headers;  // trimmed, names as sent
  std::vector<std::pair<std::string, std::string>> query;    // decoded
  std::string body;
};

// "%XY" becomes that byte, "+" a space, anything else stays; the result read as UTF-8 with
// invalid sequences replaced.
std::string decode_component(std::string_view text);

// The body length a head announces: the first line whose name is "content-length" (ASCII case
// ignored) and whose trimmed value is an unsigned decimal number ("+" allowed); 0 without one.
std::uint64_t announced_body_length(std::string_view head);

// The request in `head` (up to and including its blank line) with the body bytes received.
ControlRequest parse_control_request(std::string_view head, std::string body);

std::vector<std::string> path_segments(std::string_view raw_path);
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query);

// The value of the first pair whose key is exactly `key`.
std::optional<std::string> find_query_param(const std::vector<std::pair<std::string, std::string>>& query,
                                            std::string_view key);
// The value of the first header named `name`, ASCII case ignored.
std::optional<std::string> find_header(const ControlRequest& request, std::string_view name);

// An empty body is null; otherwise one JSON document, or "Invalid JSON body: <error>".
Result<json> parse_json_body(std::string_view body);

// GET of "/", "//", "/app", "/app/", "/index.html" ...: one segment that is "", "app" or
// "index.html".
bool is_status_page(const ControlRequest& request);

// The token of an "Authorization: Bearer <token>" header (exact scheme case, one space, the
// rest trimmed). A token in the query string is never taken.
std::optional<std::string> presented_token(const ControlRequest& request);
// Same length, then the same bytes, compared in constant time.
bool token_matches(std::string_view presented, std::string_view current);

}  // namespace torvanel::control
