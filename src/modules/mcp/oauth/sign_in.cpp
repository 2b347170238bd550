#include "modules/mcp/oauth/sign_in.hpp"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "modules/mcp/http/private_url.hpp"
#include "modules/mcp/oauth/callback.hpp"
#include "modules/net/guard.hpp"
#include "modules/net/guarded_send.hpp"
#include "modules/net/url.hpp"

namespace torvanel::mcp::oauth {

namespace {

auto logger() { return log::get("torvanel_lib::modules::mcp::oauth"); }

std::string without_trailing_slashes(std::string_view text) {
  auto end = text.find_last_not_of('/');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

struct AuthServerMetadata {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::vector<std::string> scopes;
};

struct RegisteredClient {
  std::string client_id;
  std::optional<std::string> client_secret;
};

// The issuer named by the protected-resource metadata, else the server's origin.
std::string issuer_of(const std::optional<json>& metadata, const ServerUrlParts& parts) {
  if (metadata && metadata->is_object()) {
    auto it = metadata->find("authorization_servers");
    if (it != metadata->end() && it->is_array() && !it->empty() && (*it)[0].is_string())
      return without_trailing_slashes((*it)[0].get<std::string>());
  }
  return parts.origin;
}

// The endpoints, after the checks that keep a server's metadata from steering the sign-in.
Result<AuthServerMetadata> read_metadata(const json& value, const std::string& issuer) {
  if (!value.is_object()) return fail(std::string("authorization server has no authorization endpoint"));
  auto named = value.find("issuer");
  std::string named_text = named == value.end() ? "(none)"
                           : named->is_string() ? named->get<std::string>()
                                                : named->dump();
  if (named == value.end() || !named->is_string() ||
      without_trailing_slashes(named_text) != without_trailing_slashes(issuer))
    return fail(fmt::format("authorization server metadata names another issuer: {}", named_text));
  AuthServerMetadata metadata;
  auto authorization = value.find("authorization_endpoint");
  if (authorization == value.end() || !authorization->is_string())
    return fail(std::string("authorization server has no authorization endpoint"));
  metadata.authorization_endpoint = authorization->get<std::string>();
  auto token = value.find("token_endpoint");
  if (token == value.end() || !token->is_string())
    return fail(std::string("authorization server has no token endpoint"));
  metadata.token_endpoint = token->get<std::string>();
  if (auto it = value.find("registration_endpoint"); it != value.end() && it->is_string())
    metadata.registration_endpoint = it->get<std::string>();
  if (auto it = value.find("scopes_supported"); it != value.end() && it->is_array())
    for (const auto& scope : *it)
      if (scope.is_string()) metadata.scopes.push_back(scope.get<std::string>());

  // The browser gets only a web page: any other scheme would start whatever handler the
  // desktop has for it.
  auto page = net::parse_url(metadata.authorization_endpoint);
  if (!page) return fail(fmt::format("bad authorization endpoint: {}", page.error()));
  if (!(page->scheme == "https" || (page->scheme == "http" && net::is_loopback_host(*page))))
    return fail(std::string("bad authorization endpoint: it is not an https address"));
  TRY_STATUS(require_secure_endpoint(metadata.token_endpoint));
  if (metadata.registration_endpoint) TRY_STATUS(require_secure_endpoint(*metadata.registration_endpoint));
  return metadata;
}

Result<RegisteredClient> register_client(const OAuthClient& client, const std::string& endpoint,
                                         const std::string& redirect_uri) {
  ordered_json request;
  request["client_name"] = "Torvanel";
  request["grant_types"] = {"authorization_code", "refresh_token"};
  request["redirect_uris"] = {redirect_uri};
  request["response_types"] = {"code"};
  request["token_endpoint_auth_method"] = "none";
  auto reply = oauth_exchange(client, "POST", endpoint, {{"Content-Type", "application/json"}}, dump_json(request));
  if (!reply) return fail(fmt::format("client registration failed: {}", reply.error()));
  auto body = parse_json(reply->body);
  if (!body) return fail(fmt::format("client registration returned no JSON: {}", body.error()));
  if (reply->status < 200 || reply->status > 299)
    return fail(refused_text("client registration", reply->status, *body));
  auto id = body->is_object() ? body->find("client_id") : body->end();
  if (!body->is_object() || id == body->end() || !id->is_string())
    return fail(std::string("client registration returned no client id"));
  RegisteredClient registered{id->get<std::string>(), std::nullopt};
  if (auto secret = body->find("client_secret"); secret != body->end() && secret->is_string())
    registered.client_secret = secret->get<std::string>();
  return registered;
}

// The authorization endpoint with the sign-in's pairs after any query it already has.
Result<std::string> authorization_url(const AuthServerMetadata& metadata, const FormPairs& pairs) {
  auto url = net::parse_url(metadata.authorization_endpoint);
  if (!url) return fail(fmt::format("bad authorization endpoint: {}", url.error()));
  std::string query = url->query.value_or("");
  if (!query.empty()) query += '&';
  query += form_encode(pairs);
  url->query = std::move(query);
  return url->href();
}

// xdg-open with the URL as its one argument (no shell); the child is reaped in the background.
Status open_in_browser(const std::string& url) {
  ProcessSpec spec;
  spec.argv = {"xdg-open", url};
  auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
  if (!child) return fail(child.error());
  auto shared = std::make_shared<ChildProcess>(std::move(*child));
  Runtime::shared().spawn_blocking([shared] { (void)shared->wait(); });
  return ok();
}

}  // namespace

Result<ServerUrlParts> split_server_url(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed) return fail(fmt::format("invalid MCP url: {}", parsed.error()));
  if (!parsed->has_host()) return fail(std::string("MCP url has no host"));
  ServerUrlParts parts;
  parts.resource = resource_indicator(url);
  parts.origin = parsed->scheme + "://" + parsed->host;
  if (parsed->port) parts.origin += fmt::format(":{}", *parsed->port);
  parts.path = without_trailing_slashes(parsed->path);
  return parts;
}

std::vector<std::string> resource_metadata_urls(const ServerUrlParts& parts) {
  constexpr std::string_view kSuffix = "/.well-known/oauth-protected-resource";
  return {fmt::format("{}{}{}", parts.origin, kSuffix, parts.path), fmt::format("{}{}", parts.origin, kSuffix),
          fmt::format("{}{}", parts.resource, kSuffix)};
}

std::optional<json> fetch_oauth_metadata(const OAuthClient& client, std::string_view url) {
  auto reply = oauth_exchange(client, "GET", url, {}, std::nullopt);
  if (!reply) {
    logger()->debug("[mcp-oauth] no metadata at {}: {}", net::url_for_log(url), reply.error());
    return std::nullopt;
  }
  if (reply->status < 200 || reply->status > 299) return std::nullopt;
  auto body = parse_json(reply->body);
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::string random_urlsafe_token(std::size_t n) { return base64url_encode(random_bytes(n)); }

std::string pkce_challenge(std::string_view verifier) { return base64url_encode(sha256_bytes(verifier)); }

Status oauth_connect(const McpOAuthState& state, const std::string& server_name, const std::string& url) {
  const OAuthSeams& seams = state.seams;
  auto client = TRY(oauth_http_client(is_private_network_url(url), seams));
  ServerUrlParts parts = TRY(split_server_url(url));
  logger()->info("[mcp-oauth] signing in to {} at {}", server_name, net::url_for_log(url));

  std::optional<json> resource_metadata;
  for (const auto& candidate : resource_metadata_urls(parts))
    if ((resource_metadata = fetch_oauth_metadata(client, candidate))) break;
  const std::string issuer = issuer_of(resource_metadata, parts);

  std::optional<json> server_metadata;
  for (auto suffix : {"/.well-known/oauth-authorization-server", "/.well-known/openid-configuration"})
    if ((server_metadata = fetch_oauth_metadata(client, issuer + suffix))) break;
  if (!server_metadata)
    return fail(fmt::format("{} does not publish OAuth metadata, so this server cannot be signed in to", issuer));
  AuthServerMetadata metadata = TRY(read_metadata(*server_metadata, issuer));

  UniqueFd listener = TRY(open_callback_listener());
  const std::uint16_t port = TRY(callback_port(listener));
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", port);

  if (!metadata.registration_endpoint)
    return fail(std::string("this authorization server requires a pre-registered client"));
  RegisteredClient registered = TRY(register_client(client, *metadata.registration_endpoint, redirect_uri));

  const std::string verifier = random_urlsafe_token(32);
  const std::string challenge = pkce_challenge(verifier);
  const std::string expected_state = random_urlsafe_token(16);
  FormPairs pairs = {{"response_type", "code"},     {"client_id", registered.client_id}, {"redirect_uri", redirect_uri},
                     {"code_challenge", challenge}, {"code_challenge_method", "S256"},   {"state", expected_state},
                     {"resource", parts.resource}};
  if (!metadata.scopes.empty()) {
    std::string scope;
    for (const auto& s : metadata.scopes) scope += (scope.empty() ? "" : " ") + s;
    pairs.emplace_back("scope", std::move(scope));
  }
  const std::string page = TRY(authorization_url(metadata, pairs));
  if (auto opened = seams.open_url ? seams.open_url(page) : open_in_browser(page); !opened)
    return fail(fmt::format("could not open the browser: {}", opened.error()));

  auto outcome_future = spawn_callback_listener(expected_state, std::move(listener), seams);
  CallbackOutcome outcome = fail(std::string());
  try {
    outcome = outcome_future.get();
  } catch (const std::exception& e) {
    return fail(fmt::format("sign-in task failed: {}", e.what()));
  }
  if (!outcome) {
    logger()->info("[mcp-oauth] sign-in to {} did not finish: {}", server_name, outcome.error());
    return fail(std::move(outcome).error());
  }

  FormPairs exchange = {{"grant_type", "authorization_code"}, {"code", *outcome},
                        {"redirect_uri", redirect_uri},       {"client_id", registered.client_id},
                        {"code_verifier", verifier},          {"resource", parts.resource}};
  if (registered.client_secret) exchange.emplace_back("client_secret", *registered.client_secret);
  auto answer = TRY(oauth_token_request(client, metadata.token_endpoint, exchange));
  OAuthTokens tokens = TRY(read_token_response(answer, nullptr, now_secs(seams)));
  tokens.token_endpoint = metadata.token_endpoint;
  tokens.client_id = registered.client_id;
  tokens.client_secret = registered.client_secret;
  tokens.resource = url;
  TRY_STATUS(store_oauth_tokens(server_name, tokens));
  logger()->info("[mcp-oauth] signed in to {}", server_name);
  return ok();
}

}  // namespace torvanel::mcp::oauth
