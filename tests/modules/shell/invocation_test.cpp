// The environment a shell child never sees, the shell it runs in, and the working-folder gate.
#include <gtest/gtest.h>

#include <filesystem>

#include "modules/shell/invocation.hpp"
#include "modules/shell/one_shot.hpp"
#include "shell_fixture.hpp"

namespace torvanel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::run_shell_command;
using workspace::WorkspaceEnv;

using InvocationTest = ShellFixture;

TEST_F(InvocationTest, ChildEnvironmentIsScrubbed) {
  struct Case {
    const char* name;
    bool present;
  };
  const Case cases[] = {
      {"GITHUB_TOKEN", false}, {"My_Api_Key", false}, {"KEY", false},        {"SSH_AUTH_SOCK", false},
      {"WSLENV", false},       {"AUTHOR", false},     {"AWS_REGION", false}, {"TORVANEL_TERMINAL", false},
      {"DATABASE_URL", false}, {"db_url", false},     {"Redis_Host", false}, {"KEYBOARD", true},
      {"MONKEY", true},        {"PLAIN_VALUE", true},
  };
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& c : cases) env.push_back(std::make_unique<ScopedEnv>(c.name, "v"));
  auto run = run_shell_command("env", std::nullopt, WorkspaceEnv::local(), 10s);
  ASSERT_TRUE(run) << run.error();
  const std::string out = "\n" + run->stdout_text;
  for (const auto& c : cases) {
    const bool present = out.find("\n" + std::string(c.name) + "=") != std::string::npos;
    EXPECT_EQ(present, c.present) << c.name;
  }
  EXPECT_NE(out.find("\nPATH="), std::string::npos);
  EXPECT_NE(out.find("\nHOME="), std::string::npos);
}

TEST_F(InvocationTest, RunsInAPosixShellEvenWhenTheLoginShellIsFish) {
  ScopedEnv login("SHELL", "/usr/bin/fish");
  auto run =
      run_shell_command("x=1; if [ \"$x\" = 1 ]; then printf posix; fi", std::nullopt, WorkspaceEnv::local(), 10s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_text, "posix");
  const auto shell = shell::posix_shell_path().filename().string();
  EXPECT_TRUE(shell == "bash" || shell == "sh") << shell;
}

TEST_F(InvocationTest, WorkingFolderGate) {
  fs::create_directory(root_.path() / "sub");
  const auto file = root_.write("file.txt", "x");
  TempDir outside;
  fs::create_directory_symlink(root_.path() / "sub", outside.path() / "into-root");
  const std::string r = root();
  struct Case {
    std::optional<std::string> cwd;
    std::string expected;  // "" = accepted
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"   ", ""},
      {r + "/sub", ""},
      {"  " + r + "/sub  ", ""},
      {(outside.path() / "into-root").string(), ""},
      {r + "/missing", "cwd not accessible: No such file or directory (os error 2)"},
      {file.string(), "cwd is not a directory: " + r + "/file.txt"},
      {outside.path().string(), "cwd is outside the authorized workspace: " + fs::canonical(outside.path()).string()},
  };
  for (const auto& c : cases) {
    auto got = shell::resolve_command_cwd(*registry_, c.cwd, WorkspaceEnv::local());
    if (c.expected.empty()) {
      EXPECT_TRUE(got) << c.cwd.value_or("<none>") << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.cwd.value_or("<none>");
      EXPECT_EQ(got.error(), c.expected);
    }
  }
  auto blank = shell::resolve_command_cwd(*registry_, "   ", WorkspaceEnv::local());
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->has_value());
}

TEST_F(InvocationTest, WslArgumentsAndRefusal) {
  EXPECT_EQ(shell::wsl_shell_arguments("Ubuntu", "ls -la", std::string("/home/u")),
            (std::vector<std::string>{"-d", "Ubuntu", "--cd", "/home/u", "--exec", "sh", "-lc", "ls -la"}));
  EXPECT_EQ(shell::wsl_shell_arguments("Ubuntu", "ls", std::nullopt),
            (std::vector<std::string>{"-d", "Ubuntu", "--exec", "sh", "-lc", "ls"}));
  WorkspaceEnv wsl{WorkspaceEnv::Kind::Wsl, "Ubuntu"};
  auto spec = shell::build_shell_invocation("ls", wsl, std::nullopt);
  ASSERT_FALSE(spec);
  EXPECT_EQ(spec.error(), workspace::kWslUnavailable);
}

}  // namespace
}  // namespace torvanel::testing
