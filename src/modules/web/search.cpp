#include "modules/web/search.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/http_client.hpp"
#include "core/text.hpp"
#include "modules/secrets/keyring.hpp"
#include "modules/secrets/secrets_commands.hpp"
#include "modules/web/html_text.hpp"
#include "modules/web/web_client.hpp"

namespace torvanel::web {

namespace {

constexpr std::size_t kHitsPerQuery = 8;
constexpr std::size_t kMaxHits = 20;
constexpr std::size_t kMaxQueries = 10;
constexpr std::size_t kErrorExcerptChars = 300;
constexpr std::string_view kSecretService = "Torvanel";

std::mutex& endpoints_mutex() {
  static std::mutex m;
  return m;
}
SearchEndpoints& endpoints() {
  static SearchEndpoints e;
  return e;
}

Result<std::vector<std::string>> read_queries(const json& args) {
  if (!args.is_object() || !args.contains("queries")) return fail("web_search requires `queries`.");
  const json& queries = args["queries"];
  if (!queries.is_array()) return fail("`queries` must be an array of strings.");
  std::vector<std::string> out;
  for (const auto& q : queries) {
    if (!q.is_string()) continue;
    std::string_view trimmed = trim_whitespace(q.get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  if (out.empty() || out.size() > kMaxQueries)
    return fail(fmt::format("`queries` must hold 1\u2013{} non-empty strings.", kMaxQueries));
  return out;
}

// One request through the vetted web client, with the 2xx check.
Result<std::string> web_search_fetch(const std::string& url, std::string_view method,
                                     const std::vector<http::Header>& headers, std::optional<std::string> body) {
  auto vetted = TRY(open_vetted_client(url));
  http::Request request;
  request.method = std::string(method);
  request.url = vetted.url.request_url();
  for (const auto& h : headers) {
    for (char ch : h.value) {
      auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F) return fail("search: request failed: failed to parse header value");
    }
    request.headers.push_back(h);
  }
  request.body = std::move(body);
  auto response = send_web_request(vetted, std::move(request));
  if (!response) return fail(fmt::format("search: request failed: {}", response.error()));
  auto text = read_body_text(**response);
  if (!text) return fail(fmt::format("search: cannot read the response: {}", text.error()));
  int status = (*response)->status();
  if (status >= 200 && status <= 299) return std::move(*text);
  std::string_view reason = http::reason_phrase(status);
  return fail(fmt::format("search: provider returned HTTP {} {}: {}", status,
                          reason.empty() ? std::string_view("<unknown status code>") : reason,
                          utf8_substr(*text, 0, kErrorExcerptChars)));
}

struct QueryAnswer {
  std::vector<SearchHit> hits;
  std::optional<std::string> answer;
};

Result<QueryAnswer> search_brave(const std::string& query, const std::string& key) {
  std::string url = fmt::format("{}/res/v1/web/search?q={}&count={}", search_endpoints().brave,
                                encode_query_component(query), kHitsPerQuery);
  auto body = TRY(web_search_fetch(url, "GET", {{"Accept", "application/json"}, {"X-Subscription-Token", key}}, {}));
  auto parsed = parse_json(body);
  if (!parsed) return fail(fmt::format("search: brave returned invalid JSON: {}", parsed.error()));
  QueryAnswer answer;
  static const json::json_pointer results_at("/web/results");
  if (parsed->contains(results_at) && (*parsed)[results_at].is_array())
    answer.hits = map_brave_results((*parsed)[results_at], kHitsPerQuery);
  return answer;
}

Result<QueryAnswer> search_tavily(const std::string& query, const std::string& key) {
  json request = {
      {"query", query}, {"max_results", kHitsPerQuery}, {"search_depth", "basic"}, {"include_answer", true}};
  std::string url = search_endpoints().tavily + "/search";
  auto body = TRY(web_search_fetch(
      url, "POST", {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}}, dump_json(request)));
  auto parsed = parse_json(body);
  if (!parsed) return fail(fmt::format("search: tavily returned invalid JSON: {}", parsed.error()));
  QueryAnswer answer;
  if (parsed->is_object()) {
    auto results = parsed->find("results");
    if (results != parsed->end() && results->is_array()) answer.hits = map_tavily_results(*results, kHitsPerQuery);
    auto text = parsed->find("answer");
    if (text != parsed->end() && text->is_string()) {
      std::string_view trimmed = trim_whitespace(text->get_ref<const std::string&>());
      if (!trimmed.empty()) answer.answer = std::string(trimmed);
    }
  }
  return answer;
}

Result<QueryAnswer> search_duckduckgo(const std::string& query) {
  std::string url = fmt::format("{}/html/?q={}", search_endpoints().duckduckgo, encode_query_component(query));
  auto body = TRY(web_search_fetch(url, "GET", {{"Accept", "text/html"}}, {}));
  return QueryAnswer{parse_duckduckgo_page(body, kHitsPerQuery), std::nullopt};
}

std::vector<SearchHit> map_results(const json& items, std::size_t n, const char* snippet_key) {
  std::vector<SearchHit> hits;
  for (const auto& item : items) {
    if (hits.size() >= n) break;
    if (!item.is_object()) continue;
    auto title = item.find("title");
    auto url = item.find("url");
    auto snippet = item.find(snippet_key);
    if (title == item.end() || url == item.end() || snippet == item.end() || !title->is_string() || !url->is_string() ||
        !snippet->is_string())
      continue;
    hits.push_back(SearchHit{decode_html_entities(title->get_ref<const std::string&>()), url->get<std::string>(),
                             decode_html_entities(snippet->get_ref<const std::string&>())});
  }
  return hits;
}

// The uddg= value of a DuckDuckGo redirect link: "%XX" decoded, "+" a space.
std::string decode_uddg(std::string_view value) { return utf8_lossy(percent_decode(value, PlusSign::Space)); }

const RE2& result_link_pattern() {
  static const RE2 re(R"re((?s)<a[^>]*class="[^"]*result__a[^"]*"[^>]*href="([^"]+)"[^>]*>(.*?)</a>)re");
  return re;
}
const RE2& result_snippet_pattern() {
  static const RE2 re(R"re((?s)<a[^>]*class="[^"]*result__snippet[^"]*"[^>]*>(.*?)</a>)re");
  return re;
}

}  // namespace

std::string_view search_provider_id(SearchProvider provider) {
  switch (provider) {
    case SearchProvider::Brave: return "brave";
    case SearchProvider::Tavily: return "tavily";
    case SearchProvider::DuckDuckGo: return "duckduckgo";
  }
  return "duckduckgo";
}

SearchEndpoints search_endpoints() {
  std::lock_guard lock(endpoints_mutex());
  return endpoints();
}

ScopedSearchEndpoints::ScopedSearchEndpoints(SearchEndpoints replacement) {
  std::lock_guard lock(endpoints_mutex());
  previous_ = std::exchange(endpoints(), std::move(replacement));
}

ScopedSearchEndpoints::~ScopedSearchEndpoints() {
  std::lock_guard lock(endpoints_mutex());
  endpoints() = std::move(previous_);
}

std::optional<std::string> read_api_key_env_or_secret(const host::AppContext* app, const char* env_name,
                                                      std::string_view account) {
  if (const char* value = std::getenv(env_name); value && is_valid_utf8(value)) {
    std::string_view trimmed = trim_whitespace(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (!app || !app->states.find<secrets::SecretsState>()) return std::nullopt;
  auto stored = secrets::keyring_get_secret(kSecretService, account);
  if (!stored || !*stored || trim_whitespace(**stored).empty()) return std::nullopt;
  return **stored;
}

std::pair<SearchProvider, std::optional<std::string>> pick_search_provider(const host::AppContext* app) {
  if (auto key = read_api_key_env_or_secret(app, "BRAVE_SEARCH_API_KEY", "brave-search-api-key"))
    return {SearchProvider::Brave, key};
  if (auto key = read_api_key_env_or_secret(app, "TAVILY_API_KEY", "tavily-api-key"))
    return {SearchProvider::Tavily, key};
  return {SearchProvider::DuckDuckGo, std::nullopt};
}

std::string encode_query_component(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out += ch;
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::vector<SearchHit> map_brave_results(const json& items, std::size_t n) {
  return map_results(items, n, "description");
}
std::vector<SearchHit> map_tavily_results(const json& items, std::size_t n) { return map_results(items, n, "content"); }

std::optional<std::pair<std::string, std::string>> parse_duckduckgo_html(std::string_view href_html,
                                                                         std::string_view inner_html) {
  std::string href = decode_html_entities(href_html);
  std::string url;
  if (auto at = href.find("uddg="); at != std::string::npos) {
    std::string_view value = std::string_view(href).substr(at + 5);
    value = value.substr(0, value.find('&'));
    url = decode_uddg(value);
  } else {
    url = std::string(trim_whitespace(href));
  }
  std::string title = decode_html_entities(strip_html_tags(inner_html));
  if (url.empty() || title.empty()) return std::nullopt;
  return std::make_pair(std::move(url), std::move(title));
}

std::vector<SearchHit> parse_duckduckgo_page(std::string_view html, std::size_t n) {
  // A hit's snippet is the first one between its own link and the next result link, kept or
  // not: a rejected link or a result without a snippet never moves a snippet onto another hit.
  struct Link {
    std::size_t start = 0, end = 0;
    std::optional<std::pair<std::string, std::string>> kept;
  };
  const re2::StringPiece page(html.data(), html.size());
  const RE2& link_re = result_link_pattern();
  std::vector<Link> links;
  std::size_t kept = 0;
  std::size_t at = 0;
  std::size_t boundary = html.size();  // where the link after the last one read begins
  re2::StringPiece groups[3];
  while (at <= html.size() && link_re.Match(page, at, html.size(), RE2::UNANCHORED, groups, 3)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - html.data());
    if (kept == n) {
      boundary = start;
      break;
    }
    Link link{start, start + groups[0].size(),
              parse_duckduckgo_html(std::string_view(groups[1].data(), groups[1].size()),
                                    std::string_view(groups[2].data(), groups[2].size()))};
    if (link.kept) ++kept;
    at = std::max(link.end, start + 1);
    links.push_back(std::move(link));
  }
  std::vector<SearchHit> hits;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (!links[i].kept) continue;
    const std::size_t until = i + 1 < links.size() ? links[i + 1].start : boundary;
    const std::size_t from = std::min(links[i].end, until);
    re2::StringPiece region(html.data() + from, until - from), snippet;
    std::string text;
    if (RE2::PartialMatch(region, result_snippet_pattern(), &snippet))
      text = decode_html_entities(strip_html_tags(std::string_view(snippet.data(), snippet.size())));
    hits.push_back(SearchHit{std::move(links[i].kept->second), std::move(links[i].kept->first), std::move(text)});
  }
  return hits;
}

std::string strip_url_fragment(std::string_view url) {
  std::string_view cut = trim_whitespace(url.substr(0, url.find('#')));
  while (!cut.empty() && cut.back() == '/') cut.remove_suffix(1);
  return ascii_lower(cut);
}

json write_search_output_json(const WebSearchOutput& output) {
  json results = json::array();
  for (const auto& hit : output.results)
    results.push_back(json{{"title", hit.title}, {"url", hit.url}, {"snippet", hit.snippet}});
  return json{{"provider", search_provider_id(output.provider)},
              {"answer", or_null<json>(output.answer)},
              {"queries", output.queries},
              {"results", std::move(results)}};
}

Result<json> run_web_search(const host::AppContext* app, const json& args) {
  WebSearchOutput output;
  output.queries = TRY(read_queries(args));
  auto [provider, key] = pick_search_provider(app);
  output.provider = provider;
  std::vector<std::string> seen;
  for (const auto& query : output.queries) {
    if (output.results.size() >= kMaxHits) break;
    QueryAnswer answer;
    switch (provider) {
      case SearchProvider::Brave: answer = TRY(search_brave(query, *key)); break;
      case SearchProvider::Tavily: answer = TRY(search_tavily(query, *key)); break;
      case SearchProvider::DuckDuckGo: answer = TRY(search_duckduckgo(query)); break;
    }
    if (!output.answer && answer.answer) output.answer = std::move(answer.answer);
    for (auto& hit : answer.hits) {
      if (output.results.size() >= kMaxHits) break;
      if (hit.url.empty()) continue;
      std::string url_key = strip_url_fragment(hit.url);
      if (std::find(seen.begin(), seen.end(), url_key) != seen.end()) continue;
      seen.push_back(std::move(url_key));
      output.results.push_back(std::move(hit));
    }
  }
  return write_search_output_json(output);
}

}  // namespace torvanel::web
