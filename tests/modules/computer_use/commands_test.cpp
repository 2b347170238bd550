// The six commands over spy workers: argument reading, defaults and clamps, what reaches the
// worker, the answers' bytes, and a worker that throws. Then the real program through
// torvanel-call, where no display is reachable.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/computer_use/commands.hpp"
#include "support/command_call.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::computer_use {
namespace {

using testing::call_command;
using testing::call_command_ordered;

// Workers that record what they were handed and answer as the real ones shape their results.
struct Spy {
  std::mutex mutex;
  std::vector<FindInput> finds;
  std::vector<ClickInput> clicks;
  std::vector<std::string> targets;
};

class CuCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = std::make_shared<ComputerUseState>();
    auto spy = spy_;
    state->workers.find = [spy](host::AppContext&, FindInput in) -> Result<std::vector<CuElement>> {
      std::lock_guard lock(spy->mutex);
      spy->targets.push_back(in.target);
      spy->finds.push_back(in);
      return std::vector<CuElement>{cu_element("Save \"Report\"", "push button", 10, 20, 21, 21),
                                    cu_element("CU Fixture", "window", -5, 0, 3, -1)};
    };
    state->workers.screenshot = [spy](host::AppContext&, ScreenshotInput in) -> Result<CuScreenshot> {
      std::lock_guard lock(spy->mutex);
      spy->targets.push_back(in.target);
      CuScreenshot shot;
      shot.data = "iVBORw0KGgo=";
      shot.target = in.target;
      shot.bytes = 8;
      shot.width = 1280;
      shot.height = in.full_page.value_or(false) ? 800 : 1024;
      return shot;
    };
    state->workers.click = [spy](host::AppContext&, ClickInput in) -> Result<json> {
      std::lock_guard lock(spy->mutex);
      spy->targets.push_back(in.target);
      spy->clicks.push_back(in);
      return json{{"x", in.x}, {"y", in.y}, {"button", in.button}, {"clickCount", in.click_count}};
    };
    state->workers.type = [](host::AppContext&, TypeInput in) -> Result<json> { return json{{"typed", in.count}}; };
    state->workers.scroll = [](host::AppContext&, ScrollInput in) -> Result<json> {
      return json{{"x", in.x}, {"y", in.y}, {"delta", in.delta}};
    };
    state->workers.key = [](host::AppContext&, KeyInput) -> Result<json> {
      throw std::runtime_error("the keyboard caught fire");
    };
    ASSERT_TRUE(ctx_.states.manage(state));
  }

  Result<json> call(const std::string& name, json args) {
    return call_command(kComputerUseCommands, name, std::move(args), ctx_);
  }

  host::AppContext ctx_;
  std::shared_ptr<Spy> spy_ = std::make_shared<Spy>();
};

TEST_F(CuCommands, ArgumentErrorsStopTheCallBeforeTheWorker) {
  const struct {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"cu_find", {{"query", "x"}, {"limit", -1}}, "invalid args `limit` for command `cu_find`"},
      {"cu_find", {{"query", "x"}, {"limit", 2.5}}, "invalid args `limit` for command `cu_find`"},
      {"cu_find", {{"limit", 3}}, "command cu_find missing required key query"},
      {"cu_find", {{"query", nullptr}}, "invalid args `query` for command `cu_find`: invalid type: null"},
      {"cu_scroll", {{"x", 10.5}, {"y", 1}, {"delta", 120}}, "invalid args `x` for command `cu_scroll`"},
      {"cu_scroll", {{"x", 1}, {"y", 1}, {"delta", 10.0}}, "invalid args `delta` for command `cu_scroll`"},
      {"cu_click", {{"x", 1}, {"y", 2}, {"clickCount", -2}}, "invalid args `clickCount` for command `cu_click`"},
      {"cu_click", {{"x", 1}, {"y", 2147483648LL}}, "invalid args `y` for command `cu_click`"},
      {"cu_click", {{"x", "1"}, {"y", 2}}, "invalid args `x` for command `cu_click`"},
      {"cu_key", json::object(), "command cu_key missing required key keys"},
      {"cu_type", {{"text", 5}}, "invalid args `text` for command `cu_type`"},
      {"cu_screenshot", {{"fullPage", "yes"}}, "invalid args `fullPage` for command `cu_screenshot`"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
  EXPECT_TRUE(spy_->finds.empty());
  EXPECT_TRUE(spy_->clicks.empty());
}

TEST_F(CuCommands, FindLimitsAndTargetsAsTheWorkerReceivesThem) {
  const struct {
    json args;
    std::uint32_t limit;
    const char* target;
  } cases[] = {
      {{{"query", "  Save "}}, 40, "desktop"},
      {{{"query", ""}, {"limit", 0}, {"target", "page"}}, 1, "page"},
      {{{"query", "x"}, {"limit", 500}, {"target", " page\n"}}, 200, "page"},
      {{{"query", "x"}, {"limit", 200}, {"target", "browser"}}, 200, "page"},
      {{{"query", "x"}, {"limit", 7}, {"target", "Page"}}, 7, "desktop"},
      {{{"query", "x"}, {"limit", nullptr}, {"target", ""}}, 40, "desktop"},
      {{{"query", "x"}, {"target", nullptr}}, 40, "desktop"},
  };
  for (const auto& c : cases) ASSERT_TRUE(call("cu_find", c.args)) << c.args;
  ASSERT_EQ(spy_->finds.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(spy_->finds[i].limit, cases[i].limit) << cases[i].args;
    EXPECT_EQ(spy_->finds[i].target, cases[i].target) << cases[i].args;
  }
  EXPECT_EQ(spy_->finds[0].query, "  Save ");  // handed on untrimmed
}

TEST_F(CuCommands, AnswersOfClickTypeScrollAndACrashedWorker) {
  auto click = call("cu_click", {{"x", 5}, {"y", -7}});
  ASSERT_TRUE(click) << click.error();
  EXPECT_EQ(*click, (json{{"x", 5}, {"y", -7}, {"button", "left"}, {"clickCount", 1}}));
  auto zero = call("cu_click", {{"x", 5}, {"y", 7}, {"button", "Right"}, {"clickCount", 0}});
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, (json{{"x", 5}, {"y", 7}, {"button", "Right"}, {"clickCount", 1}}));
  auto three = call("cu_click", {{"x", 5}, {"y", 7}, {"clickCount", 3}});
  ASSERT_TRUE(three);
  EXPECT_EQ((*three)["clickCount"], 3);

  const struct {
    const char* text;
    int typed;
  } typing[] = {{"héllo", 5}, {"😀", 1}, {"", 0}, {"a\tb\n", 4}};
  for (const auto& t : typing) {
    auto typed = call("cu_type", {{"text", t.text}});
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(*typed, (json{{"typed", t.typed}})) << t.text;
  }

  auto scrolled = call("cu_scroll", {{"x", 1}, {"y", 2}, {"delta", -120}});
  ASSERT_TRUE(scrolled);
  EXPECT_EQ(*scrolled, (json{{"x", 1}, {"y", 2}, {"delta", -120}}));

  auto crashed = call("cu_key", {{"keys", "ctrl+a"}});
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error(), "computer_use: task crashed: the keyboard caught fire");
}

TEST_F(CuCommands, FindAndScreenshotKeepTheirKeyOrder) {
  auto found = call_command_ordered(kComputerUseCommands, "cu_find", {{"query", "save"}}, ctx_);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->dump(), R"([{"name":"Save \"Report\"","role":"push button","x":10,"y":20,"width":21,"height":21,)"
                           R"("centerX":20,"centerY":30},{"name":"CU Fixture","role":"window","x":-5,"y":0,"width":3,)"
                           R"("height":-1,"centerX":-4,"centerY":0}])");
  auto shot =
      call_command_ordered(kComputerUseCommands, "cu_screenshot", {{"target", "browser"}, {"fullPage", true}}, ctx_);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->dump(),
            R"({"base64":"iVBORw0KGgo=","mime":"image/png","width":1280,"height":800,"bytes":8,"target":"page"})");
}

TEST(CuElementRecord, CentresDivideTowardZero) {
  const CuElement e = cu_element("n", "r", 10, 20, 21, 21);
  EXPECT_EQ(e.center_x, 20);
  EXPECT_EQ(e.center_y, 30);
  const CuElement odd = cu_element("n", "r", -10, -10, -3, 5);
  EXPECT_EQ(odd.center_x, -11);
  EXPECT_EQ(odd.center_y, -8);
}

TEST(CuTargetText, OnlyTrimmedPageOrBrowserIsThePage) {
  const struct {
    std::optional<std::string> text;
    CuTarget target;
  } cases[] = {
      {"page", CuTarget::Page},          {" page\n", CuTarget::Page},
      {"browser", CuTarget::Page},       {"\u00A0browser\t", CuTarget::Page},
      {"Page", CuTarget::Desktop},       {"", CuTarget::Desktop},
      {std::nullopt, CuTarget::Desktop}, {"pages", CuTarget::Desktop},
      {"BROWSER", CuTarget::Desktop},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cu_target(c.text), c.target) << c.text.value_or("<none>");
}

TEST(CuPageRules, FindAnswerReadLeniently) {
  const json answer = {
      {"result",
       json::array({json{{"name", "Go"}, {"role", "button"}, {"x", 10.9}, {"y", -3.7}, {"width", 1e12}, {"height", 4}},
                    json{{"name", 5}, {"x", "7"}, {"width", nullptr}}, json("not an object")})}};
  const auto elements = page_find_elements(answer);
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].x, 10);
  EXPECT_EQ(elements[0].y, -3);
  EXPECT_EQ(elements[0].width, 2147483647);
  EXPECT_EQ(elements[0].center_y, -1);
  EXPECT_EQ(elements[1].name, "");
  EXPECT_EQ(elements[1].x, 0);
  EXPECT_EQ(elements[2].role, "");
  EXPECT_TRUE(page_find_elements(json{{"result", "nope"}}).empty());
  EXPECT_TRUE(page_find_elements(json{{"url", "x"}}).empty());
}

// The real program: argument errors as the page sees them, and a desktop with no display.
TEST(CuThroughTorvanelCall, ArgumentErrorsAndNoDisplay) {
  testing::TempHome home;
  const char* display = ::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  testing::StdioCall call;
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);

  EXPECT_EQ(call.call("cu_find", {{"query", "x"}, {"limit", 2.5}})["error"],
            "invalid args `limit` for command `cu_find`: invalid type: floating point `2.5`, expected u32");
  EXPECT_EQ(call.call("cu_find", {{"limit", 3}})["error"], "command cu_find missing required key query");
  for (const auto& [command, args] :
       std::vector<std::pair<std::string, json>>{{"cu_click", {{"x", 1}, {"y", 1}}},
                                                 {"cu_type", {{"text", "a"}}},
                                                 {"cu_key", {{"keys", "a"}}},
                                                 {"cu_scroll", {{"x", 1}, {"y", 1}, {"delta", 120}}},
                                                 {"cu_find", {{"query", ""}}},
                                                 {"cu_screenshot", json::object()}}) {
    EXPECT_EQ(call.call(command, args)["error"], "computer_use: cannot open the X display: DISPLAY is not set")
        << command;
  }
}

}  // namespace
}  // namespace torvanel::computer_use
