#pragma once
// URLs as a browser reads them (the WHATWG URL rules) for the schemes that outbound requests
// care about: host names come out lower-cased and IDNA-encoded, numeric IPv4 forms
// ("2130706433", "0x7f.1") come out dotted-decimal, IPv6 hosts compressed in brackets, and
// paths with dot segments resolved. Other schemes are parsed only as far as their scheme.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "core/result.hpp"

namespace torvanel::net {

enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6 };

struct ParsedUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::None;
  std::string host;                     // serialised: IPv6 in brackets
  std::optional<std::uint16_t> port;    // absent when missing or the scheme's default
  std::string path;                     // for http(s) always begins with "/"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool has_credentials() const { return !username.empty() || !password.empty(); }
  bool has_host() const { return host_kind != HostKind::None && !host.empty(); }
  // The host without IPv6 brackets.
  std::string host_text() const;
  // The address of an IP-literal host.
  std::optional<boost::asio::ip::address> ip_literal() const;
  // The port, or the scheme's default (80 for http, 443 for https).
  std::uint16_t port_or_default() const;
  // The whole URL, fragment included.
  std::string href() const;
  // The URL as sent on the wire: no fragment.
  std::string request_url() const;
};

// Parses an absolute URL. Errors are the parser's description of the fault ("relative URL
// without a base", "invalid port number", ...).
Result<ParsedUrl> parse_url(std::string_view text);

// Resolves `reference` (a Location header, say) against `base`.
Result<ParsedUrl> resolve_url(const ParsedUrl& base, std::string_view reference);

// The scheme's default port, or nullopt for schemes without one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace torvanel::net
