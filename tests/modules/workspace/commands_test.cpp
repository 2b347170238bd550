/*
 * Runs the workspace commands by name with JSON arguments and compares the JSON answer, or the
 * exact error text, with what is expected. The fixture hands one registry to the app context's
 * states and keeps hold of it, so after a call a test can look at the same roots the command
 * worked on. The app data folders are looked for under a temporary home, which the tests fill or
 * block before calling.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/runtime.hpp"
#include "modules/workspace/commands.hpp"
#include "modules/workspace/registry.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::workspace {
namespace {

namespace fs = std::filesystem;
using torvanel::testing::TempDir;
using torvanel::testing::TempHome;

class WorkspaceCommandsTest : public ::testing::Test {
 protected:
  WorkspaceCommandsTest() {
    ctx_.runtime = &Runtime::shared();
    (void)ctx_.states.manage(registry_);
  }
  Result<json> call(std::string_view name, json args = json::object()) {
    return torvanel::testing::call_command(kWorkspaceCommands, name, std::move(args), ctx_);
  }

  TempHome home_;
  // Shared with `ctx_.states`, so a root that a command adds shows up here without asking the
  // command layer.
  std::shared_ptr<WorkspaceRegistry> registry_ = std::make_shared<WorkspaceRegistry>();
  host::AppContext ctx_;
};

TEST_F(WorkspaceCommandsTest, AuthorizeRegistersTheCanonicalFolder) {
  TempDir dir;
  fs::create_directory(dir.path() / "proj");
  fs::create_directory_symlink(dir.path() / "proj", dir.path() / "link");
  const fs::path canonical = fs::canonical(dir.path() / "proj");

  // `link` points at `proj`, so the answer is the resolved folder and not the text that was passed
  // in.
  EXPECT_EQ(call("workspace_authorize", {{"path", (dir.path() / "link").string()}}), json(canonical.string()));
  EXPECT_EQ(call("workspace_authorize", {{"path", canonical.string()}, {"workspace", {{"kind", "local"}}}}),
            json(canonical.string()));
  EXPECT_EQ(registry_->roots, std::set<fs::path>{canonical});

  struct Case {
    json args;
    std::string error;
  };
  // None of these may leave a root behind, which is why the count after the loop is still 1.
  const Case refusals[] = {
      {{{"path", (dir.path() / "missing").string()}}, "No such file or directory (os error 2)"},
      {{{"path", "/"}}, std::string(kRootNotAuthorized)},
      {{{"path", "/home/me"}, {"workspace", {{"kind", "wsl"}, {"distro", "Ubuntu"}}}},
       "WSL workspaces are not available on Linux"},
      {json::object(), "command workspace_authorize missing required key path"},
      {{{"path", canonical.string()}, {"workspace", {{"kind", "x"}}}},
       "invalid args `workspace` for command `workspace_authorize`: unknown variant `x`, expected `local` or `wsl`"},
  };
  for (const auto& c : refusals) {
    auto answer = call("workspace_authorize", c.args);
    ASSERT_FALSE(answer) << c.args;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(registry_->roots.size(), 1u);
}

TEST_F(WorkspaceCommandsTest, CurrentDirIsAuthorisedToo) {
  const fs::path cwd = fs::canonical(fs::current_path());
  // The file-system root is refused as a workspace, so this test means something only when run
  // from another folder.
  ASSERT_NE(cwd, fs::path("/"));
  EXPECT_EQ(call("workspace_current_dir"), json(cwd.string()));
  EXPECT_TRUE(registry_contains_path(*registry_, cwd));
}

TEST_F(WorkspaceCommandsTest, AppWorkspacePathsCreatesThePrivateAskFolderOnce) {
  const fs::path data_dir = home_.data_home() / "app.torvanel";
  // The folder does not exist yet, so `canonical` would throw here; `weakly_canonical` resolves
  // the part that exists and keeps the rest.
  const json expected{{"dataDir", data_dir.string()},
                      {"workspaceDir", fs::weakly_canonical(data_dir / "ask-torvanel").string()}};
  EXPECT_EQ(call("app_workspace_paths"), expected);
  EXPECT_EQ(call("app_workspace_paths"), expected);  // the second call finds the folders
  struct stat st {};
  ASSERT_EQ(::stat((data_dir / "ask-torvanel").c_str(), &st), 0);
  // The mask drops the file-type bits; 0700 leaves access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(registry_contains_path(*registry_, fs::canonical(data_dir / "ask-torvanel")));
  // Only the ask folder becomes a root; its parent, which holds the app's other data, stays
  // outside.
  EXPECT_FALSE(registry_contains_path(*registry_, fs::canonical(data_dir)));
}

TEST_F(WorkspaceCommandsTest, AppWorkspacePathsReportsTheStepThatFailed) {
  // A file where the ask folder belongs.
  const fs::path data_dir = home_.data_home() / "app.torvanel";
  // With the data folder already there, the first step succeeds and the failure falls on the ask
  // folder.
  fs::create_directories(data_dir);
  { std::ofstream(data_dir / "ask-torvanel") << "x"; }
  auto answer = call("app_workspace_paths");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "failed to create Ask Torvanel workspace: Not a directory (os error 20)");

  // Now the data folder itself is blocked, so the earlier step fails and its own text is reported.
  fs::remove_all(data_dir);
  { std::ofstream(data_dir) << "x"; }  // a file where the data folder belongs
  answer = call("app_workspace_paths");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "failed to create app data dir: Not a directory (os error 20)");
}

TEST_F(WorkspaceCommandsTest, NoDistributionsOnLinux) {
  EXPECT_EQ(call("wsl_list_distros"), json::array());
  EXPECT_EQ(call("wsl_default_distro"), json(nullptr));
}

}  // namespace
}  // namespace torvanel::workspace
