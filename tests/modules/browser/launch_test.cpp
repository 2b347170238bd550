// Launch failures with stand-in "browser" scripts: the texts, the profile's files and modes,
// and that nothing a failed launch started is left running.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/app_dirs.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/browser/launch.hpp"
#include "support/browser_env.hpp"
#include "support/temp_home.hpp"

namespace torvanel::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

class BrowserLaunchFailures : public ::testing::Test {
 protected:
  // A stand-in browser: a shell script that records its pid, knows the profile folder as $P
  // and then runs `body`.
  void browser(const std::string& body) {
    fs::path script = bin_.path() / "fake-browser";
    std::ofstream(script) << "#!/bin/bash\n"
                          << "for a; do case $a in --user-data-dir=*) P=${a#--user-data-dir=};; esac; done\n"
                          << "echo $$ >> '" << pids_.string() << "'\n"
                          << body << "\n";
    fs::permissions(script, fs::perms(0755));
    setting_.emplace("TORVANEL_BROWSER_PATH", script.string());
  }

  Result<BrowserSession> launch() { return launch_from_config(json(nullptr), limits_); }

  // Every pid the scripts wrote, and their children, are gone.
  void expect_nothing_left() {
    std::ifstream in(pids_);
    for (pid_t pid; in >> pid;) EXPECT_TRUE(testing::process_ended(pid)) << "pid " << pid << " still runs";
    EXPECT_TRUE(testing::processes_mentioning(home_.home().string()).empty());
  }

  TempHome home_;
  TempDir bin_;
  fs::path pids_ = bin_.path() / "pids";
  std::optional<ScopedEnv> setting_;
  LaunchLimits limits_{.port_wait = 2s, .cdp_clamp = 2s, .close_grace = 1s};
};

TEST_F(BrowserLaunchFailures, TextsOfAStartThatFails) {
  struct Case {
    std::string body;
    std::string want;
  };
  std::string forty;
  for (int i = 11; i <= 40; ++i) forty += "\nerr " + std::to_string(i);
  const Case cases[] = {
      {"for i in $(seq 1 40); do echo \"err $i\" >&2; echo >&2; done; sleep 60 & exit 3",
       "browser exited during startup (exit code 3); last log lines:" + forty},
      {"exit 0", "browser exited during startup (exit code 0); last log lines:"},
      {"echo going >&2; kill -SEGV $$", "browser exited during startup (killed by signal 11); last log lines:\ngoing"},
      {"echo 41985 > \"$P/DevToolsActivePort\"; exec sleep 60",
       "browser produced an incomplete DevToolsActivePort within 2s: 41985\n"},
      {"exec sleep 60", "browser did not create DevToolsActivePort within 2s"},
  };
  for (const auto& c : cases) {
    fs::remove(home_.data_home() / "app.torvanel/browser/profile/chrome.log");
    browser(c.body);
    auto session = launch();
    ASSERT_FALSE(session) << c.body;
    EXPECT_EQ(session.error(), c.want) << c.body;
    expect_nothing_left();
  }
}

TEST_F(BrowserLaunchFailures, ProfileIsPrivateAndStaleFilesAreGoneBeforeTheStart) {
  const fs::path browser_dir = home_.data_home() / "app.torvanel/browser";
  const fs::path profile = browser_dir / "profile";
  EXPECT_EQ(browser_profile_dir(), profile);
  fs::create_directories(profile);
  fs::permissions(browser_dir, fs::perms(0755));
  fs::permissions(profile, fs::perms(0755));
  // What a browser that died leaves: a lock naming a dead pid and a port file of a closed
  // listener.
  fs::create_symlink("somehost-999999", profile / "SingletonLock");
  std::ofstream(profile / "DevToolsActivePort") << "1\n/devtools/browser/stale\n";
  std::ofstream(profile / "SingletonCookie") << "x";

  browser(
      "for f in DevToolsActivePort SingletonLock SingletonCookie SingletonSocket; do\n"
      "  if [ -e \"$P/$f\" ] || [ -L \"$P/$f\" ]; then echo \"stale $f\" >&2; fi\n"
      "done\n"
      "echo checked >&2; exit 4");
  auto session = launch();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "browser exited during startup (exit code 4); last log lines:\nchecked");
  EXPECT_EQ(testing::file_mode(browser_dir), 0700u);
  EXPECT_EQ(testing::file_mode(profile), 0700u);
  EXPECT_EQ(testing::file_mode(profile / "chrome.log"), 0600u);

  // chrome.log is appended to across launches.
  EXPECT_FALSE(launch());
  std::ifstream log(profile / "chrome.log");
  std::string all((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(all, "checked\nchecked\n");
  expect_nothing_left();
}

TEST_F(BrowserLaunchFailures, TheLogStaysUnderItsCap) {
  const fs::path profile = home_.data_home() / "app.torvanel/browser/profile";
  const std::uint64_t cap = 10 << 20;
  limits_.port_wait = 60s;  // the writing takes a moment on a loaded machine; the exit ends the wait
  // 30 MiB of lines, then a last one, in one run of the browser; then a second run.
  browser(
      "for i in 1 2 3; do head -c 10485760 /dev/zero | tr '\\0' a | fold -w 1023; done >&2\n"
      "printf '\\nlast words\\n' >&2; exit 5");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto session = launch();
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().starts_with("browser exited during startup (exit code 5); last log lines:\naaa"));
    EXPECT_TRUE(session.error().ends_with("a\nlast words")) << session.error().substr(session.error().size() - 40);
    const std::uint64_t current = fs::file_size(profile / "chrome.log");
    const std::uint64_t older = fs::file_size(profile / "chrome.log.1");
    EXPECT_LE(current, cap);
    EXPECT_LE(older, cap);
    EXPECT_GT(older, cap - 65536);  // filled up to within one read of the cap
    EXPECT_EQ(testing::file_mode(profile / "chrome.log"), 0600u);
    EXPECT_EQ(testing::file_mode(profile / "chrome.log.1"), 0600u);
    std::ifstream log(profile / "chrome.log");
    std::string all((std::istreambuf_iterator<char>(log)), {});
    EXPECT_TRUE(all.ends_with("a\nlast words\n"));
  }
  expect_nothing_left();
}

TEST_F(BrowserLaunchFailures, APortFileOfAClosedListenerFailsTheConnection) {
  browser("printf '1\\n/devtools/browser/x\\n' > \"$P/DevToolsActivePort\"; exec sleep 60");
  auto session = launch();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "browser: CDP TCP connect failed: Connection refused (os error 111)");
  expect_nothing_left();
}

TEST_F(BrowserLaunchFailures, NoBrowserAndNoProfileFolder) {
  {
    ScopedEnv path("PATH", bin_.path().string());
    auto session = launch();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "browser_execute: no Chrome/Edge/Chromium browser is installed on this machine");
  }
  // A file where the data folder's browser/ should be.
  fs::create_directories(app_dirs::data_dir());
  std::ofstream(app_dirs::data_dir() / "browser") << "x";
  browser("exit 0");
  auto session = launch();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(),
            "browser: cannot create profile dir " + browser_profile_dir().string() + ": Not a directory (os error 20)");
  std::ifstream in(pids_);
  EXPECT_FALSE(in.good());  // nothing was started
}

}  // namespace
}  // namespace torvanel::browser
