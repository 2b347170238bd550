/*
 * Turns URL text into a normalised ParsedUrl and back, and resolves references against a base URL.
 * Parsing cleans the text and splits off the scheme; schemes that carry a host then go through
 * authority, host, port, path, query and fragment handling, while others keep their remainder
 * untouched as the path. Hosts are reduced to one spelling, so an address in hex, octal or short
 * form comes out as ordinary dotted text and is recognised as an IP literal. Reference resolution
 * assembles an absolute string and parses it again, so both routes obey the same rules.
 */
#include "modules/net/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <idn2.h>

#include "core/text.hpp"

namespace torvanel::net {

namespace {

// Decides which of the two parsing routes a scheme takes, and in href() which of the two ways it
// is written back. Expects lower case, which parse_url ensures.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading and trailing C0 controls and spaces go, and every tab and line break inside.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

enum class EncodeSet { Path, Query, Fragment, Userinfo };

// '%' is in none of the sets, so escapes already present stay as they are and text can be encoded
// again without doubling them: "%20" remains "%20". Controls, spaces and bytes above 0x7E are
// encoded in every set.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x21 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::Fragment: return c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}' || c == '/' ||
             c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

// Works byte by byte, so a UTF-8 character becomes several escapes: "é" (C3 A9) gives "%C3%A9".
std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) out += fmt::format("%{:02X}", c);
    else out += ch;
  }
  return out;
}

// ---- IPv4 -------------------------------------------------------------------------------------

// One part of an IPv4 host: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero. A lone "0" never gets here with its digit removed, since both
  // prefixes need at least two characters.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    // A digit outside the radix refuses the part: "010" is 8, but "08" is no number.
    if (radix == 16 && is_hex_digit(c)) d = hex_digit_value(c);
    else if (is_digit(c) && c - '0' < radix) d = c - '0';
    else return std::nullopt;
    value = value * radix + d;
    // Capping after each digit keeps the next multiplication within 64 bits however long the part
    // is. The cap is above 2^32, so parse_ipv4 still refuses the result.
    if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // far past any valid address
  }
  return value;
}

// Returns at least one part, even for an empty host, so callers may use back() unchecked. The
// parts are views into `host` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Tells whether a host must be read as IPv4, by its last part alone and ignoring one trailing dot.
// A host chosen here never falls back to a domain name: "example.09" is sent to parse_ipv4 and
// refused there.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), is_hex_digit);
  return false;
}

Result<std::uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  // The last number fills all the bytes the earlier ones leave. In "127.1" there are two numbers,
  // so the limit is 1 << 24 and the last may be up to 16777215; with four numbers it is 256, with
  // one it is 1 << 32.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t value = numbers.back();
  // Earlier numbers take the top bytes in order: for "127.1" the value is 1 + (127 << 24), which
  // is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(value);
}

std::string serialize_ipv4(std::uint32_t v) {
  return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// ---- IPv6 -------------------------------------------------------------------------------------

// Eight hexadecimal pieces, the first longest run of two or more zero pieces written "::".
std::string serialize_ipv6(const std::array<std::uint8_t, 16>& b) {
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (b[2 * i] << 8) | b[2 * i + 1];
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs.
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    // The piece before the run has already written its colon, so one more completes "::"; at the
    // very start both are needed. The index then moves to the run's last piece and the loop steps
    // past it. For 2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5, giving "[2001:db8::1]".
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Hosts ------------------------------------------------------------------------------------

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x1F || c == 0x7F) return true;
  switch (c) {
    case ' ':
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

struct ParsedHost {
  HostKind kind;
  std::string text;
};

// Sorts a host into IPv6, IPv4 or domain and returns its normalised text. IPv6 text keeps its
// brackets, so it can be put back into a URL directly; host_text() removes them.
Result<ParsedHost> parse_host(std::string_view input) {
  if (input.empty()) return fail("empty host");
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
    std::string inner(input.substr(1, input.size() - 2));
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return fail("invalid IPv6 address");
    return ParsedHost{HostKind::Ipv6, serialize_ipv6(bytes)};
  }
  std::string decoded = percent_decode(input, PlusSign::Literal);
  std::string ascii;
  bool non_ascii =
      std::any_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (non_ascii) {
    if (!is_valid_utf8(decoded)) return fail("invalid international domain name");
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(decoded.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return fail(fmt::format("invalid international domain name: {}", idn2_strerror(rc)));
    ascii = out;
    idn2_free(out);
    ascii = ascii_lower(ascii);
  } else {
    ascii = ascii_lower(decoded);
  }
  if (ascii.empty()) return fail("empty host");
  // Checked on the final ASCII form, so separators that came from escapes or from the
  // international conversion are caught as well.
  for (char c : ascii)
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return fail("invalid domain character");
  if (ends_in_a_number(ascii)) {
    auto v4 = TRY(parse_ipv4(ascii));
    return ParsedHost{HostKind::Ipv4, serialize_ipv4(v4)};
  }
  return ParsedHost{HostKind::Domain, ascii};
}

// ---- Paths ------------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
// The escaped spellings count too, so "%2E%2e" climbs a level just like "..".
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// Resolves dot segments while collecting the rest in encoded form. "/a/b/../c" collects a and b,
// drops b, then adds c, giving "/a/c". The result starts with a slash, even for empty input.
std::string normalize_path(std::string_view raw) {
  std::vector<std::string> segments;
  std::string segment;
  bool trailing_slash_needed = false;
  // Ends one segment. Only the final flush can leave the slash flag set, so "/a/b/.." becomes
  // "/a/" while "/a/../b" becomes "/b".
  auto flush = [&](bool last) {
    trailing_slash_needed = false;
    if (is_double_dot(segment)) {
      // Climbing above the root is ignored: "/../x" gives "/x".
      if (!segments.empty()) segments.pop_back();
      if (last) trailing_slash_needed = true;
    } else if (is_single_dot(segment)) {
      if (last) trailing_slash_needed = true;
    } else {
      segments.push_back(percent_encode(segment, EncodeSet::Path));
    }
    segment.clear();
  };
  // `raw` begins after the authority; a leading slash opens the first segment.
  std::string_view rest = raw;
  if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  for (char c : rest) {
    if (c == '/' || c == '\\') flush(false);
    else segment += c;
  }
  flush(true);
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  if (trailing_slash_needed || out.empty()) out += '/';
  return out;
}

Result<ParsedUrl> parse_special(ParsedUrl url, std::string_view rest) {
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view after = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

  // The last '@' separates the credentials from the host, and the first ':' separates name from
  // password. In "u@v:p:q@host" the name becomes "u%40v", the password "p%3Aq", and the host is
  // "host".
  auto at = authority.rfind('@');
  std::string_view hostport = authority;
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
  }

  std::string_view host_part = hostport;
  std::optional<std::string_view> port_part;
  // Bracketed hosts go first because an IPv6 address contains colons itself; only a colon right
  // after the bracket starts a port.
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host_part = hostport.substr(0, close + 1);
    std::string_view tail = hostport.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return fail("invalid IPv6 address");
      port_part = tail.substr(1);
    }
  } else if (auto colon = hostport.find(':'); colon != std::string_view::npos) {
    host_part = hostport.substr(0, colon);
    port_part = hostport.substr(colon + 1);
  }

  if (host_part.empty()) return fail("empty host");
  auto host = TRY(parse_host(host_part));
  url.host_kind = host.kind;
  url.host = std::move(host.text);

  if (port_part && !port_part->empty()) {
    std::uint64_t port = 0;
    for (char c : *port_part) {
      if (!is_digit(c)) return fail("invalid port number");
      port = port * 10 + static_cast<unsigned>(c - '0');
      // Tested after each digit, so a long run of digits is refused before the number can
      // overflow.
      if (port > 65535) return fail("invalid port number");
    }
    if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  }

  std::size_t q = after.find('?');
  std::size_t h = after.find('#');
  // A '?' after the '#' belongs to the fragment. In "/p#a?b" the query is absent and the fragment
  // is "a?b".
  if (h != std::string_view::npos && q != std::string_view::npos && q > h) q = std::string_view::npos;
  // npos is the largest value, so the minimum is whichever mark comes first, or the whole text
  // when neither is there.
  std::string_view path = after.substr(0, std::min(q, h));
  url.path = normalize_path(path);
  if (q != std::string_view::npos)
    url.query = percent_encode(after.substr(q + 1, h == std::string_view::npos ? std::string_view::npos : h - q - 1),
                               EncodeSet::Query);
  if (h != std::string_view::npos) url.fragment = percent_encode(after.substr(h + 1), EncodeSet::Fragment);
  return url;
}

// Gives the index of the colon that ends the scheme. Dots and digits are legal in a scheme, so
// "localhost:8080" is taken as scheme "localhost" with the rest "8080", not as host and port.
std::optional<std::size_t> scheme_end(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The host without IPv6 brackets, the form that address parsing takes.
std::string ParsedUrl::host_text() const {
  if (host_kind == HostKind::Ipv6 && host.size() >= 2) return host.substr(1, host.size() - 2);
  return host;
}

std::optional<boost::asio::ip::address> ParsedUrl::ip_literal() const {
  if (host_kind != HostKind::Ipv4 && host_kind != HostKind::Ipv6) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host_text(), ec);
  if (ec) return std::nullopt;
  return address;
}

// Yields 0 for a scheme without a known default port.
std::uint16_t ParsedUrl::port_or_default() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

// Leaves the fragment out, since that part of a URL is not sent to a server; href() adds it.
std::string ParsedUrl::request_url() const {
  std::string out = scheme + "://";
  if (has_credentials()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += fmt::format(":{}", *port);
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string ParsedUrl::href() const {
  // A URL of another scheme keeps everything after its colon in the path, as it was written.
  std::string out = is_special(scheme) ? request_url() : scheme + ":" + path;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<ParsedUrl> parse_url(std::string_view text) {
  std::string input = clean_input(text);
  auto colon = scheme_end(input);
  if (!colon) return fail("relative URL without a base");
  ParsedUrl url;
  url.scheme = ascii_lower(std::string_view(input).substr(0, *colon));
  std::string_view rest = std::string_view(input).substr(*colon + 1);
  if (is_special(url.scheme)) return parse_special(std::move(url), rest);
  // Other schemes carry no host that a request could go to.
  url.path = std::string(rest);
  return url;
}

// Tries the forms of a reference from most to least complete. Each result is parsed afresh, which
// also resolves dot segments. The base's credentials and fragment are not carried over.
Result<ParsedUrl> resolve_url(const ParsedUrl& base, std::string_view reference) {
  std::string ref = clean_input(reference);
  if (scheme_end(ref)) return parse_url(ref);
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  // Must precede the single-slash case: "//other/x" names a new host and takes only the scheme
  // from the base. Backslashes count here as they do in parse_special.
  if (ref.size() >= 2 && is_slash(ref[0]) && is_slash(ref[1])) return parse_url(base.scheme + ":" + ref);
  std::string origin = base.scheme + "://" + base.host + (base.port ? fmt::format(":{}", *base.port) : "");
  std::string query = base.query ? "?" + *base.query : "";
  if (ref.empty()) return parse_url(origin + base.path + query);
  if (is_slash(ref[0])) return parse_url(origin + ref);
  if (ref[0] == '?') return parse_url(origin + base.path + ref);
  if (ref[0] == '#') return parse_url(origin + base.path + query + ref);
  // Everything up to and including the last slash is kept: base path "/v1/chat" with "models"
  // gives "/v1/models". Without a slash rfind returns npos, and adding 1 wraps to 0, leaving an
  // empty directory.
  std::string directory = base.path.substr(0, base.path.rfind('/') + 1);
  return parse_url(origin + directory + ref);
}

}  // namespace torvanel::net
