// Web search against loopback fakes of the three services: provider choice by environment
// keys, the requests each provider gets, merging and de-duplication, and the error texts.
#include <gtest/gtest.h>

#include "modules/web/search.hpp"
#include "modules/web/search_fakes.hpp"
#include "support/temp_home.hpp"

namespace torvanel::web {
namespace {

using testing::brave_hits;
using testing::HttpResponse;
using testing::json_response;
using testing::ScopedEnv;
using testing::SearchFakes;

using NoKeys = testing::NoSearchKeys;

TEST(WebSearchQueries, AreTrimmedFilteredAndCounted) {
  // With both variables cleared and no application passed, the search further down goes to
  // DuckDuckGo whatever the machine's environment holds.
  NoKeys keys;
  EXPECT_EQ(run_web_search(nullptr, json::object()).error(), "web_search requires `queries`.");
  EXPECT_EQ(run_web_search(nullptr, json::array()).error(), "web_search requires `queries`.");
  EXPECT_EQ(run_web_search(nullptr, {{"queries", "one"}}).error(), "`queries` must be an array of strings.");
  // The message has an en dash between the bounds. The count is taken after blank entries are
  // dropped, so two blank strings count as none, and eleven real ones are one too many.
  const std::string count_error = "`queries` must hold 1\u201310 non-empty strings.";
  EXPECT_EQ(run_web_search(nullptr, {{"queries", {"  ", ""}}}).error(), count_error);
  json eleven = json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back(fmt::format("q{}", i));
  EXPECT_EQ(run_web_search(nullptr, {{"queries", eleven}}).error(), count_error);

  // A page without result links is a valid answer with no hits, so the call below succeeds.
  SearchFakes fakes([](const std::string&, const std::string&) {
    HttpResponse r;
    r.body = "<html></html>";
    return r;
  });
  // The padding is trimmed, and the empty string and the number 7 are dropped without an error.
  // Only one query is left, hence one request.
  auto out = run_web_search(nullptr, {{"queries", {"  padded  ", "", 7}}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["queries"], json::array({"padded"}));
  EXPECT_EQ(fakes.server->requests().size(), 1u);
}

TEST(WebSearchProviders, AreChosenByTheKeysFound) {
  SearchFakes fakes([](const std::string& provider, const std::string& query) {
    if (provider == "brave") return json_response(brave_hits("b-" + query, 1));
    if (provider == "tavily")
      return json_response(
          {{"answer", "  the answer  "}, {"results", {{{"title", "t"}, {"url", "https://t/"}, {"content", "c"}}}}});
    HttpResponse r;
    r.body = R"(<a class="result__a" href="https://d/">D</a><a class="result__snippet">s</a>)";
    return r;
  });

  {
    // Both keys are set, which shows that Brave is preferred to Tavily. The spaces around the key
    // must be gone by the time it is sent as a header.
    ScopedEnv brave("BRAVE_SEARCH_API_KEY", " brave-key ");
    ScopedEnv tavily("TAVILY_API_KEY", "tavily-key");
    auto out = run_web_search(nullptr, {{"queries", {"a b&c", "\xC3\xA9"}}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["provider"], "brave");
    EXPECT_TRUE((*out)["answer"].is_null());
    // One request goes out for each query, in the order given.
    auto reqs = fakes.server->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    // The "&" of the query text has to arrive as "%26"; sent bare, it would end the q parameter
    // after "a b".
    EXPECT_EQ(reqs[0].target, "/res/v1/web/search?q=a+b%26c&count=8");
    EXPECT_EQ(reqs[1].target, "/res/v1/web/search?q=%C3%A9&count=8");
    EXPECT_EQ(reqs[0].headers["x-subscription-token"], "brave-key");
    EXPECT_EQ(reqs[0].headers["accept"], "application/json");
    EXPECT_TRUE(reqs[0].headers["user-agent"].starts_with("Mozilla/5.0 (Windows NT 10.0"));
  }
  {
    // A Brave key of spaces counts as missing.
    ScopedEnv brave("BRAVE_SEARCH_API_KEY", "   ");
    ScopedEnv tavily("TAVILY_API_KEY", "tavily-key");
    // The server is shared by the three blocks and its request list keeps growing, so the size
    // before the call is the index of this block's first request.
    auto before = fakes.server->requests().size();
    auto out = run_web_search(nullptr, {{"queries", {"q1", "q2"}}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["provider"], "tavily");
    // Both queries get the same padded answer from the fake; the output holds it once, trimmed.
    EXPECT_EQ((*out)["answer"], "the answer");
    EXPECT_EQ((*out)["results"].size(), 1u);  // the second query's hit has the same url
    auto req = fakes.server->requests().at(before);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.headers["authorization"], "Bearer tavily-key");
    EXPECT_EQ(req.headers["content-type"], "application/json");
    // The body is compared as text, so the order of its keys matters too: it is alphabetical.
    EXPECT_EQ(req.body, R"({"include_answer":true,"max_results":8,"query":"q1","search_depth":"basic"})");
  }
  {
    NoKeys none;
    auto before = fakes.server->requests().size();
    auto out = run_web_search(nullptr, {{"queries", {"x"}}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(
        dump_json(*out),
        R"({"answer":null,"provider":"duckduckgo","queries":["x"],"results":[{"snippet":"s","title":"D","url":"https://d/"}]})");
    auto req = fakes.server->requests().at(before);
    EXPECT_EQ(req.target, "/html/?q=x");
    EXPECT_EQ(req.headers["accept"], "text/html");
    // count gives 0 or 1 for each header, so a sum of 0 means that neither provider's credential
    // was sent.
    EXPECT_EQ(req.headers.count("x-subscription-token") + req.headers.count("authorization"), 0u);
  }
}

TEST(WebSearchMerging, KeepsTwentyDistinctHitsAndStopsSending) {
  ScopedEnv brave("BRAVE_SEARCH_API_KEY", "k");
  SearchFakes fakes([](const std::string&, const std::string& query) {
    if (query == "dups") {
      json hits = {{{"title", "first"}, {"url", "https://Example.com/Page/#top"}, {"description", ""}},
                   {{"title", "second"}, {"url", "https://example.com/page//"}, {"description", ""}},
                   {{"title", "no url"}, {"url", ""}, {"description", ""}},
                   {{"title", "third"}, {"url", "https://example.com/other"}, {"description", ""}}};
      return json_response({{"web", {{"results", hits}}}});
    }
    return json_response(brave_hits(query, 8));
  });
  json ten = json::array();
  for (int i = 0; i < 10; ++i) ten.push_back(fmt::format("q{}", i));
  auto out = run_web_search(nullptr, {{"queries", ten}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["results"].size(), 20u);
  EXPECT_EQ((*out)["queries"].size(), 10u);
  // Each query yields 8 hits, so the total is 8, then 16, and the third answer passes the limit of
  // 20. The other seven queries are not sent, though the output still lists all ten.
  EXPECT_EQ(fakes.server->requests().size(), 3u);
  // The first two queries fill places 0 to 15 and the third gives four more, so index 19 holds its
  // hit number 3.
  EXPECT_EQ((*out)["results"][19]["url"], "https://q2/3");

  auto dups = run_web_search(nullptr, {{"queries", {"dups"}}});
  ASSERT_TRUE(dups) << dups.error();
  ASSERT_EQ((*dups)["results"].size(), 2u);
  // The key serves only for comparison: the hit keeps its url as the provider wrote it, and the
  // first of the duplicates is the one that stays.
  EXPECT_EQ((*dups)["results"][0]["url"], "https://Example.com/Page/#top");
  EXPECT_EQ((*dups)["results"][1]["title"], "third");
}

TEST(WebSearchErrors, EndTheWholeCall) {
  ScopedEnv brave("BRAVE_SEARCH_API_KEY", "k");
  SearchFakes fakes([](const std::string&, const std::string& query) {
    if (query == "ok") return json_response(brave_hits("ok", 2));
    if (query == "bad json") {
      HttpResponse r;
      r.body = "{not json";
      return r;
    }
    if (query == "odd status") return json_response(json::object(), 599);
    HttpResponse r;
    r.status = 401;
    // The body is 25 characters of JSON and 400 of filler. The error text keeps the first 300,
    // which is why 275 of the filler are expected below.
    r.body = R"({"error":"invalid token"})" + std::string(400, 'z');
    return r;
  });
  // The first query succeeds with two hits, but the failure of the second discards them: the
  // caller gets the error and no partial result.
  auto unauthorized = run_web_search(nullptr, {{"queries", {"ok", "denied"}}});
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error(),
            "search: provider returned HTTP 401 Unauthorized: {\"error\":\"invalid token\"}" + std::string(275, 'z'));
  // 599 has no standard reason phrase, so a fixed text takes its place, and the short body follows
  // in full.
  EXPECT_EQ(run_web_search(nullptr, {{"queries", {"odd status"}}}).error(),
            "search: provider returned HTTP 599 <unknown status code>: {}");
  // Only the start is compared, as the rest is the parser's own message.
  EXPECT_TRUE(run_web_search(nullptr, {{"queries", {"bad json"}}})
                  .error()
                  .starts_with("search: brave returned invalid JSON: "));

  // Answers that only give fewer hits are no errors.
  ScopedEnv tavily_only("BRAVE_SEARCH_API_KEY", std::nullopt);
  ScopedEnv tavily("TAVILY_API_KEY", "t");
  // The body is valid JSON but an array of numbers, not an object with results, and it counts as
  // zero hits. This second set of fakes is built while the first is alive and is destroyed before
  // it, so their scoped seams and endpoints nest.
  SearchFakes odd([](const std::string&, const std::string&) { return json_response(json::array({1, 2})); });
  auto empty = run_web_search(nullptr, {{"queries", {"x"}}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE((*empty)["results"].empty());
}

TEST(WebSearchErrors, RefusedServiceAddressFailsBeforeSending) {
  ScopedEnv brave("BRAVE_SEARCH_API_KEY", "k");
  // Without the seams the loopback endpoint is what it is: refused, nothing sent.
  ScopedSearchEndpoints endpoints({"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"});
  // The client's refusal comes back unchanged, without the "search: " that starts the provider
  // errors.
  EXPECT_EQ(run_web_search(nullptr, {{"queries", {"x"}}}).error(),
            "host 127.0.0.1 resolves to a private/loopback address; refusing to fetch it");
}

}  // namespace
}  // namespace torvanel::web
