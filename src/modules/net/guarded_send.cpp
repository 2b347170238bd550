/*
 * Sends HTTP requests under the outbound guard, following redirects by hand and repeating sends
 * that failed for passing reasons. send_safe_request vets the URL and resolves the host once, then
 * for each attempt builds a client and a request and passes them to execute. That loop sends one
 * hop at a time, asks the redirect policy about each Location, and carries the pinned addresses
 * along from hop to hop. Pins matter because they tie a connection to the addresses that were
 * checked, instead of to a second lookup that could answer differently.
 */
#include "modules/net/guarded_send.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"

namespace torvanel::net {

namespace {

// Entries must be lower case, since is_caller_settable_header compares exactly and expects a name
// already lowered.
constexpr std::array<std::string_view, 10> kForbiddenRequestHeaders = {
    "host",    "content-length", "connection", "proxy-authorization", "proxy-connection", "te", "transfer-encoding",
    "upgrade", "trailer",        "expect"};

// Matched as substrings of the lowered error text, so a marker holding a capital letter would
// never be found.
constexpr std::array<std::string_view, 9> kTransientErrorMarkers = {
    "10054",          "forcibly closed",  "connection reset",
    "broken pipe",    "connection error", "connection closed before message completed",
    "unexpected eof", "timed out",        "timeout"};

// Headers that carry credentials; they do not follow a redirect to another host.
constexpr std::array<std::string_view, 4> kCredentialHeaders = {"authorization", "cookie", "proxy-authorization",
                                                                "www-authenticate"};

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

http::TransportError policy_error(std::string text) {
  return http::TransportError{http::TransportErrorKind::Policy, std::move(text), {}};
}

std::vector<http::HostPin> pins_for(const GuardedClient& client, const ParsedUrl& url) {
  // Pins apply only to the very name they were resolved for; a literal or any other host gets
  // none. The port comes from the URL of the current hop, so a redirect to another port keeps the
  // addresses.
  if (client.pinned_addresses.empty() || url.host_kind != HostKind::Domain || url.host != client.pinned_host) return {};
  return {http::HostPin{url.host, url.port_or_default(), client.pinned_addresses}};
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void remove_header(http::Request& request, std::string_view name) {
  std::erase_if(request.headers, [&](const http::Header& h) { return ascii_iequals(h.name, name); });
}

// The request for the next hop: 301/302 turn a POST into a GET, 303 turns anything but HEAD
// into a GET (dropping the body); credentials stay behind when the host changes.
http::Request next_hop_request(http::Request request, int status, const ParsedUrl& from, const ParsedUrl& to) {
  // A POST answered by 302 becomes a GET without its body, while 307 and 308 keep method and body.
  // A PUT changes only on 303.
  bool to_get = ((status == 301 || status == 302) && request.method == "POST") ||
                (status == 303 && request.method != "HEAD" && request.method != "GET");
  if (to_get) {
    request.method = "GET";
    request.body.reset();
    for (auto name : {"content-type", "content-encoding", "content-language", "content-location"})
      remove_header(request, name);
  }
  // A change of port or scheme counts as well as one of host: going from https to http on the same
  // name also strips the credentials.
  if (from.host != to.host || from.port_or_default() != to.port_or_default() || from.scheme != to.scheme)
    for (auto name : kCredentialHeaders) remove_header(request, name);
  request.url = to.request_url();
  return request;
}

GuardedClient base_client(bool allow_private_network) {
  GuardedClient client;
  client.allow_private_network = allow_private_network;
  auto& o = client.options;
  o.connect_timeout = std::chrono::seconds(10);
  o.max_idle_connection_age = std::chrono::seconds(15);
  o.max_connections = 5;
  o.tcp_keepalive = std::chrono::seconds(30);
  o.tcp_nodelay = true;
  o.use_environment_proxy = false;
  // Captures the flag by value because the filter outlives this call inside the returned client.
  o.connect_filter = [allow_private_network](const IpAddress& a) {
    return connection_allowed(a, allow_private_network);
  };
  return client;
}

// The one client for the product's own cloud without the opt-in: no pinning, pooled
// connections. The metadata ranges stay refused at connect time.
const GuardedClient& shared_cloud_client() {
  // Built once, on first use. Callers copy the client, and the copies share one connection pool
  // through its shared_ptr.
  static const GuardedClient client = [] {
    GuardedClient c = base_client(false);
    c.options.pool = std::make_shared<http::ConnectionPool>();
    // Replaces the filter of base_client, which would also turn away private and loopback
    // addresses. The cloud host is not resolved beforehand, so this is where its addresses are
    // judged.
    c.options.connect_filter = [](const IpAddress& a) { return address_class(a) != IpClass::Blocked; };
    return c;
  }();
  return client;
}

}  // namespace

Result<GuardedClient> build_guarded_client(bool allow_private_network, const std::string& host,
                                           const std::vector<IpAddress>& addresses, bool pin) {
  GuardedClient client = base_client(allow_private_network);
  // The own cloud domain is left unpinned even when addresses are given, and the connect filter
  // from base_client still applies.
  if (pin && !addresses.empty() && !is_own_cloud_host(host)) {
    client.pinned_host = host;
    client.pinned_addresses = addresses;
  }
  return client;
}

bool is_caller_settable_header(std::string_view lower_name) {
  return std::find(kForbiddenRequestHeaders.begin(), kForbiddenRequestHeaders.end(), lower_name) ==
         kForbiddenRequestHeaders.end();
}

Result<http::Request> build_guarded_request(std::string_view method, const ParsedUrl& url,
                                            const std::optional<HeaderList>& headers,
                                            const std::optional<std::string>& body) {
  if (!is_token(method)) return fail("invalid HTTP method");
  http::Request request;
  request.method = std::string(method);
  request.url = url.request_url();
  if (headers) {
    for (const auto& [name, value] : *headers) {
      std::string lower = ascii_lower(name);
      if (!is_caller_settable_header(lower)) return fail(fmt::format("header not allowed: {}", name));
      // The explicit length 3 is needed because the set begins with a NUL, which would otherwise
      // end the string at once. These three bytes get their own message; other control bytes
      // except tab are caught further down.
      if (value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
        return fail(fmt::format("header value contains control bytes: {}", name));
      if (!is_token(name)) return fail("invalid HTTP header name");
      for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return fail("failed to parse header value");
      }
      // Stored names are lower case, so "X-Id" and "x-id" are the same header: the later value
      // replaces the earlier one in its place, and no duplicate is sent.
      auto same = std::find_if(request.headers.begin(), request.headers.end(),
                               [&](const http::Header& h) { return h.name == lower; });
      if (same != request.headers.end()) same->value = value;
      else request.headers.push_back(http::Header{lower, value});
    }
  }
  request.body = body;
  return request;
}

http::TransportResult<std::unique_ptr<http::Response>> execute(const GuardedClient& client, http::Request request,
                                                               ParsedUrl* answered_by) {
  auto first = parse_url(request.url);
  if (!first) return std::unexpected(policy_error(fmt::format("invalid url: {}", first.error())));
  std::vector<ParsedUrl> visited{*first};
  // A copy, because a redirect may change the pins; the remaining settings are read from the
  // caller's client throughout.
  GuardedClient hop_client = client;
  for (;;) {
    http::ClientOptions options = hop_client.options;
    options.pins = pins_for(hop_client, visited.back());
    auto response = http::send(options, request);
    if (!response) return response;
    // Written on every hop, so after a redirect it names the URL that gave the last response, not
    // the one first asked for.
    if (answered_by) *answered_by = visited.back();
    int status = (*response)->status();
    if (!client.follow_redirects || !is_redirect_status(status)) return response;
    auto location = (*response)->header("location");
    if (!location) return response;
    auto target = resolve_url(visited.back(), *location);
    // A redirect with no Location, or one that does not resolve, is handed back as an ordinary
    // response for the caller to read.
    if (!target) return response;
    auto action = guarded_redirect_policy(client.allow_private_network, *target, visited);
    if (!action) return std::unexpected(policy_error(action.error()));
    // The policy reports only Stop, so the reason is worked out again here. It stays empty when
    // the hop was stopped merely for leading to another name.
    auto refusal = redirect_refusal(client.allow_private_network, *target);
    if (!refusal && client.secure_redirects_only && target->scheme != "https" && !is_loopback_host(*target)) {
      refusal = fmt::format("{} is not an https address", url_for_log(target->href()));
      action = RedirectAction::Stop;
    }
    if (*action == RedirectAction::Stop) {
      // Without a reason, or without the caller's wish to fail, the 3xx response itself is
      // returned below.
      if (client.fail_refused_redirects && refusal)
        return std::unexpected(
            policy_error(fmt::format("redirect to {} refused: {}", url_for_log(target->href()), *refusal)));
      return response;
    }
    // A name the first vetting never saw is vetted now, like a first request, and the hop is
    // pinned to what passed.
    if (client.allow_private_network && target->host_kind == HostKind::Domain &&
        target->host != hop_client.pinned_host) {
      // Going from A to B and back to A resolves A again, since only the latest name is kept as
      // pinned.
      auto addresses = resolve_allowed_addrs(target->host, client.allow_private_network);
      if (!addresses) return std::unexpected(policy_error(addresses.error()));
      hop_client.pinned_host = target->host;
      hop_client.pinned_addresses = std::move(*addresses);
    }
    // Lets go of the answered hop before the next one is sent; its status was copied out earlier
    // for this reason.
    response->reset();
    request = next_hop_request(std::move(request), status, visited.back(), *target);
    // Comes last because next_hop_request still needs the previous URL at the back of the list and
    // the target intact.
    visited.push_back(std::move(*target));
  }
}

std::string transport_error_text(const http::TransportError& error) { return error.full_text(); }

bool is_transient_error(std::string_view text) {
  std::string lower = ascii_lower(text);
  for (auto marker : kTransientErrorMarkers)
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

std::string url_for_log(std::string_view url_text) {
  auto q = url_text.find('?');
  if (q == std::string_view::npos) return std::string(url_text);
  auto hash = url_text.find('#', q);
  std::string out(url_text.substr(0, q));
  out += "?\u2026";
  if (hash != std::string_view::npos) out += url_text.substr(hash);
  return out;
}

// Grows by a fixed step from attempt 0: 300 ms, 600 ms, 900 ms.
std::chrono::milliseconds retry_backoff(int attempt) { return std::chrono::milliseconds(300 * (attempt + 1)); }

Result<std::unique_ptr<http::Response>> send_safe_request(std::string_view method, std::string_view url,
                                                          const std::optional<HeaderList>& headers,
                                                          const std::optional<std::string>& body,
                                                          bool allow_private_network, Resend resend) {
  ParsedUrl parsed = TRY(validate_outbound_url(url));
  std::string host = parsed.host_text();
  // The opt-in switches the cloud path off, so such a call resolves and vets the cloud host like
  // any other.
  bool cloud = !allow_private_network && is_own_cloud_host(host);
  std::vector<IpAddress> addresses;
  // Done once, outside the loop, so each attempt uses the addresses that passed; a failed lookup
  // is returned without a retry.
  if (!cloud) addresses = TRY(resolve_allowed_addrs(host, allow_private_network));

  for (int attempt = 0;; ++attempt) {
    GuardedClient client =
        cloud ? shared_cloud_client() : TRY(build_guarded_client(allow_private_network, host, addresses, true));
    // Rebuilt for each attempt because execute consumes the request it is given.
    http::Request request = TRY(build_guarded_request(method, parsed, headers, body));
    auto response = execute(client, std::move(request));
    if (response) return std::move(*response);
    std::string text = transport_error_text(response.error());
    // The count starts at 0, so there is one first try and at most kRetryLimit repeats; the last
    // failure returns without waiting.
    if (!is_transient_error(text) || attempt >= kRetryLimit) return fail(text);
    // Once the request went out the peer may have acted on it, and a repeat could make that happen
    // twice. Callers who cannot accept this pass OnlyWhenNothingSent.
    if (resend == Resend::OnlyWhenNothingSent && response.error().request_sent) return fail(text);
    log::get("torvanel_lib::modules::net")
        ->warn("[send_safe_request] req.send() failed (attempt {}/{}) for {}: {}; retrying...", attempt + 1,
               kRetryLimit, url_for_log(url), text);
    std::this_thread::sleep_for(retry_backoff(attempt));
  }
}

}  // namespace torvanel::net
