#pragma once
// The client every web search and web fetch request goes through: the URL vetted, the host's
// addresses all public (no opt-in exists here), a fresh client pinned to those addresses with
// a desktop browser's user agent, fixed time-outs, no retries, and redirects followed only
// under the redirect policy without the private-network opt-in.
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"
#include "core/result.hpp"
#include "modules/net/guarded_send.hpp"

namespace torvanel::web {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
    "Safari/537.36";

// The host's addresses in the resolver's order, refused unless every one is public. Errors:
// the lookup texts, "host not allowed: {}", "host {} resolves to a private/loopback address;
// refusing to fetch it".
Result<std::vector<net::IpAddress>> resolve_public_addrs(const std::string& host);

Result<net::GuardedClient> build_web_client(const std::string& host, const std::vector<net::IpAddress>& addresses);

struct VettedClient {
  net::ParsedUrl url;
  net::GuardedClient client;
};

// URL check, public-address check and client, in that order; the first error ends it.
Result<VettedClient> open_vetted_client(std::string_view url);

// Sends `request` on the vetted client; the error is the client's text. `answered_by`, when
// given, receives the address that answered after any redirects.
Result<std::unique_ptr<http::Response>> send_web_request(const VettedClient& vetted, http::Request request,
                                                         net::ParsedUrl* answered_by = nullptr);

// The most of a page or a search answer that is read: pages past it are refused rather than
// cut, since a cut page would convert to a misleading text.
inline constexpr std::size_t kMaxPageBytes = std::size_t{5} << 20;

// The whole body as UTF-8, invalid sequences replaced by U+FFFD; a body longer than
// kMaxPageBytes fails with "the response body is larger than 5242880 bytes".
Result<std::string> read_body_text(http::Response& response);

}  // namespace torvanel::web
