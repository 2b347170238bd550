#pragma once
// The checks every outbound request passes before anything is sent: URL vetting, address
// classes, host resolution with the private-network verdict, and the per-hop redirect policy.
//
// Tests may not leave loopback, so name resolution, address classification and the own cloud
// domain can be replaced for the life of a ScopedNetworkSeams. Nothing else can change them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "core/result.hpp"
#include "modules/net/url.hpp"

namespace torvanel::net {

using IpAddress = boost::asio::ip::address;

enum class IpClass : std::uint8_t { Public, Private, Loopback, Blocked };

std::string_view ip_class_name(IpClass c);

// The fixed class table (IPv4-mapped IPv6 addresses are classified as the IPv4 they carry).
IpClass classify_ip(const IpAddress& address);

// "metadata" and the Google Cloud and Azure instance-metadata host names, ASCII case ignored.
bool is_metadata_host(std::string_view host);
// The product's own cloud domain or any name under it; never true while the domain is unset.
bool is_own_cloud_host(std::string_view host);

// Parses and vets a URL: http or https only, no user name or password, a host, no metadata
// host. Errors: "invalid url: {}", "scheme not allowed: {}", "userinfo in url is not allowed",
// "missing host", "host not allowed: {}".
Result<ParsedUrl> validate_outbound_url(std::string_view text);

// True when the URL's host is "localhost", a name under ".localhost" (ASCII case ignored), or
// an IP literal in a loopback range: the one kind of host that plain http may reach unseen by
// the network. Judged from the text alone (no resolution, no seams).
bool is_loopback_host(const ParsedUrl& url);

// ---- seams ------------------------------------------------------------------------------------

using Resolver = std::function<Result<std::vector<IpAddress>>(const std::string& host)>;
using Classifier = std::function<IpClass(const IpAddress&)>;

struct NetworkSeams {
  Resolver resolver;                        // empty: the system resolver
  Classifier classifier;                    // empty: classify_ip
  std::optional<std::string> cloud_domain;  // unset: the build's own cloud domain
};

// Installs `seams` for its lifetime, restoring what was there before.
class ScopedNetworkSeams {
 public:
  explicit ScopedNetworkSeams(NetworkSeams seams);
  ~ScopedNetworkSeams();
  ScopedNetworkSeams(const ScopedNetworkSeams&) = delete;
  ScopedNetworkSeams& operator=(const ScopedNetworkSeams&) = delete;

 private:
  NetworkSeams previous_;
};

// ---- resolution -------------------------------------------------------------------------------

// The addresses of `host` (an IP literal is its own answer), in the resolver's order.
// Errors: "dns: {}" with the system's text, "dns: no addresses".
Result<std::vector<IpAddress>> lookup_host(const std::string& host);

// The class of `address` as the checks see it (the seam, else the table).
IpClass address_class(const IpAddress& address);

// Folds the classes of a host's addresses: the first non-Public class sets the verdict, any
// Blocked address makes it Blocked.
IpClass fold_verdict(const std::vector<IpAddress>& addresses);

// Resolves and vets `host` for the guarded send. Errors: the lookup_host texts, "host not
// allowed: {}", "host {} resolves to a private/loopback address; this endpoint requires
// explicit opt-in". The addresses come back IPv4 first, resolver order within each family.
Result<std::vector<IpAddress>> resolve_allowed_addrs(const std::string& host, bool allow_private_network);

// True when a connection to `address` is allowed for a caller with this opt-in (the
// connect-time check that backs the pinned addresses).
bool connection_allowed(const IpAddress& address, bool allow_private_network);

// ---- redirects --------------------------------------------------------------------------------

enum class RedirectAction : std::uint8_t { Follow, Stop };

// Why a redirect to `target` is refused for what the target is (a scheme, credentials or
// an address the caller may not reach), in the texts of the first request's checks; nullopt
// when the target itself is acceptable.
std::optional<std::string> redirect_refusal(bool allow_private_network, const ParsedUrl& target);

// One redirect hop: stopped when redirect_refusal names a reason, or (without the opt-in)
// when it leads to another host name. `visited` holds every URL already requested, the first one included.
// Fails with "too many redirects" once more than 10 URLs were visited.
Result<RedirectAction> guarded_redirect_policy(bool allow_private_network, const ParsedUrl& target,
                                               const std::vector<ParsedUrl>& visited);

}  // namespace torvanel::net
