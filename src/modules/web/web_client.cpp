/*
 * Turns a URL into a client bound to addresses that have already been checked, then sends requests
 * and reads bodies through it. open_vetted_client runs the URL check, the lookup and the client
 * set-up; its VettedClient goes to send_web_request, whose response goes to read_body_text.
 * Failures come back as error text, and no state is kept between calls.
 */
#include "modules/web/web_client.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::web {

Result<std::vector<net::IpAddress>> resolve_public_addrs(const std::string& host) {
  auto addresses = TRY(net::lookup_host(host));
  net::IpClass verdict = net::fold_verdict(addresses);
  // Tested first because Blocked is also not Public and would otherwise get the private-address
  // text below.
  if (verdict == net::IpClass::Blocked) return fail(fmt::format("host not allowed: {}", host));
  if (verdict != net::IpClass::Public)
    return fail(fmt::format("host {} resolves to a private/loopback address; refusing to fetch it", host));
  return addresses;
}

Result<net::GuardedClient> build_web_client(const std::string& host, const std::vector<net::IpAddress>& addresses) {
  net::GuardedClient client;
  client.allow_private_network = false;
  client.follow_redirects = true;
  // A page that redirects somewhere it may not go is no page: the caller learns why.
  client.fail_refused_redirects = true;
  auto& o = client.options;
  o.user_agent = std::string(kBrowserUserAgent);
  o.connect_timeout = std::chrono::seconds(10);
  o.total_timeout = std::chrono::seconds(30);
  // Through a proxy the pinned addresses would mean nothing.
  o.use_environment_proxy = false;
  // Admits public addresses alone, the same class resolve_public_addrs demands of the lookup.
  o.connect_filter = [](const net::IpAddress& a) { return net::address_class(a) == net::IpClass::Public; };
  client.pinned_host = host;
  client.pinned_addresses = addresses;
  return client;
}

Result<VettedClient> open_vetted_client(std::string_view url) {
  net::ParsedUrl parsed = TRY(net::validate_outbound_url(url));
  // Taken before `parsed` is moved into the result. The same text serves lookup and pinning, so
  // the pinned name is the one whose addresses were checked.
  std::string host = parsed.host_text();
  auto addresses = TRY(resolve_public_addrs(host));
  auto client = TRY(build_web_client(host, addresses));
  return VettedClient{std::move(parsed), std::move(client)};
}

Result<std::unique_ptr<http::Response>> send_web_request(const VettedClient& vetted, http::Request request,
                                                         net::ParsedUrl* answered_by) {
  auto response = net::execute(vetted.client, std::move(request), answered_by);
  if (!response) return fail(net::transport_error_text(response.error()));
  return std::move(*response);
}

Result<std::string> read_body_text(http::Response& response) {
  // The limit counts raw bytes: one invalid byte can become the three bytes of U+FFFD, so the
  // returned text may be longer than kMaxPageBytes.
  auto body = response.read_all(kMaxPageBytes);
  if (!body) return fail(net::transport_error_text(body.error()));
  return utf8_lossy(*body);
}

}  // namespace torvanel::web
