// Pages to Markdown: skipped elements, the conversion of common structures, the raw title,
// the cut on a character boundary, and the base element of the HTML form.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "modules/web/fetch.hpp"
#include "modules/web/markdown.hpp"

namespace torvanel::web {
namespace {

TEST(WebMarkdown, SkipsTheSixElementsWithTheirContent) {
  std::string page = R"(<html><head><title>T</title><style>.x{}</style></head><body>
    <nav>NAVTEXT</nav><p>kept</p><script>SCRIPTTEXT</script><style>STYLETEXT</style>
    <iframe>IFRAMETEXT</iframe><noscript>NOSCRIPTTEXT</noscript><div>more <footer>FOOTERTEXT</footer></div>
    </body></html>)";
  std::string md = html_to_markdown(page);
  EXPECT_EQ(md, "kept\n\nmore");
  for (const char* hidden : {"NAVTEXT", "SCRIPTTEXT", "STYLETEXT", "IFRAMETEXT", "NOSCRIPTTEXT", "FOOTERTEXT"})
    EXPECT_EQ(md.find(hidden), std::string::npos) << hidden;
}

TEST(WebMarkdown, ConvertsCommonStructures) {
  struct Case {
    const char* html;
    const char* markdown;
  };
  const Case cases[] = {
      {"<h1>Title</h1><h3>Sub <em>x</em></h3>", "# Title\n\n### Sub *x*"},
      {"<p>a <strong>bold</strong> and <a href=\"/x\" title=\"t\">link</a></p>", "a **bold** and [link](/x \"t\")"},
      {"<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul>", "- one\n- two\n  - inner"},
      {"<ol start=\"3\"><li>c</li><li>d</li></ol>", "3. c\n4. d"},
      {"<pre><code class=\"language-cpp\">int x;\n  y();\n</code></pre>", "```cpp\nint x;\n  y();\n```"},
      {"<p>use <code>a*b</code></p>", "use `a*b`"},
      {"<blockquote><p>q1</p><p>q2</p></blockquote>", "> q1\n>\n> q2"},
      {"<table><tr><th>h1</th><th>h2</th></tr><tr><td>a|b</td><td>c</td></tr></table>",
       "| h1 | h2 |\n| --- | --- |\n| a\\|b | c |"},
      {"<p>line<br>next</p><hr><img src=\"i.png\" alt=\"pic\">", "line\\\nnext\n\n---\n\n![pic](i.png)"},
      {"<p>5 * 3 = _x_ [y]</p>", "5 \\* 3 = \\_x\\_ \\[y\\]"},
      {"text   with\n\n  spaces", "text with spaces"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.html;
}

TEST(WebMarkdown, SurvivesDeepNesting) {
  // Unclosed nesting this deep would take the parser minutes; the text still comes through.
  std::string page;
  for (int i = 0; i < 100000; ++i) page += "<div><b>";
  page += "deep <script>var s = '<div><div>';</script>";
  std::string md = html_to_markdown(page);
  EXPECT_NE(md.find("deep"), std::string::npos);
  EXPECT_EQ(md.find("var s"), std::string::npos);
}

TEST(WebMarkdown, WritesValidUtf8WhateverTheCharacterReferences) {
  // Found by fuzzing: the HTML parser turned a reference past U+10FFFF that the page's end
  // cuts off into a lone 0xFF byte.
  struct Case {
    const char* html;
    const char* markdown;
  };
  const Case cases[] = {
      {"&#999999999999", "\xEF\xBF\xBD"},
      {"<b>x&#999999999999", "**x\xEF\xBF\xBD**"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#99999;", "\xF0\x98\x9A\x9F"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.html;
}

TEST(WebMarkdown, APageEndingInTheStartOfAnEndTagKeepsItAsText) {
  // Found by fuzzing: the nesting limiter read the byte after a final "</" (a read past the
  // page that AddressSanitizer reports).
  // Each page in a heap block of its exact size, so the byte after it is not a terminator.
  for (auto [html, markdown] : {std::pair{"a</", "a</"}, std::pair{"<b>x</", "**x</**"}}) {
    const std::vector<char> page(html, html + std::strlen(html));
    EXPECT_EQ(html_to_markdown(std::string_view(page.data(), page.size())), markdown) << html;
  }
}

TEST(WebFetchOutput, TitleIsTheRawTextOfTheFirstLowerCaseTitleTag) {
  EXPECT_EQ(page_title("<title>A &amp; B </title>"), std::optional<std::string>("A &amp; B "));
  EXPECT_EQ(page_title("<title></title>"), std::optional<std::string>(""));
  EXPECT_EQ(page_title("<TITLE>x</TITLE>"), std::nullopt);
  EXPECT_EQ(page_title("<title lang=\"en\">x</title>"), std::nullopt);
  EXPECT_EQ(page_title("<title>never closed"), std::nullopt);
}

TEST(WebFetchOutput, CutsOnACharacterBoundaryAndMarksIt) {
  const std::string marker(kTruncationMarker);
  ASSERT_EQ(marker.size(), 39u);
  EXPECT_EQ(cut_content("hello", 0), marker);
  EXPECT_EQ(cut_content("hello", 5), "hello");
  EXPECT_EQ(cut_content("hello", std::nullopt), "hello");
  EXPECT_EQ(cut_content("ab\xC3\xA9z", 3), "ab" + marker);  // "é" straddles byte 3: dropped whole
  EXPECT_EQ(cut_content("ab\xC3\xA9z", 4), "ab\xC3\xA9" + marker);

  auto out = page_to_markdown("<title>T</title><p>hello world</p>", 0);
  EXPECT_EQ(out.content, marker);
  EXPECT_EQ(out.byte_length, 39u);
  EXPECT_EQ(out.title, std::optional<std::string>("T"));
  EXPECT_EQ(dump_json(write_fetch_output_json(out)),
            R"({"byte_length":39,"content":"\n\n[Content truncated due to size limit]","title":"T"})");
  EXPECT_EQ(dump_json(fetch_output_record(page_to_markdown("<p>x</p>", std::nullopt))),
            R"({"content":"x","title":null,"byte_length":1})");
}

TEST(WebFetchHtml, InsertsTheBaseElementAfterTheFirstPlainHeadTag) {
  const std::string url = "https://example.com/a?b=1&c=\"x\"";
  const std::string base = R"(<base href="https://example.com/a?b=1&amp;c=&quot;x&quot;" />)";
  EXPECT_EQ(insert_base_element("<html><HEAD><title>t</title></HEAD></html>", url),
            "<html><HEAD>" + base + "<title>t</title></HEAD></html>");
  EXPECT_EQ(insert_base_element("<html><head lang=\"en\"></head></html>", url),
            base + "<html><head lang=\"en\"></head></html>");
  EXPECT_EQ(insert_base_element("no head at all", url), base + "no head at all");
}

TEST(WebFetchTool, ReadsUrlAndEitherMaximum) {
  EXPECT_EQ(run_web_fetch_tool(json::object()).error(), "web_fetch requires `url`.");
  EXPECT_EQ(run_web_fetch_tool({{"url", 5}}).error(), "web_fetch requires `url`.");
  // A refused host fails before anything is sent, with the web client's text.
  EXPECT_EQ(run_web_fetch_tool({{"url", "http://127.0.0.1:9/"}, {"max_length", -1}}).error(),
            "host 127.0.0.1 resolves to a private/loopback address; refusing to fetch it");
}

}  // namespace
}  // namespace torvanel::web
