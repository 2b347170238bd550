// The computer-use tool on a real X server: a private Xvfb, the real capture and XTest input,
// checked against the server with xdotool.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "modules/computer_use/workers.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "support/run_program.hpp"
#include "support/xvfb_display.hpp"

namespace torvanel::harness {
namespace {

TEST(DesktopToolOnX11, CaptureQueuesOneImageAndAClickMovesThePointer) {
  testing::XvfbDisplay display({.screen = "800x600x24", .extra_args = {"-noreset"}});
  ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
  host::AppContext app;
  ASSERT_TRUE(app.states.manage(std::make_shared<computer_use::ComputerUseState>()));
  HarnessState harness;
  ToolCallContext ctx;
  ctx.app = &app;
  ctx.harness = harness;
  auto run = [&](std::string_view id, const json& args) {
    return dispatch_tool(id, "computer_use", args, ctx, std::chrono::steady_clock::now());
  };

  auto shot = run("shot", json::object());
  ASSERT_TRUE(shot.success) << shot.error.value_or("");
  EXPECT_EQ(shot.result["target"], "desktop");
  EXPECT_EQ(shot.result["width"], 800);
  EXPECT_EQ(shot.result["height"], 600);
  EXPECT_EQ(shot.result["imageAttached"], true);
  EXPECT_FALSE(shot.result.contains("base64"));
  {
    std::lock_guard lock(harness.tool_images->mutex);
    ASSERT_EQ(harness.tool_images->by_call["shot"].size(), 1u);
    EXPECT_TRUE(harness.tool_images->by_call["shot"][0].url.starts_with("data:image/png;base64,iVBORw0KGgo"));
  }

  auto click = run("click", {{"action", "click"}, {"x", 10}, {"y", 20}});
  ASSERT_TRUE(click.success) << click.error.value_or("");
  // The server takes the input from another client than xdotool's: poll until it lands.
  std::string where;
  for (int i = 0; i < 40 && !where.starts_with("x:10 y:20 "); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    where = testing::run_program({"xdotool", "getmouselocation"}).out;
  }
  EXPECT_TRUE(where.starts_with("x:10 y:20 ")) << where;
}

}  // namespace
}  // namespace torvanel::harness
