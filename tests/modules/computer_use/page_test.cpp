// Computer use on the automated browser's page: the real Chromium, launched visible at
// 1280 x 800 under browser_env's Xvfb, against fixture pages on loopback that log what reaches
// them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/base64.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/browser/launch.hpp"
#include "modules/browser/page.hpp"
#include "modules/browser/params.hpp"
#include "modules/computer_use/commands.hpp"
#include "support/browser_env.hpp"
#include "support/temp_home.hpp"

namespace torvanel::computer_use {
namespace {

using namespace std::chrono_literals;

class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::inside_browser_env()) << "run through tests/support/browser_env";
    ASSERT_TRUE(browser::detect_chromium_browser()) << "chromium is not installed (scripts/setup installs it)";
    ASSERT_TRUE(ctx_.states.manage(state_));
    std::string buttons;
    for (int i = 0; i < 250; ++i) buttons += "<button>Submit " + std::to_string(i) + "</button>";
    pages_.add_html("/find",
                    "<!doctype html><body>" + buttons + "<a href='#'>" + std::string(300, 'L') +
                        "</a><button style='width:0;height:0;padding:0;border:0;overflow:hidden'>Hidden</button>"
                        "<div role='button'>Café</div><input placeholder='Search here'></body>");
    pages_.add_html("/events", R"(<!doctype html><body style="margin:0;height:5000px">
<input id="t" style="position:fixed;left:600px;top:10px">
<div id="pad" style="position:fixed;left:0;top:0;width:400px;height:400px"></div>
<script>
window.__log = [];
window.__at = [];
for (const type of ['mousemove', 'mousedown', 'mouseup', 'contextmenu', 'click'])
  document.getElementById('pad').addEventListener(type, e => {
    window.__log.push(type + ':' + e.button);
    window.__at.push(type + ':' + e.button + '@' + e.clientX + ',' + e.clientY);
    if (type === 'contextmenu') e.preventDefault();
  });
</script></body>)");
  }
  void TearDown() override { browser::shutdown_browser(*state_); }

  void open(const std::string& path) {
    static const json config{{"headless", false}, {"viewport", {{"width", 1280}, {"height", 800}}}};
    auto loaded = browser::with_browser_session(
        *state_, config, [&](browser::BrowserSession& s) { return browser::page_navigate(s, pages_.url(path), 30s); });
    ASSERT_TRUE(loaded) << loaded.error();
  }
  json eval(const std::string& expression) {
    auto value = browser::with_browser_session(*state_, nullptr, [&](browser::BrowserSession& s) -> Result<json> {
      auto [id, index] = TRY(browser::active_tab_session(s));
      (void)index;
      return browser::page_evaluate(*s.cdp, id, expression, 15s);
    });
    EXPECT_TRUE(value) << value.error();
    return value ? *value : json();
  }
  std::vector<CuElement> find(const std::string& query, std::uint32_t limit) {
    auto found = cu_find_impl(ctx_, "page", query, limit);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<CuElement>{};
  }

  testing::TempHome home_;
  testing::FixturePages pages_;
  host::AppContext ctx_;
  std::shared_ptr<browser::BrowserState> state_ = std::make_shared<browser::BrowserState>();
};

TEST_F(Page, FindOnThePage) {
  open("/find");
  EXPECT_EQ(find("", 500).size(), 200u);

  const auto submit = find("SUBMIT 249", 40);
  ASSERT_EQ(submit.size(), 1u);
  EXPECT_EQ(submit[0].name, "Submit 249");
  EXPECT_EQ(submit[0].role, "button");
  EXPECT_GT(submit[0].width, 0);
  EXPECT_EQ(submit[0].center_x, submit[0].x + submit[0].width / 2);

  const auto link = find("lll", 40);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].name, std::string(160, 'L'));
  EXPECT_EQ(link[0].role, "a");

  EXPECT_TRUE(find("hidden", 40).empty());  // zero size
  EXPECT_TRUE(find("É", 40).empty());       // the page lower-cases ASCII only
  const auto cafe = find("é", 40);
  ASSERT_EQ(cafe.size(), 1u);
  EXPECT_EQ(cafe[0].role, "button");
  const auto search = find("search", 40);
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].role, "input");
}

// The size of a PNG from its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& base64) {
  const auto bytes = base64_decode(base64);
  if (!bytes || bytes->size() < 24) return {0, 0};
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t((*bytes)[at]) << 24) | (std::uint32_t((*bytes)[at + 1]) << 16) |
           (std::uint32_t((*bytes)[at + 2]) << 8) | std::uint32_t((*bytes)[at + 3]);
  };
  return {be32(16), be32(20)};
}

TEST_F(Page, ScreenshotReportsTheViewport) {
  open("/events");
  // The window is 1280 x 800; the page's viewport is that less the browser's own bars.
  const json viewport = eval("[document.documentElement.clientWidth, document.documentElement.clientHeight]");
  for (const std::optional<bool> full :
       {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
    auto shot = cu_screenshot_impl(ctx_, "browser", full);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->target, "page");
    EXPECT_EQ(shot->mime, "image/png");
    EXPECT_LE(shot->width, 1280u);
    EXPECT_LE(shot->height, 800u);
    EXPECT_EQ(shot->bytes, browser::base64_decoded_len(shot->data));
    // The image itself: the viewport, or the whole 5000 px tall page (while it is taken the
    // browser lays the page out without its scroll bar, which the width it reports shows).
    const auto [w, h] = png_size(shot->data);
    if (full.value_or(false)) {
      EXPECT_EQ(h, 5000u);
      continue;
    }
    EXPECT_EQ(shot->width, viewport[0].get<std::uint32_t>());
    EXPECT_EQ(shot->height, viewport[1].get<std::uint32_t>());
    EXPECT_GE(w, shot->width);  // the image holds the scroll bar too
    EXPECT_EQ(h, shot->height);
  }
}

// Which side a target text reaches: the page hears a click at exactly its own (50, 60) only
// through the DevTools protocol; a desktop click at screen (50, 60) lands above the page's
// viewport, on the browser's own bar.
TEST_F(Page, TargetTextsChooseThePageOrTheDesktop) {
  open("/events");
  const struct {
    std::optional<std::string> target;
    bool page;
  } cases[] = {{"page", true},  {" page\n", true}, {"browser", true},
               {"Page", false}, {"", false},       {std::nullopt, false}};
  for (const auto& c : cases) {
    eval("window.__at = []");
    auto clicked = cu_click_impl(ctx_, c.target, 50, 60, std::nullopt, std::nullopt);
    ASSERT_TRUE(clicked) << clicked.error();
    const bool heard = eval("window.__at.includes('mousedown:0@50,60')").get<bool>();
    EXPECT_EQ(heard, c.page) << c.target.value_or("<absent>");
  }
  // The desktop click is real X input: lower on the screen it reaches the page, shifted by the
  // browser window's place and bars.
  eval("window.__at = []");
  ASSERT_TRUE(cu_click_impl(ctx_, "Page", 50, 300, std::nullopt, std::nullopt));
  const std::string shifted = "window.__at.some(e => /^mousedown:0@[0-9]+,([0-9]+)$/.test(e) && +RegExp.$1 < 300)";
  ASSERT_TRUE(testing::wait_until([&] { return eval(shifted).get<bool>(); }, 5s)) << eval("window.__at.join(' ')");
}

TEST_F(Page, InputReachesThePage) {
  open("/events");
  auto clicked = cu_click_impl(ctx_, " page\n", 100, 100, std::string("right"), std::nullopt);
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_EQ(*clicked, (json{{"x", 100}, {"y", 100}, {"button", "right"}, {"clickCount", 1}}));
  // The browser opens the context menu on the press, as it does on Linux.
  EXPECT_EQ(eval("window.__log.join(' ')"), "mousemove:0 mousedown:2 contextmenu:2 mouseup:2");

  auto scrolled = cu_scroll_impl(ctx_, "page", 100, 100, 120);
  ASSERT_TRUE(scrolled) << scrolled.error();
  ASSERT_TRUE(testing::wait_until([&] { return eval("window.scrollY").get<double>() > 0; }, 5s));

  eval("document.getElementById('t').focus()");
  auto typed = cu_type_impl(ctx_, "page", "😀");
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(*typed, (json{{"typed", 1}}));
  auto keyed = cu_key_impl(ctx_, "page", "a");
  ASSERT_TRUE(keyed) << keyed.error();
  EXPECT_EQ(*keyed, (json{{"keys", "a"}}));
  EXPECT_EQ(eval("document.getElementById('t').value"), "😀a");

  auto bad = cu_key_impl(ctx_, "page", "ctrl+nosuchkey");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupported key: nosuchkey");
}

}  // namespace
}  // namespace torvanel::computer_use
