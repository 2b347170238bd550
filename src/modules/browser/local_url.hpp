#pragma once
// Before a page on this machine is shown, one quick look that something serves it: a URL
// whose host is a loopback name or address gets a TCP connection attempt to each address it
// resolves to (400 ms each), and an answer that says plainly when nothing listens there, so
// the user is told about the missing dev server rather than shown a blank page. Remote
// addresses are never probed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvanel::browser {

inline constexpr std::chrono::milliseconds kLocalProbeWait{400};

// The host (without brackets, as written) and port of an http(s) URL, the scheme's default
// port when none or an invalid one is given; none for other schemes or an empty authority.
struct UrlHostPort {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<UrlHostPort> parse_url_host_port(std::string_view url);

// localhost, *.localhost, 0.0.0.0, 127.x.x.x and ::1 (ASCII case and outer white space ignored).
bool is_local_host(std::string_view host);

// Nothing when the URL is not local or something accepted a connection; otherwise the
// "Nothing is listening on <host>:<port>, so `<url>` cannot load. ..." text.
std::optional<std::string> probe_local_url(std::string_view url, std::chrono::milliseconds wait = kLocalProbeWait);

}  // namespace torvanel::browser
