// The installer's deadline in real time: the whole process tree goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lsp_harness.hpp"

namespace torvanel::testing {
namespace {

TEST(LspInstallDeadline, AHangingInstallerIsKilledWithItsChildren) {
  LspHarness h;
  h.state().install_timings.deadline = std::chrono::seconds(2);
  TempDir bin;
  const auto pid_file = bin.path() / "child.pid";
  // The script sets its own PATH because the test's PATH holds nothing but this folder, and
  // `sleep` would not be found there.
  const auto npm = bin.write(
      "npm", "#!/bin/sh\nPATH=/usr/bin:/bin\nsleep 1000 &\necho $! > " + pid_file.string() + "\necho waiting\nwait\n");
  ::chmod(npm.c_str(), 0755);
  ScopedEnv path("PATH", bin.path().string());
  const auto channel = h.open_channel();
  auto answer = h.call("lsp_install", {{"presetId", "hang"},
                                       {"spec", {{"kind", "npm"}, {"packages", {"x"}}, {"bin", "x"}}},
                                       {"onEvent", host::channel_reference(channel)}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "lsp_install: install timed out after 2s and was killed");
  std::ifstream in(pid_file);
  pid_t child = 0;
  in >> child;
  // The id stays 0 if the script never wrote it, and there would be no process to wait for.
  ASSERT_GT(child, 0);
  // A killed process may take a moment to disappear, so up to two seconds are allowed.
  EXPECT_TRUE(wait_gone(child, 2s));
  std::ifstream log(h.home().data_home() / "app.torvanel/toolchains/lsp/hang/install.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "! install process tree killed"), lines.end());
}

}  // namespace
}  // namespace torvanel::testing
