#include "modules/mcp/oauth/tokens.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/mcp/http/private_url.hpp"
#include "modules/net/guard.hpp"
#include "modules/net/guarded_send.hpp"
#include "modules/secrets/keyring.hpp"
#include "modules/secrets/secrets_commands.hpp"

namespace torvanel::mcp::oauth {

namespace {

constexpr std::chrono::seconds kRequestLimit{20};
// Token and metadata answers are a few hundred bytes; this only stops a peer that never ends.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

auto logger() { return log::get("torvanel_lib::modules::mcp::oauth"); }

std::string status_text(int status) {
  auto phrase = http::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// The value of `key` when the object has it as a string; nullopt otherwise.
std::optional<std::string> optional_string(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::uint64_t now_secs(const OAuthSeams& seams) {
  if (seams.now_secs) return seams.now_secs();
  return static_cast<std::uint64_t>(now_unix_ms() / 1000);
}

Result<OAuthClient> oauth_http_client(bool allow_private_network, const OAuthSeams& seams) {
  return OAuthClient{allow_private_network, seams.ca_file};
}

Status require_secure_endpoint(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (parsed && (parsed->scheme == "https" || (parsed->scheme == "http" && net::is_loopback_host(*parsed))))
    return ok();
  return fail(fmt::format("{} is not an https address", net::url_for_log(url)));
}

Result<OAuthReply> oauth_exchange(const OAuthClient& client, std::string_view method, std::string_view url,
                                  std::vector<std::pair<std::string, std::string>> headers,
                                  std::optional<std::string> body) {
  TRY_STATUS(require_secure_endpoint(url));
  net::ParsedUrl parsed = TRY(net::validate_outbound_url(url));
  std::string host = parsed.host_text();
  auto addresses = TRY(net::resolve_allowed_addrs(host, client.allow_private_network));
  net::GuardedClient guarded = TRY(net::build_guarded_client(client.allow_private_network, host, addresses, true));
  guarded.options.user_agent = "Torvanel";
  guarded.options.total_timeout = kRequestLimit;
  guarded.options.ca_file = client.ca_file;
  guarded.secure_redirects_only = true;
  guarded.fail_refused_redirects = true;
  http::Request request = TRY(net::build_guarded_request(method, parsed, std::move(headers), std::move(body)));
  auto response = net::execute(guarded, std::move(request));
  if (!response) return fail(net::transport_error_text(response.error()));
  OAuthReply reply{(*response)->status(), {}};
  auto text = (*response)->read_all(kMaxAnswerBytes);
  if (!text) return fail(net::transport_error_text(text.error()));
  reply.body = std::move(*text);
  return reply;
}

std::string refused_text(std::string_view what, int status, const json& body) {
  std::string detail = "no detail";
  if (body.is_object()) {
    const char* key = body.contains("error_description") ? "error_description" : "error";
    if (auto it = body.find(key); it != body.end() && it->is_string()) detail = it->get<std::string>();
  }
  return fmt::format("{} was refused (HTTP {}): {}", what, status_text(status), detail);
}

std::string form_encode(const FormPairs& pairs) {
  auto encode = [](std::string_view text) {
    std::string out;
    for (char c : text) out += c == ' ' ? std::string("+") : percent_encode(std::string_view(&c, 1));
    return out;
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += encode(name);
    out += '=';
    out += encode(value);
  }
  return out;
}

Result<json> oauth_token_request(const OAuthClient& client, std::string_view endpoint, const FormPairs& form) {
  auto reply = oauth_exchange(client, "POST", endpoint, {{"Content-Type", "application/x-www-form-urlencoded"}},
                              form_encode(form));
  if (!reply) return fail(fmt::format("token request failed: {}", reply.error()));
  auto body = parse_json(reply->body);
  if (!body) return fail(fmt::format("token endpoint returned no JSON: {}", body.error()));
  if (reply->status < 200 || reply->status > 299) return fail(refused_text("token exchange", reply->status, *body));
  return std::move(*body);
}

Result<OAuthTokens> read_token_response(const json& response, const OAuthTokens* previous, std::uint64_t now) {
  if (!response.is_object()) return fail(std::string("token response carried no access token"));
  auto access = optional_string(response, "access_token");
  if (!access) return fail(std::string("token response carried no access token"));
  OAuthTokens tokens;
  if (previous) tokens = *previous;
  tokens.access_token = std::move(*access);
  if (auto refresh = optional_string(response, "refresh_token")) tokens.refresh_token = std::move(*refresh);
  else if (!previous) tokens.refresh_token.reset();
  tokens.expires_at.reset();
  if (auto it = response.find("expires_in"); it != response.end() && it->is_number_integer()) {
    bool usable = it->is_number_unsigned() || it->get<std::int64_t>() >= 0;
    if (usable) {
      auto lifetime = it->get<std::uint64_t>();
      constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
      tokens.expires_at = lifetime > kMax - now ? kMax : now + lifetime;
    }
  }
  return tokens;
}

Status store_oauth_tokens(std::string_view server_name, const OAuthTokens& tokens) {
  auto entry = TRY(secrets::open_keyring_entry(secrets::kBackEndOnlyService, server_name));
  return entry.set_secret(dump_json(jsonrecord::write(tokens)));
}

Result<std::optional<std::string>> oauth_access_token(McpOAuthState& state, const std::string& server_name) {
  // Held across the refresh: a second caller waits, then reads the record the first one wrote.
  auto permit = state.refreshes.acquire(server_name);
  auto text = TRY(secrets::keyring_get_secret(secrets::kBackEndOnlyService, server_name));
  if (!text) return std::optional<std::string>{};
  auto stored = jsonrecord::parse<OAuthTokens>(*text);
  if (!stored) return fail(fmt::format("stored tokens are unreadable: {}", stored.error()));
  if (!stored->expires_at) return std::optional<std::string>(stored->access_token);
  const std::uint64_t now = now_secs(state.seams);
  const std::uint64_t ahead = now > std::numeric_limits<std::uint64_t>::max() - kRefreshMarginSecs
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now + kRefreshMarginSecs;
  if (ahead < *stored->expires_at) return std::optional<std::string>(stored->access_token);
  if (!stored->refresh_token || !stored->token_endpoint) return std::optional<std::string>{};

  const bool private_ok = stored->resource && is_private_network_url(*stored->resource);
  auto client = TRY(oauth_http_client(private_ok, state.seams));
  FormPairs form = {{"grant_type", "refresh_token"},
                    {"refresh_token", *stored->refresh_token},
                    {"client_id", stored->client_id.value_or("")}};
  // The sign-in named the resource without its trailing "/": a server that matches resource
  // indicators exactly must see the same text again.
  if (stored->resource) form.emplace_back("resource", resource_indicator(*stored->resource));
  if (stored->client_secret) form.emplace_back("client_secret", *stored->client_secret);
  const std::string endpoint = *stored->token_endpoint;
  auto answer = TRY(oauth_token_request(client, endpoint, form));
  auto fresh = TRY(read_token_response(answer, &*stored, now_secs(state.seams)));
  fresh.token_endpoint = endpoint;
  fresh.client_id = stored->client_id;
  fresh.client_secret = stored->client_secret;
  fresh.resource = stored->resource;
  TRY_STATUS(store_oauth_tokens(server_name, fresh));
  logger()->info("[mcp-oauth] refreshed the access token of {}", server_name);
  return std::optional<std::string>(fresh.access_token);
}

Status oauth_sign_out(std::string_view server_name) {
  auto entry = TRY(secrets::open_keyring_entry(secrets::kBackEndOnlyService, server_name));
  TRY(entry.delete_secret());
  return ok();
}

std::string resource_indicator(std::string_view url) {
  auto end = url.find_last_not_of('/');
  if (end == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, end + 1));
}

}  // namespace torvanel::mcp::oauth
