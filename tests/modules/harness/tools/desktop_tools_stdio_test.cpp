// The browser, computer-use and android tools through torvanel-call --stdio: a private Xvfb
// for the desktop, Debian's headless Chromium on a page served on loopback, and Debian's adb
// with no device (its server on a private port, stopped at the end).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/process.hpp"
#include "modules/browser/local_url.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"
#include "support/xvfb_display.hpp"

namespace torvanel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Members are built in the order they are declared, so the port exists before the variable that
// carries it, and the environment and display are ready before SetUp starts the program in `call`.
struct ToolsOverStdio : ::testing::Test {
  testing::TempHome home;
  testing::TempDir work;
  // The same port goes to the tools through the environment and to the kill-server command in
  // TearDown, so the server stopped there is this test's own and not one on adb's usual port.
  std::string adb_port = std::to_string(testing::unused_loopback_port());
  testing::ScopedEnv adb_env{"ANDROID_ADB_SERVER_PORT", adb_port};
  testing::ScopedEnv sdk_a{"ANDROID_SDK_ROOT", std::nullopt}, sdk_b{"ANDROID_HOME", std::nullopt};
  // The screen is 800 by 600 at 24 bits, which the capture test expects back as width and height.
  // With -noreset the X server does not reset when its last client leaves, which matters as
  // xdotool connects only briefly.
  testing::XvfbDisplay display{{.screen = "800x600x24", .extra_args = {"-noreset"}}};
  std::optional<testing::StdioCall> call;

  // A failed ASSERT here skips the test body, but TearDown still runs, possibly with `call` empty;
  // resetting an empty optional does nothing.
  void SetUp() override {
    ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
    call.emplace(work.path());
    // The workspace has to be authorised before the tools run, since each later call names it as
    // its `workspaceRoot`.
    ASSERT_TRUE(call->call("workspace_authorize", {{"path", work.path().string()}}).contains("result"));
  }
  void TearDown() override {
    // The program goes first. An adb client starts a server when it finds none, so a program still
    // running could bring the server back after it was stopped.
    call.reset();
    (void)testing::run_program({"adb", "-P", adb_port, "kill-server"}, "", 30000);
  }
  // There are two layers of result. The outer one only says that the call got through; the
  // returned object holds the tool's own `success`, `error` and `result`, so a tool that fails
  // still passes the check here. If the outer result is missing, the caller gets null and its own
  // check of `success` fails too.
  json tool(const std::string& name, const json& args) {
    json line = call->call("harness_execute_tool", {{"tool", name},
                                                    {"args", args},
                                                    {"sessionId", "tools"},
                                                    {"workspaceRoot", work.path().string()},
                                                    {"permissionMode", "full"}});
    EXPECT_TRUE(line.contains("result")) << line.dump();
    return line["result"];
  }
};

TEST_F(ToolsOverStdio, DesktopAndAndroid) {
  // With no action given, computer_use takes a capture.
  auto shot = tool("computer_use", json::object());
  ASSERT_EQ(shot["success"], true) << shot.dump();
  EXPECT_EQ(shot["result"]["width"], 800);
  EXPECT_EQ(shot["result"]["height"], 600);
  EXPECT_EQ(shot["result"]["imageAttached"], true);
  // The picture itself stays out of the JSON answer; `imageAttached` only tells that there is one.
  EXPECT_FALSE(shot["result"].contains("base64"));

  auto click = tool("cu", {{"action", "click"}, {"x", 10}, {"y", 20}});
  ASSERT_EQ(click["success"], true) << click.dump();
  // The server takes the input from another client than xdotool's: poll until it lands.
  std::string where;
  // The first look is made at once and the later ones after 50 ms each, so the waits add up to
  // just under two seconds. The space after "y:20" keeps a position such as y:200 from matching.
  for (int i = 0; i < 40 && !where.starts_with("x:10 y:20 "); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    where = testing::run_program({"xdotool", "getmouselocation"}).out;
  }
  EXPECT_TRUE(where.starts_with("x:10 y:20 ")) << where;

  // The tool was called as `cu`, yet the text names computer_use: both names lead to the same
  // tool.
  EXPECT_EQ(tool("cu", {{"action", "drag"}})["error"],
            "computer_use: unknown action `drag` (expected capture, click, type, key, scroll or find)");

  auto devices = tool("android", {{"action", "devices"}});
  ASSERT_EQ(devices["success"], true) << devices.dump();
  // Having no device is a success with an empty list, not an error.
  EXPECT_EQ(devices["result"]["devices"], json::array());
  auto tap = tool("android", {{"action", "tap"}, {"serial", "bogus"}, {"x", 1}, {"y", 1}});
  EXPECT_EQ(tap["success"], false);
  // Only the serial is looked for, so the wording around it may change without breaking the test.
  EXPECT_NE(tap["error"].get<std::string>().find("bogus"), std::string::npos) << tap.dump();
}

TEST_F(ToolsOverStdio, BrowserScreenshotOfALoopbackPage) {
  testing::TempDir site;
  site.write("index.html", "<title>Fixture</title><h1 style='color:#c00'>served</h1>");
  const std::uint16_t port = testing::unused_loopback_port();
  const std::string url = fmt::format("http://127.0.0.1:{}/index.html", port);
  ProcessSpec spec;
  spec.argv = {"python3", "-m",        "http.server", std::to_string(port),
               "--bind",  "127.0.0.1", "--directory", site.path().string()};
  // No output is wanted from the page server, which logs each request; with null streams there is
  // no pipe that has to be drained.
  auto server = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(server) << server.error();
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    // The probe gives back a problem, so an empty answer means the page can be reached. With 200
    // tries of at most 100 ms and a 50 ms pause each, the wait ends after about 30 seconds.
    up = !browser::probe_local_url(url, 100ms);
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up) << "python3 -m http.server did not start";

  // Each browser call below passes this same config, so they all address the same engine.
  const json config = {{"engine", "cdp"}, {"headless", true}};
  auto opened =
      tool("browser", {{"action", "navigate"}, {"params", {{"url", url}, {"openInApp", false}}}, {"config", config}});
  ASSERT_EQ(opened["success"], true) << opened.dump();
  // The screenshot names no page: it relies on the tab the navigate call left open in the running
  // program.
  auto shot = tool("browser", {{"action", "screenshot"}, {"params", json::object()}, {"config", config}});
  ASSERT_EQ(shot["success"], true) << shot.dump();
  // The dump is cut to 400 characters because a failed answer could contain a whole image as
  // Base64.
  EXPECT_EQ(shot["result"]["imageAttached"], true) << shot.dump().substr(0, 400);
  EXPECT_FALSE(shot["result"].contains("base64"));
  (void)tool("browser", {{"action", "close_tab"}, {"config", config}});
  (void)call->call("browser_close", json::object());
  (void)server->signal(SIGTERM);
  (void)server->wait();
}

}  // namespace
}  // namespace torvanel
