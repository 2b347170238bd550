// The agent's web_search and web_fetch tools through the dispatcher, against loopback fakes of
// the search services and of a public site (the network seams make a test host resolve to
// 127.0.0.1 and count as public); the refusals run with the real guard.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/text.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/tools/context.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/net/seams.hpp"
#include "modules/web/fetch.hpp"
#include "modules/web/search.hpp"
#include "modules/web/search_fakes.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::ScopedEnv;
using testing::SearchFakes;

using NoKeys = testing::NoSearchKeys;

ToolExecutionResult run(std::string_view name, const json& args) {
  ToolCallContext ctx;
  ctx.session_id = "web";
  return dispatch_tool("call-1", name, args, ctx, std::chrono::steady_clock::now());
}

HttpResponse html(std::string body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.headers["content-type"] = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// A DuckDuckGo result page: links 1..8, the second without a title (rejected), snippets
// only after links 1, 3 and 6.
std::string duckduckgo_page(const std::string& query) {
  std::string page = "<html><body>";
  for (int i = 1; i <= 8; ++i) {
    const std::string title = i == 2 ? "" : fmt::format("{} {}", query, i);
    page += fmt::format(
        R"(<div class="result"><a rel="nofollow" class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2F{}.example%2F{}&amp;rut=x">{}</a>)",
        query, i, title);
    if (i == 1 || i == 3 || i == 6)
      page += fmt::format(R"(<a class="result__snippet" href="x">about <b>{}</b> &amp; more</a>)", i);
    page += "</div>\n";
  }
  return page + "</body></html>";
}

TEST(WebSearchTool, AnswersWhatTheSearchAnswers) {
  NoKeys none;
  SearchFakes fakes([](const std::string& provider, const std::string& query) {
    if (provider == "brave") return testing::json_response(testing::brave_hits(query, 3));
    if (query == "broken") return html("<p>upstream down</p>", 500);
    return html(duckduckgo_page(query));
  });
  for (bool brave : {false, true}) {
    SCOPED_TRACE(brave ? "brave" : "duckduckgo");
    ScopedEnv key("BRAVE_SEARCH_API_KEY", brave ? std::optional<std::string>("k") : std::nullopt);
    const json args = {{"queries", {" first ", 7, "", "second"}}};
    auto direct = web::run_web_search(nullptr, args);
    ASSERT_TRUE(direct) << direct.error();
    auto r = run("web_search", args);
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.result, *direct);
    EXPECT_EQ(r.result["provider"], brave ? "brave" : "duckduckgo");
    EXPECT_EQ(r.result["queries"], json({"first", "second"}));
  }

  // Each snippet stays on the hit whose link it follows; the rejected link moves nothing.
  auto page = run("web_search", {{"queries", {"ddg"}}});
  ASSERT_TRUE(page.success) << page.error.value_or("");
  const json& hits = page.result["results"];
  ASSERT_EQ(hits.size(), 7u);
  const std::pair<int, const char*> expected[] = {
      {1, "about 1 & more"}, {3, "about 3 & more"}, {4, ""}, {5, ""}, {6, "about 6 & more"}, {7, ""}, {8, ""}};
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hits[i]["url"], fmt::format("https://ddg.example/{}", expected[i].first));
    EXPECT_EQ(hits[i]["title"], fmt::format("ddg {}", expected[i].first));
    EXPECT_EQ(hits[i]["snippet"], expected[i].second);
  }

  // A failing second query fails the call, whatever the first one found.
  auto failed = run("web_search", {{"queries", {"fine", "broken"}}});
  EXPECT_FALSE(failed.success);
  EXPECT_TRUE(failed.result.is_null());
  EXPECT_EQ(failed.error, "search: provider returned HTTP 500 Internal Server Error: <p>upstream down</p>");
  EXPECT_EQ(failed.error, web::run_web_search(nullptr, {{"queries", {"fine", "broken"}}}).error());

  // Refusals come before any request.
  const std::size_t sent = fakes.server->requests().size();
  json eleven = json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back(fmt::format("q{}", i));
  const std::pair<json, const char*> refusals[] = {
      {{{"queries", eleven}}, "`queries` must hold 1\u201310 non-empty strings."},
      {{{"queries", {" ", 3}}}, "`queries` must hold 1\u201310 non-empty strings."},
      {{{"queries", "one"}}, "`queries` must be an array of strings."},
      {json::array({"q"}), "web_search requires `queries`."},
  };
  for (const auto& [args, error] : refusals) {
    auto r = run("web_search", args);
    EXPECT_FALSE(r.success) << args.dump();
    EXPECT_EQ(r.error, error) << args.dump();
  }
  EXPECT_EQ(fakes.server->requests().size(), sent);
}

TEST(WebFetchTool, TheGuardRefusesPrivateAndCredentialedAddresses) {
  testing::LoopbackHttpServer server([](const HttpRequest&) { return html("<p>private</p>"); });
  const std::pair<json, std::string> cases[] = {
      {{{"url", "http://127.0.0.1/"}}, "host 127.0.0.1 resolves to a private/loopback address; refusing to fetch it"},
      {{{"url", server.url("/")}}, "host 127.0.0.1 resolves to a private/loopback address; refusing to fetch it"},
      {{{"url", "http://user:secret@example.com/"}}, "userinfo in url is not allowed"},
      {{{"url", 5}}, "web_fetch requires `url`."},
      {json::object(), "web_fetch requires `url`."},
  };
  for (const auto& [args, error] : cases) {
    auto r = run("web_fetch", args);
    EXPECT_FALSE(r.success) << args.dump();
    EXPECT_EQ(r.error, error) << args.dump();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(WebFetchTool, LimitsCountOnlyAsNumbersAndCutOnCharacters) {
  // About 2 MB of two-byte characters, so a byte limit lands inside one.
  std::string big = "<html><head><title>Big</title></head><body><p>";
  for (int i = 0; i < 1024 * 1024; ++i) big += "\xC3\xA9";
  big += "</p></body></html>";
  testing::LoopbackHttpServer server([&big](const HttpRequest& req) {
    if (req.target == "/big") return html(big);
    return html("<html><head><title>Small</title></head><body><p>" + std::string(400, 'x') + "</p></body></html>");
  });
  testing::FakeDns dns;
  dns.answers = {{"site.test", {"127.0.0.1"}}};
  net::ScopedNetworkSeams seams(testing::public_loopback(dns));
  const std::string small = fmt::format("http://site.test:{}/small", server.port());

  // A present max_length that is not a number means no limit, even beside a numeric maxLength.
  auto whole = run("web_fetch", {{"url", small}, {"max_length", "100"}, {"maxLength", 100}});
  ASSERT_TRUE(whole.success) << whole.error.value_or("");
  EXPECT_EQ(whole.result["content"], std::string(400, 'x'));
  EXPECT_EQ(whole.result["title"], "Small");
  EXPECT_EQ(whole.result["byte_length"], 400);
  auto cut = run("web_fetch", {{"url", small}, {"maxLength", 100}});
  ASSERT_TRUE(cut.success) << cut.error.value_or("");
  EXPECT_EQ(cut.result["content"], std::string(100, 'x') + std::string(web::kTruncationMarker));

  // 1001 falls inside a character: the cut moves back to its start.
  for (std::uint64_t limit : {1000u, 1001u}) {
    SCOPED_TRACE(limit);
    auto big_page =
        run("web_fetch", {{"url", fmt::format("http://site.test:{}/big", server.port())}, {"max_length", limit}});
    ASSERT_TRUE(big_page.success) << big_page.error.value_or("");
    const std::string content = big_page.result["content"];
    ASSERT_TRUE(content.ends_with(web::kTruncationMarker));
    const std::string kept = content.substr(0, content.size() - web::kTruncationMarker.size());
    EXPECT_EQ(kept.size(), 1000u);
    EXPECT_TRUE(is_valid_utf8(kept));
    EXPECT_EQ(big_page.result["byte_length"], content.size());
  }
}

}  // namespace
}  // namespace torvanel::harness
