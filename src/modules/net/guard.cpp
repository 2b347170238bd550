/*
 * Decides whether an outbound request may go to a URL, a resolved address or a redirect target.
 * validate_outbound_url judges the URL's text, resolve_allowed_addrs then resolves the host and
 * folds its address classes into one verdict, and connection_allowed repeats the class test for a
 * single address. Redirect targets pass the same URL checks through redirect_refusal before
 * guarded_redirect_policy picks follow or stop. The shared state is one set of replaceable seams
 * behind a mutex.
 */
#include "modules/net/guard.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"

#ifndef TORVANEL_CLOUD_DOMAIN
#define TORVANEL_CLOUD_DOMAIN ""
#endif

namespace torvanel::net {

namespace {

constexpr std::string_view kGoogleMetadataHost = "metadata.google.internal";
constexpr std::string_view kAzureMetadataHost = "metadata.azure.com";

std::mutex& seams_mutex() {
  static std::mutex m;
  return m;
}
NetworkSeams& seams() {
  static NetworkSeams s;
  return s;
}
// Hands out a copy, so the lock is released before a resolver or classifier runs. Calling one
// under the lock would hold up other lookups, and would deadlock if it came back into these
// functions.
NetworkSeams current_seams() {
  std::lock_guard lock(seams_mutex());
  return seams();
}

std::string cloud_domain() {
  auto s = current_seams();
  return ascii_lower(s.cloud_domain ? *s.cloud_domain : std::string(TORVANEL_CLOUD_DOMAIN));
}

IpClass classify_v4(const boost::asio::ip::address_v4& a) {
  auto b = a.to_bytes();
  // The link-local range, where cloud metadata services answer. Blocked differs from the other
  // classes in that the private-network opt-in does not open it.
  if (b[0] == 169 && b[1] == 254) return IpClass::Blocked;
  if (b[0] >= 224 && b[0] <= 239) return IpClass::Loopback;
  auto v = a.to_uint();
  if (v == 0 || v == 0xFFFFFFFFu) return IpClass::Loopback;
  if (b[0] == 127) return IpClass::Loopback;
  if (b[0] == 10) return IpClass::Private;
  if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return IpClass::Private;
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return IpClass::Private;
  if (b[0] == 192 && b[1] == 168) return IpClass::Private;
  if (b[0] == 198 && (b[1] == 18 || b[1] == 19)) return IpClass::Private;
  return IpClass::Public;
}

IpClass classify_v6(const boost::asio::ip::address_v6& a) {
  if (a.is_v4_mapped()) return classify_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a));
  auto b = a.to_bytes();
  if (a.is_unspecified() || a.is_loopback()) return IpClass::Loopback;
  if (b[0] == 0xff) return IpClass::Loopback;
  // Has to precede the fc00::/7 test, which covers this prefix too and would make it merely
  // Private.
  if (b[0] == 0xfd && b[1] == 0x00 && b[2] == 0x0e && b[3] == 0xc2) return IpClass::Blocked;
  // The mask keeps the top two bits of the second byte, so fe80 to febf match: fe80::/10,
  // link-local.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return IpClass::Blocked;
  if ((b[0] & 0xfe) == 0xfc) return IpClass::Private;
  return IpClass::Public;
}

Result<std::vector<IpAddress>> system_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), "0", &hints, &list);
  if (rc != 0) {
    // With EAI_SYSTEM the reason is in errno, so it is read before another call can change it.
    std::string text = rc == EAI_SYSTEM ? os_error_text(errno) : std::string(gai_strerror(rc));
    return fail(fmt::format("dns: {}", text));
  }
  std::vector<IpAddress> out;
  for (addrinfo* p = list; p; p = p->ai_next) {
    if (p->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
      out.emplace_back(boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
    } else if (p->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
      out.emplace_back(boost::asio::ip::address_v6(bytes, in6->sin6_scope_id));
    }
  }
  freeaddrinfo(list);
  return out;
}

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

std::string_view ip_class_name(IpClass c) {
  switch (c) {
    case IpClass::Public: return "Public";
    case IpClass::Private: return "Private";
    case IpClass::Loopback: return "Loopback";
    case IpClass::Blocked: return "Blocked";
  }
  return "Public";
}

IpClass classify_ip(const IpAddress& address) {
  return address.is_v4() ? classify_v4(address.to_v4()) : classify_v6(address.to_v6());
}

bool is_metadata_host(std::string_view host) {
  std::string h = ascii_lower(host);
  return h == "metadata" || h == kGoogleMetadataHost || h == kAzureMetadataHost;
}

bool is_own_cloud_host(std::string_view host) {
  std::string domain = cloud_domain();
  // An empty domain would otherwise count as the suffix of any name and match those ending in a
  // dot.
  if (domain.empty()) return false;
  std::string h = ascii_lower(host);
  // The character before the suffix must be a dot: for "example.com", "api.example.com" matches
  // and "myexample.com" does not.
  return h == domain || (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.');
}

namespace {

// Why a parsed URL may not be requested at all, whoever asks.
std::optional<std::string> outbound_url_refusal(const ParsedUrl& url) {
  if (!is_http_scheme(url.scheme)) return fmt::format("scheme not allowed: {}", url.scheme);
  if (url.has_credentials()) return "userinfo in url is not allowed";
  if (!url.has_host()) return "missing host";
  if (is_metadata_host(url.host_text())) return fmt::format("host not allowed: {}", url.host_text());
  return std::nullopt;
}

}  // namespace

Result<ParsedUrl> validate_outbound_url(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return fail(fmt::format("invalid url: {}", parsed.error()));
  if (auto refusal = outbound_url_refusal(*parsed)) return fail(std::move(*refusal));
  return std::move(*parsed);
}

ScopedNetworkSeams::ScopedNetworkSeams(NetworkSeams replacement) {
  std::lock_guard lock(seams_mutex());
  // Nested scopes must end in reverse order of creation, or an older set of seams is put back over
  // a newer one.
  previous_ = std::exchange(seams(), std::move(replacement));
}

ScopedNetworkSeams::~ScopedNetworkSeams() {
  std::lock_guard lock(seams_mutex());
  seams() = std::move(previous_);
}

Result<std::vector<IpAddress>> lookup_host(const std::string& host) {
  boost::system::error_code ec;
  auto literal = boost::asio::ip::make_address(host, ec);
  // A literal never reaches the resolver, not even a replaced one.
  if (!ec) return std::vector<IpAddress>{literal};
  auto s = current_seams();
  auto answer = s.resolver ? s.resolver(host) : system_lookup(host);
  if (!answer) return answer;
  if (answer->empty()) return fail("dns: no addresses");
  return answer;
}

IpClass address_class(const IpAddress& address) {
  auto s = current_seams();
  return s.classifier ? s.classifier(address) : classify_ip(address);
}

IpClass fold_verdict(const std::vector<IpAddress>& addresses) {
  std::optional<IpClass> verdict;
  for (const auto& a : addresses) {
    IpClass c = address_class(a);
    // Blocked outranks whatever came before it: Private then Blocked gives Blocked, while Private
    // then Loopback stays Private. An empty list would fold to Public, which is why lookup_host
    // fails on one.
    if (c == IpClass::Blocked) return IpClass::Blocked;
    if (c != IpClass::Public && !verdict) verdict = c;
  }
  return verdict.value_or(IpClass::Public);
}

Result<std::vector<IpAddress>> resolve_allowed_addrs(const std::string& host, bool allow_private_network) {
  auto addresses = TRY(lookup_host(host));
  IpClass verdict = fold_verdict(addresses);
  if (verdict == IpClass::Blocked) return fail(fmt::format("host not allowed: {}", host));
  if (verdict != IpClass::Public && !allow_private_network)
    return fail(
        fmt::format("host {} resolves to a private/loopback address; this endpoint requires explicit opt-in", host));
  std::stable_partition(addresses.begin(), addresses.end(), [](const IpAddress& a) { return a.is_v4(); });
  return addresses;
}

bool connection_allowed(const IpAddress& address, bool allow_private_network) {
  IpClass c = address_class(address);
  if (c == IpClass::Blocked) return false;
  return c == IpClass::Public || allow_private_network;
}

bool is_loopback_host(const ParsedUrl& url) {
  if (auto ip = url.ip_literal()) return classify_ip(*ip) == IpClass::Loopback;
  if (url.host_kind != HostKind::Domain) return false;
  std::string host = ascii_lower(url.host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  // The suffix is 10 characters long, so the size test asks for at least one character in front of
  // it.
  return host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"));
}

std::optional<std::string> redirect_refusal(bool allow_private_network, const ParsedUrl& target) {
  if (auto refusal = outbound_url_refusal(target)) return refusal;
  auto ip = target.ip_literal();
  // A name is accepted here without being resolved. Without the opt-in guarded_redirect_policy
  // stops a change of name, and with it execute resolves and vets the new one.
  if (!ip) return std::nullopt;
  IpClass c = address_class(*ip);
  if (c == IpClass::Blocked) return fmt::format("host not allowed: {}", target.host_text());
  if (c != IpClass::Public && !allow_private_network)
    return fmt::format("host {} is a private/loopback address", target.host_text());
  return std::nullopt;
}

Result<RedirectAction> guarded_redirect_policy(bool allow_private_network, const ParsedUrl& target,
                                               const std::vector<ParsedUrl>& visited) {
  // The first URL counts as visited, so the list holds 1 entry at the first redirect and 11 at the
  // eleventh, which fails; ten redirects can be followed.
  if (visited.size() > 10) return fail("too many redirects");
  if (redirect_refusal(allow_private_network, target)) return RedirectAction::Stop;
  if (target.ip_literal() || allow_private_network) return RedirectAction::Follow;
  // The same name is still covered by the vetting of the first request; another name is not, so it
  // falls through to Stop.
  if (!visited.empty() && visited.back().host == target.host) return RedirectAction::Follow;
  return RedirectAction::Stop;
}

}  // namespace torvanel::net
