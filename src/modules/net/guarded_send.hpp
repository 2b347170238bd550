#pragma once
// The guarded HTTP send: every request to model providers, MCP servers and on behalf of the
// front end goes out through it. It vets the URL and the host's addresses, pins the
// connection to the vetted addresses (and refuses any other at connect time), vets the
// caller's headers, follows redirects hop by hop under the redirect policy, and retries
// transient transport failures.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_client.hpp"
#include "core/result.hpp"
#include "modules/net/guard.hpp"
#include "modules/net/url.hpp"

namespace torvanel::net {

// Caller headers in the caller's order (name as written, value).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A client: the HTTP settings plus where its host may connect and how redirects are handled.
struct GuardedClient {
  http::ClientOptions options;  // pins are added per hop from the fields below
  bool allow_private_network = false;
  bool follow_redirects = true;
  // On: a redirect refused for its target (redirect_refusal) fails the exchange with
  // "redirect to <url> refused: <reason>" instead of returning the 3xx response.
  bool fail_refused_redirects = false;
  // On: a redirect is followed only to https, or to plain http on a loopback host; any other
  // is refused like a target the policy stops.
  bool secure_redirects_only = false;
  std::string pinned_host;                  // the host whose name resolves to pinned_addresses
  std::vector<IpAddress> pinned_addresses;  // empty: the client resolves names itself
};

// The guarded client settings: 10 s connect, 15 s idle connections, 5 idle per host, 30 s
// keep-alive, no-delay, no environment proxy, and connections only to allowed addresses.
// With `pin` (and the host not an own cloud host) the host resolves to `addresses` only.
Result<GuardedClient> build_guarded_client(bool allow_private_network, const std::string& host,
                                           const std::vector<IpAddress>& addresses, bool pin);

// False for the header names (lower case) that no caller may set on a guarded request: host,
// content-length, connection, the proxy headers, te, transfer-encoding, upgrade, trailer, expect.
bool is_caller_settable_header(std::string_view lower_name);

// Builds the request: the method as an HTTP token, caller headers vetted in order (forbidden
// names, control bytes, bad names), stored under lower-case names, later ones replacing
// earlier ones; the body as given. Nothing is sent.
Result<http::Request> build_guarded_request(std::string_view method, const ParsedUrl& url,
                                            const std::optional<HeaderList>& headers,
                                            const std::optional<std::string>& body);

// The most an answer read whole (not streamed) through a guarded send may hold. Model answers
// and model lists stay far below it; the front end gets the body as an array of numbers, about
// twenty bytes of memory for each byte, so this also bounds what one call can take.
inline constexpr std::size_t kMaxWholeAnswerBytes = std::size_t{8} << 20;

// Sends `request` with the client's redirect handling. A redirect the policy stops is no
// failure: the 3xx response is returned. `answered_by`, when given, receives the address of the
// hop whose response is returned.
http::TransportResult<std::unique_ptr<http::Response>> execute(const GuardedClient& client, http::Request request,
                                                               ParsedUrl* answered_by = nullptr);

// The client's description followed by each underlying cause (": " between them).
std::string transport_error_text(const http::TransportError& error);
// True when the lower-cased text carries a marker of a failure worth retrying.
bool is_transient_error(std::string_view text);

// A URL as logs show it: the query (which may carry keys) is replaced by "?…".
std::string url_for_log(std::string_view url_text);

// Wait before attempt `attempt + 1` (300 ms, then 600 ms).
std::chrono::milliseconds retry_backoff(int attempt);
inline constexpr int kRetryLimit = 2;

// Which transient failures the guarded send tries again: any, or only those where none of the
// request had gone out yet (a request the server must not receive twice, such as a tool call).
enum class Resend { AfterTransientFailure, OnlyWhenNothingSent };

// The whole guarded send with at most three attempts. No status code is a failure.
Result<std::unique_ptr<http::Response>> send_safe_request(std::string_view method, std::string_view url,
                                                          const std::optional<HeaderList>& headers,
                                                          const std::optional<std::string>& body,
                                                          bool allow_private_network,
                                                          Resend resend = Resend::AfterTransientFailure);

}  // namespace torvanel::net
