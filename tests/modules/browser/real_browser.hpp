#pragma once
// The fixture of the tests that drive the real Chromium: a browser state launched on demand
// and shut down (leaving no process) after each test, fixture pages on loopback, a private
// home. Run inside browser_env.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/browser/launch.hpp"
#include "modules/browser/page.hpp"
#include "support/browser_env.hpp"
#include "support/temp_home.hpp"

namespace torvanel::browser {

using namespace std::chrono_literals;

class RealBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::inside_browser_env()) << "run through tests/support/browser_env";
    ASSERT_TRUE(detect_chromium_browser()) << "chromium is not installed (scripts/setup installs it)";
  }
  void TearDown() override {
    shutdown_browser(state_);
    EXPECT_TRUE(testing::processes_mentioning(browser_profile_dir().string()).empty());
  }

  // Runs `body` on the session (launching it as `config` says).
  template <class F>
  auto with(F&& body, const json& config = nullptr) {
    return with_browser_session(state_, config, std::forward<F>(body));
  }
  pid_t browser_pid(const json& config = nullptr) {
    auto pid = with([](BrowserSession& s) -> Result<pid_t> { return s.process.pid(); }, config);
    EXPECT_TRUE(pid) << pid.error();
    return pid ? *pid : -1;
  }
  static Result<json> eval(BrowserSession& s, const std::string& expression) {
    auto [session_id, index] = TRY(active_tab_session(s));
    (void)index;
    return page_evaluate(*s.cdp, session_id, expression, 15s);
  }
  static Result<json> api(BrowserSession& s, const std::string& call) {
    auto [session_id, index] = TRY(active_tab_session(s));
    (void)index;
    return eval_page_api(*s.cdp, session_id, "window.__tvnApi." + call, 15s);
  }

  testing::TempHome home_;
  testing::FixturePages pages_;
  BrowserState state_{LaunchLimits{.port_wait = 20s, .cdp_clamp = 40s, .close_grace = 5s}};
};

}  // namespace torvanel::browser
