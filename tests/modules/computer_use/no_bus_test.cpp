// Computer use on an X desktop that has no D-Bus session bus and no accessibility bus (a
// container, ssh with X forwarding, a bare window manager): a private Xvfb, a session-bus
// address that leads nowhere, and an xmessage window standing in for a terminal. The finder
// must not take the process down and still finds the window by its title.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "modules/computer_use/commands.hpp"
#include "support/browser_env.hpp"
#include "support/temp_home.hpp"
#include "support/xvfb_display.hpp"

namespace torvanel::computer_use {
namespace {

using namespace std::chrono_literals;

TEST(DesktopWithoutBus, FindsTopLevelWindowsByTitle) {
  testing::TempHome home;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.home() / "no-bus").string());
  testing::ScopedEnv atspi("AT_SPI_BUS_ADDRESS", std::nullopt);
  testing::XvfbDisplay xvfb(testing::XvfbDisplay::Options{.extra_args = {"-noreset"}});
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";

  ProcessSpec spec;
  spec.argv = {"xmessage", "-title", "Remote Shell Terminal", "-geometry", "320x120+60+40", "hello"};
  spec.die_with_parent = true;
  auto window = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Inherit});
  ASSERT_TRUE(window) << window.error();

  host::AppContext ctx;
  // The window is listed once xmessage has mapped it.
  Result<std::vector<CuElement>> found = std::vector<CuElement>{};
  testing::wait_until(
      [&] {
        found = cu_find_impl(ctx, "desktop", "  shell TERMINAL ", 40);
        return !found || !found->empty();
      },
      20s);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u) << "the window was never found";
  const CuElement& terminal = found->front();
  EXPECT_EQ(terminal.name, "Remote Shell Terminal");
  EXPECT_EQ(terminal.role, "window");
  EXPECT_EQ(terminal.width, 320);
  EXPECT_EQ(terminal.height, 120);

  // Every later find answers the same way, and a query nothing matches is an empty list.
  auto none = cu_find_impl(ctx, "desktop", "no such window", 40);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  (void)window->signal(SIGTERM);
  (void)window->wait();
}

}  // namespace
}  // namespace torvanel::computer_use
