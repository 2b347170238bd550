#pragma once
// Signing in to an OAuth-protected HTTP MCP server in one go: discovery of its authorization
// server, dynamic client registration, the authorization-code flow with PKCE and a resource
// indicator through the user's browser and the loopback callback, the code exchange, and the
// stored tokens.
//
// What a server's metadata may not do: have the program open anything but an https page (or
// plain http on a loopback host), send codes or secrets to a clear-text host, speak for an
// issuer it was not asked about, or reach private addresses unless the MCP server itself is
// on one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/mcp/oauth/tokens.hpp"

namespace torvanel::mcp::oauth {

struct ServerUrlParts {
  std::string resource;  // the URL text without its trailing "/"
  std::string origin;    // scheme://host, and ":port" when not the scheme's default
  std::string path;      // without query, fragment or trailing "/"
};

// Errors: "invalid MCP url: {}", "MCP url has no host".
Result<ServerUrlParts> split_server_url(std::string_view url);

// The protected-resource metadata URLs, in the order they are tried.
std::vector<std::string> resource_metadata_urls(const ServerUrlParts& parts);

// A GET of a discovery document: its JSON, or nullopt for any failure, a status outside 2xx
// or a body that is not JSON (the caller never learns why).
std::optional<json> fetch_oauth_metadata(const OAuthClient& client, std::string_view url);

// The base64url text (no padding) of n bytes from the kernel's random source.
std::string random_urlsafe_token(std::size_t n);
// base64url (no padding) of the SHA-256 of the verifier.
std::string pkce_challenge(std::string_view verifier);

// The whole sign-in; stores the tokens under `server_name` only when it succeeds.
Status oauth_connect(const McpOAuthState& state, const std::string& server_name, const std::string& url);

}  // namespace torvanel::mcp::oauth
