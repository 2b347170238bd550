#include "modules/mcp/http/private_url.hpp"

#include "core/text.hpp"
#include "modules/net/url.hpp"

namespace torvanel::mcp {

bool is_private_network_url(std::string_view url) {
  auto parsed = net::parse_url(trim_whitespace(url));
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
  switch (parsed->host_kind) {
    case net::HostKind::Domain: {
      std::string host = ascii_lower(parsed->host_text());
      return host == "localhost" || host.ends_with(".localhost");
    }
    case net::HostKind::Ipv4: {
      auto ip = parsed->ip_literal();
      if (!ip || !ip->is_v4()) return false;
      auto b = ip->to_v4().to_bytes();
      return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
    }
    case net::HostKind::Ipv6: {
      auto ip = parsed->ip_literal();
      if (!ip || !ip->is_v6()) return false;
      auto v6 = ip->to_v6();
      return v6.is_loopback() || (v6.to_bytes()[0] & 0xFE) == 0xFC;
    }
    case net::HostKind::None: return false;
  }
  return false;
}

}  // namespace torvanel::mcp
