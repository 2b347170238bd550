#include "modules/control/control_request.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/journal/journal.hpp"

namespace torvanel::control {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The lines of the head at LF (a CR before it stays, and is trimmed away with the rest).
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    if (!f(text.substr(0, lf))) return;
    if (lf == std::string_view::npos) return;
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

std::string decode_component(std::string_view text) { return utf8_lossy(percent_decode(text, PlusSign::Space)); }

std::uint64_t announced_body_length(std::string_view head) {
  std::string text = utf8_lossy(head);
  std::uint64_t length = 0;
  for_each_line(text, [&](std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    if (!ascii_iequals(trim_whitespace(line.substr(0, colon)), "content-length")) return true;
    auto value = harness::parse_query_u64(line.substr(colon + 1));
    if (!value) return true;
    length = *value;
    return false;
  });
  return length;
}

std::vector<std::string> path_segments(std::string_view raw_path) {
  while (!raw_path.empty() && raw_path.front() == '/') raw_path.remove_prefix(1);
  while (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
  std::vector<std::string> out;
  for (;;) {
    std::size_t slash = raw_path.find('/');
    out.push_back(decode_component(raw_path.substr(0, slash)));
    if (slash == std::string_view::npos) return out;
    raw_path.remove_prefix(slash + 1);
  }
}

std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    out.emplace_back(decode_component(piece.substr(0, eq)), decode_component(value));
  }
  return out;
}

ControlRequest parse_control_request(std::string_view head, std::string body) {
  ControlRequest request{.path = "/", .segments = {""}, .body = std::move(body)};
  std::string text = utf8_lossy(head);
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (first) {
      first = false;
      auto parts = words(line);
      if (!parts.empty()) request.method = std::string(parts[0]);
      std::string_view target = parts.size() > 1 ? parts[1] : std::string_view("/");
      std::size_t question = target.find('?');
      std::string_view raw_path = target.substr(0, question);
      request.path = decode_component(raw_path);
      request.segments = path_segments(raw_path);
      if (question != std::string_view::npos) request.query = parse_query_pairs(target.substr(question + 1));
      return true;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    request.headers.emplace_back(std::string(trim_whitespace(line.substr(0, colon))),
                                 std::string(trim_whitespace(line.substr(colon + 1))));
    return true;
  });
  return request;
}

std::optional<std::string> find_query_param(const std::vector<std::pair<std::string, std::string>>& query,
                                            std::string_view key) {
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return std::nullopt;
}

std::optional<std::string> find_header(const ControlRequest& request, std::string_view name) {
  for (const auto& [k, v] : request.headers)
    if (ascii_iequals(k, name)) return v;
  return std::nullopt;
}

Result<json> parse_json_body(std::string_view body) {
  if (body.empty()) return json(nullptr);
  auto parsed = parse_json(body);
  if (!parsed) return fail(fmt::format("Invalid JSON body: {}", parsed.error()));
  return parsed;
}

bool is_status_page(const ControlRequest& request) {
  if (request.method != "GET" || request.segments.size() != 1) return false;
  const std::string& s = request.segments.front();
  return s.empty() || s == "app" || s == "index.html";
}

std::optional<std::string> presented_token(const ControlRequest& request) {
  auto value = find_header(request, "authorization");
  if (!value || value->size() < 7 || !value->starts_with("Bearer ")) return std::nullopt;
  return std::string(trim_whitespace(std::string_view(*value).substr(7)));
}

bool token_matches(std::string_view presented, std::string_view current) {
  if (presented.size() != current.size() || current.empty()) return false;
  return CRYPTO_memcmp(presented.data(), current.data(), current.size()) == 0;
}

}  // namespace torvanel::control
