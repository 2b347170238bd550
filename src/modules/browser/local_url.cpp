/*
 * Checks whether a URL that points at this machine has anything listening, so that a dead address
 * can be explained before a browser is started. probe_local_url splits the URL, keeps only
 * loopback and similar hosts, resolves the name and tries each address in turn. Its result is the
 * complaint: no value means "no objection", which also covers remote hosts, other schemes and
 * names that do not resolve. No state is kept between calls.
 */
#include "modules/browser/local_url.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/text.hpp"

namespace torvanel::browser {

namespace {

// A decimal port 0..65535, with an optional leading "+".
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Read into a type wider than the port, so 70000 is parsed and then refused by the range test.
  // "80a" stops early and is refused by the end test.
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// One connection attempt; true when it was accepted within `wait`.
bool connects(const addrinfo& address, std::chrono::milliseconds wait) {
  // The socket is non-blocking so that connect returns at once and poll can limit the wait; a
  // blocking connect would follow the system's own, much longer limit.
  UniqueFd fd(::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  int ready = 0;
  do ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // A failed attempt also makes the socket writable, so poll alone proves nothing. SO_ERROR holds
  // the outcome: 0 when connected, ECONNREFUSED when nobody listens.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
  return error == 0;
}

// Lets unique_ptr free the whole address list on every return path of probe_local_url.
struct AddrinfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

std::optional<UrlHostPort> parse_url_host_port(std::string_view url) {
  url = trim_whitespace(url);
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(url.substr(0, sep));
  std::uint16_t port = 0;
  if (scheme == "http") port = 80;
  else if (scheme == "https") port = 443;
  else return std::nullopt;
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Everything up to the last "@" is user information and must go before the host is looked for,
  // since it may contain a colon itself.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  std::string_view host = authority;
  std::string_view port_text;
  // An IPv6 address has colons of its own, so the brackets mark its end: "[::1]:3000" gives "::1"
  // and 3000. The brackets are dropped because inet_pton and getaddrinfo do not take them.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port_text = authority.substr(close + 2);
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos && colon != 0) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  // A missing or unreadable port leaves the scheme's default in place and is not an error.
  if (auto given = port_number(port_text)) port = *given;
  return UrlHostPort{std::string(host), port};
}

bool is_local_host(std::string_view host) {
  const std::string h = ascii_lower(trim_whitespace(host));
  if (h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "0.0.0.0" || h.ends_with(".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<std::string> probe_local_url(std::string_view url, std::chrono::milliseconds wait) {
  const std::optional<UrlHostPort> target = parse_url_host_port(url);
  if (!target || !is_local_host(target->host)) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(target->port);
  // A failed lookup gives no verdict rather than a complaint.
  if (::getaddrinfo(target->host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  const std::unique_ptr<addrinfo, AddrinfoFree> list(found);
  for (const addrinfo* address = list.get(); address; address = address->ai_next)
    if (connects(*address, wait)) return std::nullopt;
  return fmt::format(
      "Nothing is listening on {}:{}, so `{}` cannot load. This is the address, not the browser: check that the dev "
      "server for this workspace is running and is serving that port (look at the `dev`/`serve` script in "
      "package.json, or a task that may still be starting), then retry. No browser engine was launched.",
      target->host, target->port, url);
}

}  // namespace torvanel::browser
