// browser_execute and browser_status with the real Chromium, and the agent-browser client
// against the real tool (the pinned npm package of agent_browser_peer/, pointed at Debian's
// chromium); run inside browser_env.
#include <signal.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "core/base64.hpp"
#include "modules/browser/agent_client.hpp"
#include "modules/browser/commands.hpp"
#include "real_browser.hpp"
#include "support/command_call.hpp"

namespace torvanel::browser {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Serves twice: as the value that names the tool in SetUp, and as the text by which the last test
// finds the tool's daemon among the running processes.
const std::string kToolBinary = TORVANEL_SOURCE_DIR
    "/tests/modules/browser/agent_browser_peer/node_modules/agent-browser/bin/agent-browser-linux-x64";

// The built-in engine with the browser state of RealBrowser, through the command rows.
class ExecuteWithChromium : public RealBrowser {
 protected:
  // Both variables are overridden with nullopt before any command runs, so a tool named in the
  // developer's own environment does not decide which engine these tests get.
  ExecuteWithChromium()
      : tool_var_(std::string(kAgentBrowserVar), std::nullopt), js_var_(std::string(kAgentBrowserJsVar), std::nullopt) {
    // The deleter does nothing because state_ is a member of the fixture, not a heap object; a
    // normal shared_ptr would delete it a second time. The context may therefore use it only while
    // the fixture lives.
    state_ptr_ = std::shared_ptr<BrowserState>(&state_, [](BrowserState*) {});
    EXPECT_TRUE(ctx_.states.manage(state_ptr_));
    EXPECT_TRUE(ctx_.states.manage(latch_));
  }
  // Every call shares ctx_, so the browser state and the engine latch carry over from one command
  // to the next within a test.
  Result<json> call(std::string_view name, json args = json::object()) {
    return testing::call_command(kBrowserCommands, name, std::move(args), ctx_);
  }
  // With the default null config no engine is asked for, which leaves the choice to the command
  // and the latch; {"engine", "cdp"} names one outright.
  Result<json> execute(const std::string& action, json params, json config = nullptr) {
    return call("browser_execute", {{"action", action}, {"params", std::move(params)}, {"config", std::move(config)}});
  }

  // Members are destroyed in reverse order, so ctx_ goes before the latch and state it was given,
  // and the environment is restored last.
  ScopedEnv tool_var_, js_var_;
  std::shared_ptr<BrowserState> state_ptr_;
  std::shared_ptr<EngineLatch> latch_ = std::make_shared<EngineLatch>();
  host::AppContext ctx_;
};

TEST_F(ExecuteWithChromium, StatusKeepsTheRecordedBrowserAfterItDies) {
  auto before = call("browser_status");
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["launched"], false);
  EXPECT_EQ((*before)["installedBrowser"], "Chromium");
  EXPECT_EQ((*before)["browser"], "Chromium");
  EXPECT_EQ((*before)["cdpAvailable"], true);
  EXPECT_EQ((*before)["engine"], "cdp");

  pages_.add_html("/", "<title>Fixture site</title><p>hello</p>");
  auto opened = execute("navigate", {{"url", pages_.url("/")}}, {{"engine", "cdp"}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["title"], "Fixture site");
  auto live = call("browser_status");
  EXPECT_EQ((*live)["launched"], true);
  ASSERT_TRUE((*live)["version"].is_string());

  const pid_t pid = browser_pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // kill returning 0 only means the signal was sent, so the status is polled until it notices the
  // death.
  ASSERT_TRUE(testing::wait_until([&] { return (*call("browser_status"))["launched"] == false; }, 10s));
  auto dead = call("browser_status");
  EXPECT_EQ((*dead)["browser"], "Chromium");
  // The version still equals the one read while the browser ran, so it comes from the record; only
  // browser_close below clears it to null.
  EXPECT_EQ((*dead)["version"], (*live)["version"]);
  EXPECT_EQ(call("browser_close"), json(nullptr));
  EXPECT_EQ((*call("browser_status"))["version"], nullptr);
}

TEST_F(ExecuteWithChromium, AFlowTheToolFailsStaysOnTheBuiltInEngine) {
  testing_fixture::FakeTools tools;
  tools.write("agent-browser", "echo 'no daemon' >&2; exit 1");
  // Declared after tools, so the variable is restored before the fake tool's directory goes away.
  ScopedEnv named(std::string(kAgentBrowserVar), (tools.bin() / "agent-browser").string());
  pages_.add_html("/", "<title>Fixture site</title><button>Go</button>");

  auto opened = execute("navigate", {{"url", pages_.url("/")}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["title"], "Fixture site");
  // One run: the tool was tried, exited with 1, and the same navigate was then answered by the
  // built-in engine, which the latch now holds.
  EXPECT_EQ(tools.run_count(), 1u);
  EXPECT_EQ(latch_->get(), LatchedEngine::Cdp);
  // The page the flow opened is the one find looks in; the tool is not asked again.
  auto found = execute("find", {{"text", "Go"}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_NE(found->dump().find("Go"), std::string::npos) << found->dump();
  EXPECT_EQ(tools.run_count(), 1u);

  EXPECT_EQ(call("browser_close"), json(nullptr));
  // Closing runs the tool once more even though the flow was latched to Cdp, and its exit code 1
  // does not make the close fail.
  EXPECT_EQ(tools.run_count(), 2u);
  EXPECT_EQ(latch_->get(), LatchedEngine::None);
}

// The real tool: its own daemon and browser, in a private home, closed after the test.
class RealAgentBrowser : public ExecuteWithChromium {
 protected:
  // A failed ASSERT here skips the test body but TearDown still runs, with named_ empty; resetting
  // an empty optional is harmless.
  void SetUp() override {
    ExecuteWithChromium::SetUp();
    ASSERT_TRUE(fs::exists(kToolBinary)) << "npm ci in tests/modules/browser/agent_browser_peer (scripts/setup does)";
    named_.emplace(std::string(kAgentBrowserVar), kToolBinary);
  }
  // The close comes first, while the variable still names the tool and the temporary directories
  // still exist. Its result is ignored because the test may have closed the tool already.
  void TearDown() override {
    (void)call("browser_agent_close");
    // EXPECT rather than ASSERT, so that a browser that lingers past 15 s does not skip the
    // clean-up below.
    EXPECT_TRUE(testing::wait_until([&] { return tool_browsers().empty(); }, 15s))
        << ::testing::PrintToString(tool_browsers());
    named_.reset();
    ExecuteWithChromium::TearDown();
  }
  // The tool's chromium processes: its profile is under our TMPDIR, its crash database under HOME.
  std::vector<pid_t> tool_browsers() const {
    // A process that mentions both paths is listed twice, so use the result to test for emptiness
    // or to print, not to count.
    auto out = testing::processes_mentioning(tmp_.path().string());
    for (pid_t p : testing::processes_mentioning(home_.home().string())) out.push_back(p);
    return out;
  }

  // Must stay above tmpdir_, whose initializer reads this path.
  testing::TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  ScopedEnv executable_{"AGENT_BROWSER_EXECUTABLE_PATH", "/usr/bin/chromium"};
  std::optional<ScopedEnv> named_;
};

TEST_F(RealAgentBrowser, NavigateScreenshotEvaluateStatusAndClose) {
  pages_.add_html("/", "<title>Fixture site</title><h1 id=h>Hello</h1>");
  auto opened = call("browser_agent_navigate", {{"url", pages_.url("/")}, {"timeoutMs", 60000}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["title"], "Fixture site");
  // Without this check, the later waits for an empty list would pass even if the search looked in
  // the wrong place.
  EXPECT_FALSE(tool_browsers().empty()) << "the tool's chromium is not where the test looks for it";

  auto shot = call("browser_agent_screenshot", {{"fullPage", true}});
  ASSERT_TRUE(shot) << shot.error();
  const auto png = base64_decode_lenient((*shot)["base64"].get<std::string>());
  ASSERT_TRUE(png) << png.error();
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  // The size counts the decoded image, not the longer base64 text.
  EXPECT_EQ((*shot)["bytes"], png->size());
  // The reply still names the screenshot's path, but the file is gone by then; the base64 field is
  // the copy to use.
  EXPECT_FALSE(fs::exists((*shot)["path"].get<std::string>()));

  EXPECT_EQ(call("browser_agent_evaluate", {{"js", "document.title"}}),
            (json{{"result", "Fixture site"}, {"url", pages_.url("/")}}));
  auto status = call("browser_agent_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["available"], true);
  EXPECT_TRUE((*status)["daemon"].is_string() || (*status)["daemon"].is_null()) << status->dump();

  // browser_execute runs on the tool when it is there, and keeps to it for the flow.
  auto state = execute("state", nullptr);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["title"], "Fixture site");
  EXPECT_EQ(latch_->get(), LatchedEngine::Tool);
  // The title alone could not tell the engines apart, so the absence of any process using the
  // built-in profile is checked as well.
  EXPECT_TRUE(testing::processes_mentioning(browser_profile_dir().string()).empty()) << "the built-in browser started";

  EXPECT_EQ(call("browser_agent_close"), json(nullptr));
  EXPECT_TRUE(testing::wait_until([&] { return tool_browsers().empty(); }, 15s));
  // The daemon is a separate process from the chromium it drives, so an empty browser list does
  // not show that it has ended.
  EXPECT_TRUE(testing::wait_until([&] { return testing::processes_mentioning(kToolBinary).empty(); }, 15s))
      << "the tool's daemon outlived its close";
}

}  // namespace
}  // namespace torvanel::browser
