#pragma once
// A loopback authorization server for the MCP OAuth tests, speaking the real documents:
// protected-resource metadata (for an MCP server on the same port), authorization-server
// metadata with its issuer, dynamic registration, an /authorize that redirects straight back
// to the redirect URI, and a token endpoint that checks PKCE and the resource indicator byte
// for byte and rotates refresh tokens. Every token request's form pairs are logged in order.
// Tests replace any route with their own answer.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "support/http_server.hpp"

namespace torvanel::mcp::testing {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline Pairs read_form(std::string_view text) {
  Pairs pairs;
  for (std::size_t pos = 0; pos < text.size();) {
    auto amp = text.find('&', pos);
    std::string_view piece = text.substr(pos, (amp == std::string_view::npos ? text.size() : amp) - pos);
    pos = amp == std::string_view::npos ? text.size() : amp + 1;
    auto eq = piece.find('=');
    pairs.emplace_back(percent_decode(piece.substr(0, eq), PlusSign::Space),
                       eq == std::string_view::npos ? "" : percent_decode(piece.substr(eq + 1), PlusSign::Space));
  }
  return pairs;
}

inline std::optional<std::string> pair_value(const Pairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return std::nullopt;
}

inline ::torvanel::testing::HttpResponse json_answer(int status, const json& body) {
  return {status, {{"Content-Type", "application/json"}}, body.dump()};
}

class AuthServer {
 public:
  using Route = std::function<::torvanel::testing::HttpResponse(const ::torvanel::testing::HttpRequest&)>;

  AuthServer() : server_([this](const auto& r) { return answer(r); }) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  std::uint16_t port() const { return server_.port(); }
  // "http://127.0.0.1:<port>" without a trailing "/".
  std::string origin() const {
    std::string u = server_.url("/");
    u.pop_back();
    return u;
  }

  // A route of the test's own for `path` (the target without its query).
  void route(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }
  // The resource every authorization and token request must name.
  void expect_resource(std::string resource) {
    std::lock_guard lock(mutex_);
    resource_ = std::move(resource);
  }
  void issue_client_secret(std::string secret) {
    std::lock_guard lock(mutex_);
    client_secret_ = std::move(secret);
  }
  // The refresh token the token endpoint takes next (it rotates with every answer).
  void accept_refresh_token(std::string token) {
    std::lock_guard lock(mutex_);
    current_refresh_ = std::move(token);
  }
  void set_metadata(json metadata) {
    std::lock_guard lock(mutex_);
    metadata_ = std::move(metadata);
  }
  json default_metadata() const {
    return {{"issuer", origin()},
            {"authorization_endpoint", origin() + "/authorize"},
            {"token_endpoint", origin() + "/token"},
            {"registration_endpoint", origin() + "/register"},
            {"response_types_supported", {"code"}},
            {"code_challenge_methods_supported", {"S256"}}};
  }

  std::vector<Pairs> token_forms() const {
    std::lock_guard lock(mutex_);
    return token_forms_;
  }
  std::vector<Pairs> authorize_queries() const {
    std::lock_guard lock(mutex_);
    return authorize_queries_;
  }
  // Paths (with queries) in the order they were asked for.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }
  std::vector<::torvanel::testing::HttpRequest> requests() const { return server_.requests(); }
  // Every value the server handed out or took in that must stay secret.
  std::vector<std::string> secrets() const {
    std::lock_guard lock(mutex_);
    return secrets_;
  }

 private:
  ::torvanel::testing::HttpResponse answer(const ::torvanel::testing::HttpRequest& request) {
    const std::string_view target = request.target;
    const std::string path(target.substr(0, target.find('?')));
    Route own;
    {
      std::lock_guard lock(mutex_);
      if (auto it = routes_.find(path); it != routes_.end()) own = it->second;
    }
    if (own) return own(request);
    std::lock_guard lock(mutex_);
    if (path == "/.well-known/oauth-authorization-server")
      return json_answer(200, metadata_.is_null() ? default_metadata() : metadata_);
    if (path == "/register" && request.method == "POST") {
      auto body = parse_json(request.body);
      if (!body || !body->contains("redirect_uris")) return json_answer(400, {{"error", "invalid_client_metadata"}});
      registered_redirects_ = (*body)["redirect_uris"];
      json client = {{"client_id", fmt::format("client-{}", ++counter_)}};
      if (client_secret_) {
        client["client_secret"] = *client_secret_;
        secrets_.push_back(*client_secret_);
      }
      return json_answer(201, client);
    }
    if (path == "/authorize") {
      Pairs query = read_form(target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?') + 1));
      authorize_queries_.push_back(query);
      auto redirect = pair_value(query, "redirect_uri").value_or("");
      if (pair_value(query, "resource") != resource_ || pair_value(query, "code_challenge_method") != "S256")
        return {302,
                {{"Location", redirect + "?error=invalid_request&state=" + pair_value(query, "state").value_or("")}},
                ""};
      std::string code = fmt::format("code-{}-{}", ++counter_, random_hex(8));
      codes_[code] = {pair_value(query, "code_challenge").value_or(""), redirect};
      secrets_.push_back(code);
      return {
          302,
          {{"Location", fmt::format("{}?code={}&state={}", redirect, code, pair_value(query, "state").value_or(""))}},
          ""};
    }
    if (path == "/token" && request.method == "POST") {
      Pairs form = read_form(request.body);
      token_forms_.push_back(form);
      if (pair_value(form, "resource") != resource_) return json_answer(400, {{"error", "invalid_target"}});
      auto grant = pair_value(form, "grant_type");
      if (grant == "authorization_code") {
        auto code = codes_.find(pair_value(form, "code").value_or(""));
        if (code == codes_.end()) return json_answer(400, {{"error", "invalid_grant"}});
        auto verifier = pair_value(form, "code_verifier").value_or("");
        secrets_.push_back(verifier);
        if (challenge_of(verifier) != code->second.first || pair_value(form, "redirect_uri") != code->second.second)
          return json_answer(400, {{"error", "invalid_grant"}});
        codes_.erase(code);
      } else if (grant == "refresh_token") {
        if (!current_refresh_ || pair_value(form, "refresh_token") != *current_refresh_)
          return json_answer(400, {{"error", "invalid_grant"}});
      } else {
        return json_answer(400, {{"error", "unsupported_grant_type"}});
      }
      const int n = ++counter_;
      std::string access = fmt::format("tv-access-{}-{}", n, random_hex(8));
      current_refresh_ = fmt::format("tv-refresh-{}-{}", n, random_hex(8));
      secrets_.push_back(access);
      secrets_.push_back(*current_refresh_);
      return json_answer(200, {{"access_token", access},
                               {"token_type", "Bearer"},
                               {"expires_in", 3600},
                               {"refresh_token", *current_refresh_}});
    }
    return {404, {{"Content-Type", "text/plain"}}, "not found"};
  }

  static std::string challenge_of(const std::string& verifier) { return base64url_encode(sha256_bytes(verifier)); }

  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::optional<std::string> resource_;
  std::optional<std::string> client_secret_;
  json metadata_;
  json registered_redirects_;
  std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> challenge, redirect
  std::optional<std::string> current_refresh_;
  std::vector<Pairs> token_forms_, authorize_queries_;
  std::vector<std::string> secrets_;
  int counter_ = 0;
  ::torvanel::testing::LoopbackHttpServer server_;  // last: stops before the members it uses
};

// The browser of the tests: `curl -sL <url>`, which follows the authorization redirect to
// the callback. Counts its calls; the curls are waited for when it goes.
class CurlOpener {
 public:
  ~CurlOpener() { wait_all(); }
  std::function<Status(const std::string&)> fn() {
    return [this](const std::string& url) -> Status {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
      ProcessSpec spec;
      spec.argv = {"curl", "-sL", "--max-time", "20", url};
      auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
      if (!child) return fail(child.error());
      children_.push_back(std::move(*child));
      return ok();
    };
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  void wait_all() {
    std::lock_guard lock(mutex_);
    for (auto& c : children_) (void)c.wait();
    children_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<ChildProcess> children_;
};

}  // namespace torvanel::mcp::testing
