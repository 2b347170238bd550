#pragma once
// Loopback fakes of the three search services in their own wire formats, reached under the
// host name search.test (which the seams resolve to 127.0.0.1 and count as public).
#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/json.hpp"
#include "modules/net/seams.hpp"
#include "modules/web/search.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

// The decoded value of query key `key` in a request target ("+" a space, "%XX" a byte).
inline std::string query_value(const std::string& target, const std::string& key) {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string query = target.substr(q + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (pair.starts_with(key + "=")) {
      std::string raw = pair.substr(key.size() + 1), out;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') out += ' ';
        else if (raw[i] == '%' && i + 2 < raw.size()) {
          out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else out += raw[i];
      }
      return out;
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return {};
}

// Neither search key in the environment, for the life of the value.
struct NoSearchKeys {
  ScopedEnv brave{"BRAVE_SEARCH_API_KEY", std::nullopt};
  ScopedEnv tavily{"TAVILY_API_KEY", std::nullopt};
};

struct SearchFakes {
  // Per query text: the answer of the provider the request went to.
  std::function<HttpResponse(const std::string& provider, const std::string& query)> answer;
  std::unique_ptr<LoopbackHttpServer> server;
  FakeDns dns;
  std::unique_ptr<net::ScopedNetworkSeams> seams;
  std::unique_ptr<web::ScopedSearchEndpoints> endpoints;

  explicit SearchFakes(std::function<HttpResponse(const std::string&, const std::string&)> fn) : answer(std::move(fn)) {
    server = std::make_unique<LoopbackHttpServer>([this](const HttpRequest& req) {
      if (req.target.starts_with("/res/v1/web/search")) return answer("brave", query_value(req.target, "q"));
      if (req.target == "/search") return answer("tavily", parse_json(req.body).value()["query"].get<std::string>());
      if (req.target.starts_with("/html/")) return answer("duckduckgo", query_value(req.target, "q"));
      HttpResponse r;
      r.status = 404;
      return r;
    });
    dns.answers = {{"search.test", {"127.0.0.1"}}};
    seams = std::make_unique<net::ScopedNetworkSeams>(public_loopback(dns));
    std::string base = fmt::format("http://search.test:{}", server->port());
    endpoints = std::make_unique<web::ScopedSearchEndpoints>(web::SearchEndpoints{base, base, base});
  }
};

inline HttpResponse json_response(const json& body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.headers["content-type"] = "application/json";
  r.body = dump_json(body);
  return r;
}

// n Brave-format hits whose urls are https://<prefix>/<i>.
inline json brave_hits(const std::string& prefix, int n) {
  json results = json::array();
  for (int i = 0; i < n; ++i)
    results.push_back({{"title", fmt::format("{} {}", prefix, i)},
                       {"url", fmt::format("https://{}/{}", prefix, i)},
                       {"description", "d"}});
  return {{"web", {{"results", results}}}};
}

}  // namespace torvanel::testing
