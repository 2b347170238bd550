#pragma once
// Web search for the agent: one provider per call chosen by the keys the user configured
// (Brave Search, else Tavily, else the keyless DuckDuckGo HTML page), one request per query,
// hits merged into at most 20 without duplicate URLs.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/invocation.hpp"

namespace torvanel::web {

enum class SearchProvider { Brave, Tavily, DuckDuckGo };
std::string_view search_provider_id(SearchProvider provider);

struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};

// Where each provider is reached (scheme, host and port; the paths are fixed).
struct SearchEndpoints {
  std::string brave = "https://api.search.brave.com";
  std::string tavily = "https://api.tavily.com";
  std::string duckduckgo = "https://html.duckduckgo.com";
};
SearchEndpoints search_endpoints();

// Replaces the endpoints for its lifetime (tests point them at loopback fakes).
class ScopedSearchEndpoints {
 public:
  explicit ScopedSearchEndpoints(SearchEndpoints endpoints);
  ~ScopedSearchEndpoints();
  ScopedSearchEndpoints(const ScopedSearchEndpoints&) = delete;
  ScopedSearchEndpoints& operator=(const ScopedSearchEndpoints&) = delete;

 private:
  SearchEndpoints previous_;
};

// The key from the environment variable (trimmed), else from the secret store (as stored)
// when `app` has the secret store registered; a store error counts as no key.
std::optional<std::string> read_api_key_env_or_secret(const host::AppContext* app, const char* env_name,
                                                      std::string_view account);
std::pair<SearchProvider, std::optional<std::string>> pick_search_provider(const host::AppContext* app);

// Unreserved bytes stay, a space becomes "+", anything else "%XX".
std::string encode_query_component(std::string_view text);

std::vector<SearchHit> map_brave_results(const json& items, std::size_t n);
std::vector<SearchHit> map_tavily_results(const json& items, std::size_t n);
// One DuckDuckGo result link: (url, title), or nothing when either is empty.
std::optional<std::pair<std::string, std::string>> parse_duckduckgo_html(std::string_view href,
                                                                         std::string_view inner_html);
// The first `n` accepted result links of a DuckDuckGo page; each takes the first snippet that
// follows its own link before the next result link, or "" when there is none.
std::vector<SearchHit> parse_duckduckgo_page(std::string_view html, std::size_t n);

// The key two hits share when they name the same page.
std::string strip_url_fragment(std::string_view url);

struct WebSearchOutput {
  SearchProvider provider = SearchProvider::DuckDuckGo;
  std::optional<std::string> answer;
  std::vector<std::string> queries;
  std::vector<SearchHit> results;
};
json write_search_output_json(const WebSearchOutput& output);

// The web_search tool: `args` is the tool call's JSON object ({"queries": [...]}); `app`
// may be null (then only environment variables give keys).
Result<json> run_web_search(const host::AppContext* app, const json& args);

}  // namespace torvanel::web
