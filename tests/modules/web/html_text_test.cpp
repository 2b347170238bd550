// The text helpers of web search: entities, tag stripping, DuckDuckGo result pages, query
// encoding and the url key of de-duplication.
#include <gtest/gtest.h>

#include "modules/web/html_text.hpp"
#include "modules/web/search.hpp"

namespace torvanel::web {
namespace {

TEST(WebDecodeHtmlEntities, DecodesOnePassByTheTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each replacement is final: "&amp;lt;" gives "&lt;" and stops, where a second pass would make
  // it "<". A reference that cannot be decoded comes back byte for byte: the surrogate D800,
  // 110000 (one past the last code point, 10FFFF), 4294967296 (2^32, which would wrap to 0 in 32
  // bits), a reference without digits, and "&LT;", since names are case-sensitive.
  const Case cases[] = {
      {"&lt;b&gt; &quot;x&quot; &apos;y&apos;", "<b> \"x\" 'y'"},
      {"&amp;lt;", "&lt;"},
      {"&#x41;&#X41;&#65;", "AAA"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#4294967296;", "&#4294967296;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#;&#x;", "&#;&#x;"},
      {"a&nbsp;b", "a b"},
      {"&unknown;", "&unknown;"},
      {"&LT;", "&LT;"},
      {"&abcdefghijk;", "&abcdefghijk;"},    // ";" 12 bytes after "&": looked up, not known
      {"&#0000000065;", "A"},                // ";" 12 bytes after "&": decodes
      {"&#00000000065;", "&#00000000065;"},  // ";" 13 bytes after "&": left as is
      {"AT&T &amp; co", "AT&T & co"},
      {"tail &", "tail &"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.in), c.out) << c.in;
}

TEST(WebStripHtmlTags, DropsTagsAndCollapsesWhiteSpace) {
  // The lone ">" closes no tag and is dropped as well. The newline and two spaces shrink to one
  // space, and the blank left at the end is trimmed.
  EXPECT_EQ(strip_html_tags("<b>Hello</b>\n  world >"), "Hello world");
  // The literal is split before "b" because a hex escape takes every hex digit that follows:
  // "\x83b" would be read as one escape.
  EXPECT_EQ(strip_html_tags("  a\xC2\xA0\xE2\x80\x83"
                            "b  "),
            "a b");  // NBSP and EM SPACE are White_Space
  // A tag leaves no space behind, not even a line break, so the words on both sides join.
  EXPECT_EQ(strip_html_tags("<p>x<br/>y</p>"), "xy");
  // A "<" that is never closed swallows the rest of the text.
  EXPECT_EQ(strip_html_tags("<unclosed"), "");
}

TEST(WebDuckDuckGo, ReadsUddgTargetsAndTitles) {
  // The href is passed as it stands in the page, with "&amp;" still encoded. In the uddg value
  // "%2B" is a real plus and "+" is a space, so "a%2Bb+c" becomes "a+b c".
  auto link = parse_duckduckgo_html("//duckduckgo.com/l/?uddg=%2Fdocs%2Fa%2Bb+c&amp;rut=x", "<b>Docs</b> &amp; more");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->first, "/docs/a+b c");
  EXPECT_EQ(link->second, "Docs & more");

  auto plain = parse_duckduckgo_html("  https://example.com/x  ", "Title");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->first, "https://example.com/x");

  // "%25" decodes to "%", while "%zz" and the final "%" lack two hex digits and stay as written.
  auto bad_escape = parse_duckduckgo_html("/l/?uddg=100%25%zz%C3%A9%", "T");
  EXPECT_EQ(bad_escape->first, "100%%zz\xC3\xA9%");
  // There is no link when the uddg value is empty, or when the title is blank once its tags are
  // gone.
  EXPECT_FALSE(parse_duckduckgo_html("/l/?uddg=&rut=1", "T"));
  EXPECT_FALSE(parse_duckduckgo_html("https://example.com", "<i> </i>"));
}

TEST(WebDuckDuckGo, PairsSnippetsWithKeptLinksByPosition) {
  const char* page = R"(
    <div><a rel="nofollow" class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fone.example%2F&amp;rut=1">One</a>
    <a class="result__snippet" href="x">First <b>snippet</b></a></div>
    <div><a class="result__a" href="https://skip.example/"></a></div>
    <div><a class="result__a" href="https://two.example/">Two
    lines</a><a class="result__snippet">Second &amp; last</a></div>
    <div><a class="big result__a extra" data-x="1" href="https://three.example/">Three</a></div>)";
  auto hits = parse_duckduckgo_page(page, 8);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].url, "https://one.example/");
  EXPECT_EQ(hits[0].title, "One");
  EXPECT_EQ(hits[0].snippet, "First snippet");
  EXPECT_EQ(hits[1].url, "https://two.example/");
  EXPECT_EQ(hits[1].title, "Two lines");
  EXPECT_EQ(hits[1].snippet, "Second & last");
  EXPECT_EQ(hits[2].title, "Three");
  EXPECT_EQ(hits[2].snippet, "");
  // The limit counts kept links: the one without a title is passed over and does not use up a
  // place.
  EXPECT_EQ(parse_duckduckgo_page(page, 2).size(), 2u);
}

// A snippet belongs to the link it follows: one after a rejected link goes with nothing, and a
// hit whose result has no snippet gets "" rather than the next result's.
TEST(WebDuckDuckGo, ASnippetStaysWithTheLinkItFollows) {
  const char* page = R"(
    <a class="result__a" href="https://one.example/">One</a>
    <a class="result__a" href="https://skip.example/"> </a><a class="result__snippet">Skipped's</a>
    <a class="result__a" href="https://two.example/">Two</a>
    <a class="result__a" href="https://three.example/">Three</a><a class="result__snippet">Third's</a>
    <a class="result__a" href="https://four.example/">Four</a><a class="result__snippet">Fourth's</a>)";
  // Pairing by index alone would give One "Skipped's", Two "Third's" and Three "Fourth's".
  const std::pair<const char*, const char*> expected[] = {{"One", ""}, {"Two", ""}, {"Three", "Third's"}};
  auto hits = parse_duckduckgo_page(page, 3);
  ASSERT_EQ(hits.size(), 3u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].title, expected[i].first);
    EXPECT_EQ(hits[i].snippet, expected[i].second) << hits[i].title;
  }
  EXPECT_EQ(parse_duckduckgo_page(page, 8).back().snippet, "Fourth's");
}

TEST(WebSearchHelpers, EncodesQueriesAndKeysUrls) {
  EXPECT_EQ(encode_query_component("a b&c"), "a+b%26c");
  EXPECT_EQ(encode_query_component("\xC3\xA9"), "%C3%A9");
  // The slash and the plus are escaped; a bare "+" would read back as a space.
  EXPECT_EQ(encode_query_component("A-z_0.9~/+"), "A-z_0.9~%2F%2B");
  // The key is the whole url trimmed and lower-cased, path included. The two slashes count as
  // trailing ones only because the fragment is cut off.
  EXPECT_EQ(strip_url_fragment(" HTTPS://Example.com/Path//#frag "), "https://example.com/path");
  EXPECT_EQ(strip_url_fragment("https://example.com/path"), "https://example.com/path");
}

TEST(WebSearchHelpers, MapsProviderItemsThatHaveAllThreeTexts) {
  // Brave reads the snippet from "description" and Tavily from "content". The first and last items
  // therefore pass for Brave, the last with an empty description, and only the last passes for
  // Tavily.
  json items = json::parse(R"([
    {"title": "A &amp; B", "url": "https://a/", "description": "d &lt;1&gt;"},
    {"title": "no url", "description": "x"},
    {"title": 5, "url": "https://b/", "description": "x"},
    "not an object",
    {"title": "C", "url": "https://c/", "description": "", "content": "tavily text"}
  ])");
  auto brave = map_brave_results(items, 8);
  ASSERT_EQ(brave.size(), 2u);
  EXPECT_EQ(brave[0].title, "A & B");
  EXPECT_EQ(brave[0].snippet, "d <1>");
  auto tavily = map_tavily_results(items, 8);
  ASSERT_EQ(tavily.size(), 1u);
  EXPECT_EQ(tavily[0].snippet, "tavily text");
  EXPECT_EQ(map_brave_results(items, 1).size(), 1u);
}

}  // namespace
}  // namespace torvanel::web
