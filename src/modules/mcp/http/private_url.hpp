#pragma once
#include <string_view>

namespace torvanel::mcp {

// True when the URL (surrounding white space removed) is an http(s) URL whose host is
// "localhost" or a name under ".localhost" (any letter case), or an IP literal in 10.0.0.0/8,
// 127.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, ::1 or fc00::/7. Such a URL may reach loopback
// and private addresses without an explicit opt-in. Host names are not resolved; link-local,
// 0.0.0.0 and IPv4-mapped addresses do not count; a URL that does not parse is false.
bool is_private_network_url(std::string_view url);

}  // namespace torvanel::mcp
