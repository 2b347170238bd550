#pragma once
// The OAuth tokens of HTTP MCP servers: one record per server in the desktop keyring, the
// access token handed to the page (refreshed when it is about to expire), sign-out, and the
// HTTP pieces that sign-in and refresh share.
//
// No token, code, verifier or client secret is ever logged or put into an error text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace torvanel::mcp::oauth {

// The stored record: compact JSON, the seven keys in this order, absent values as null.
struct OAuthTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_at;  // seconds since 1970-01-01 UTC
  std::optional<std::string> token_endpoint;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> resource;  // the MCP server URL as the sign-in was given it
};

constexpr auto json_fields(jsonrecord::Of<OAuthTokens> r) {
  using R = OAuthTokens;
  return r.table("OAuthTokens", r.field("access_token", &R::access_token),
                 r.nullable("refresh_token", &R::refresh_token), r.nullable("expires_at", &R::expires_at),
                 r.nullable("token_endpoint", &R::token_endpoint), r.nullable("client_id", &R::client_id),
                 r.nullable("client_secret", &R::client_secret), r.nullable("resource", &R::resource));
}

// A token is refreshed when it expires within this many seconds.
inline constexpr std::uint64_t kRefreshMarginSecs = 60;

// What tests replace: the clock, the browser, and the callback listener's limits.
struct OAuthSeams {
  std::function<std::uint64_t()> now_secs;                 // empty: the wall clock
  std::function<Status(const std::string& url)> open_url;  // empty: xdg-open
  std::chrono::seconds callback_limit{300};
  std::chrono::milliseconds accept_pause{150};
  // How long an accepted connection may take to send its request.
  std::chrono::milliseconds read_wait{2000};
  std::string ca_file;  // a test's own CA for https endpoints; empty: the system's
};

// The state behind the OAuth commands.
struct McpOAuthState {
  static constexpr std::string_view kStateName = "McpOAuthState";
  OAuthSeams seams;
  // One refresh at a time per server: a rotating authorization server must never see one
  // refresh token twice.
  KeyedSemaphore refreshes{1};
};

std::uint64_t now_secs(const OAuthSeams& seams);

// ---- HTTP -------------------------------------------------------------------------------------

// How OAuth requests go out: through the guarded send, to private addresses only when the
// MCP server itself is on a loopback or private address.
struct OAuthClient {
  bool allow_private_network = false;
  std::string ca_file;
};

Result<OAuthClient> oauth_http_client(bool allow_private_network, const OAuthSeams& seams);

// https, or plain http on a loopback host; else "{url} is not an https address".
Status require_secure_endpoint(std::string_view url);

struct OAuthReply {
  int status = 0;
  std::string body;
};

// One exchange: the endpoint vetted (require_secure_endpoint, the guard), User-Agent
// "Torvanel", 20 s from sending to the end of the body, redirects only to https or loopback
// http. Errors are the client's texts.
Result<OAuthReply> oauth_exchange(const OAuthClient& client, std::string_view method, std::string_view url,
                                  std::vector<std::pair<std::string, std::string>> headers,
                                  std::optional<std::string> body);

// "<what> was refused (HTTP 400 Bad Request): <detail>", the detail being error_description,
// else error, else "no detail".
std::string refused_text(std::string_view what, int status, const json& body);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: each name and value percent-encoded, a space as "+".
std::string form_encode(const FormPairs& pairs);

// POSTs the form; the parsed JSON of a 2xx answer. Errors: "token request failed: {}",
// "token endpoint returned no JSON: {}", "token exchange was refused (HTTP {}): {}".
Result<json> oauth_token_request(const OAuthClient& client, std::string_view endpoint, const FormPairs& form);

// The new record from a token answer: the previous record's refresh token when the answer
// has none, and its other fields copied. Error: "token response carried no access token".
Result<OAuthTokens> read_token_response(const json& response, const OAuthTokens* previous, std::uint64_t now);

// The URL with every trailing "/" removed (unchanged when nothing would remain): the resource
// indicator sent with every authorization and token request.
std::string resource_indicator(std::string_view url);

// ---- the store --------------------------------------------------------------------------------

Status store_oauth_tokens(std::string_view server_name, const OAuthTokens& tokens);

// The access token to connect with: null when the server has no usable sign-in. Refreshes
// (one at a time per server) when the token expires within the margin.
Result<std::optional<std::string>> oauth_access_token(McpOAuthState& state, const std::string& server_name);

// Forgets the server's tokens; a server without any is no failure.
Status oauth_sign_out(std::string_view server_name);

}  // namespace torvanel::mcp::oauth
