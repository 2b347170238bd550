/*
 * Tests how a folder is turned into the repository that holds it, and how the panel's snapshot
 * joins that with the status. A folder must exist and be authorised before git is asked; the top
 * that git reports is then authorised as well, so later calls can use it. The tests check the
 * registry before and after, the branch states, and the difference between "no repository", which
 * is a null answer, and a failure.
 */
#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "modules/git/repository.hpp"
#include "modules/git/stdout_helpers.hpp"
#include "support/fake_program.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitFixture;
using torvanel::testing::ScopedPathPrefix;
using torvanel::testing::TempDir;

const workspace::WorkspaceEnv kLocal = workspace::WorkspaceEnv::local();

// The two helpers treat space differently: the first line is trimmed, while lines keep their
// spaces and lose just the carriage returns at their end. An empty first line gives nothing rather
// than the next line, and a single byte that isn't UTF-8 empties the whole list, not only its own
// line.
TEST(StdoutHelpers, ReadFirstLineAndLines) {
  EXPECT_EQ(stdout_first_line("  main  \nother"), "main");
  EXPECT_EQ(stdout_first_line("\nmain"), std::nullopt);
  EXPECT_EQ(stdout_first_line("/repo\r\n"), "/repo");
  EXPECT_EQ(stdout_first_line("caf\xE9\n"), std::nullopt);
  EXPECT_EQ(stdout_lines("a\r\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(stdout_lines("x\r\r\n"), (std::vector<std::string>{"x"}));
  EXPECT_EQ(stdout_lines(" keep \n"), (std::vector<std::string>{" keep "}));
  EXPECT_TRUE(stdout_lines("ok\n\xE9\n").empty());
}

class RepositoryTest : public GitFixture {
 protected:
  // A registry that knows only `folder`.
  workspace::WorkspaceRegistry& only(const fs::path& folder) {
    // Emptied first, so a folder from an earlier call doesn't stay authorised. The caller gets a
    // reference to the member and can see what a command adds to it.
    narrow_.roots.clear();
    auto added = workspace::workspace_registry_register(narrow_, folder);
    EXPECT_TRUE(added) << added.error();
    return narrow_;
  }
  workspace::WorkspaceRegistry narrow_;
};

TEST_F(RepositoryTest, ASubfolderResolvesToTheTopWhichBecomesAuthorised) {
  fs::path repo = init_repo("app");
  write(repo, "src/main.c", "int main;\n");
  commit_all(repo, "one");
  auto& registry = only(repo / "src");
  // Without this the check after the call could pass though the command had registered nothing.
  ASSERT_FALSE(workspace::registry_contains_path(registry, repo));

  auto info = git_op_resolve_repo(registry, (repo / "src").string(), kLocal);
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_TRUE(*info);
  EXPECT_EQ((*info)->repo_root, repo.string());
  EXPECT_EQ((*info)->branch, "main");
  EXPECT_EQ((*info)->upstream, std::nullopt);
  EXPECT_FALSE((*info)->is_detached);
  EXPECT_TRUE(workspace::registry_contains_path(registry, repo));
  // A missing upstream is written as null; the key is not dropped.
  EXPECT_EQ(dump_json(to_json(*info)),
            R"({"repoRoot":")" + repo.string() + R"(","branch":"main","upstream":null,"isDetached":false})");
}

TEST_F(RepositoryTest, BranchStates) {
  // No commit exists yet, so HEAD resolves to nothing, but the branch it points at still has a
  // name.
  fs::path unborn = init_repo("unborn");
  auto fresh = git_op_resolve_repo(registry, unborn.string(), kLocal);
  ASSERT_TRUE(fresh && *fresh) << (fresh ? "null" : fresh.error().message());
  EXPECT_EQ((*fresh)->branch, "main");
  EXPECT_FALSE((*fresh)->is_detached);
  EXPECT_FALSE((*fresh)->upstream);

  fs::path repo = init_repo("app");
  write(repo, "a.txt", "a\n");
  commit_all(repo, "one");
  git(work(), {"clone", "-q", repo.string(), (work() / "clone").string()});
  // The local name differs from the tracked one, so the upstream can't have been derived from the
  // branch name.
  git(work() / "clone", {"checkout", "-q", "-b", "feature-x", "--track", "origin/main"});
  auto tracking = git_op_resolve_repo(registry, (work() / "clone").string(), kLocal);
  ASSERT_TRUE(tracking && *tracking);
  EXPECT_EQ((*tracking)->branch, "feature-x");
  EXPECT_EQ((*tracking)->upstream, "origin/main");

  git(repo, {"checkout", "-q", "--detach"});
  auto detached = git_op_resolve_repo(registry, repo.string(), kLocal);
  ASSERT_TRUE(detached && *detached);
  EXPECT_EQ((*detached)->branch, "HEAD");
  EXPECT_TRUE((*detached)->is_detached);
  EXPECT_FALSE((*detached)->upstream);

  // The snapshot builds its repository half from the status, which says "(detached)".
  auto snapshot = git_op_panel_snapshot(registry, repo.string(), kLocal);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  ASSERT_TRUE(snapshot->repo && snapshot->status);
  EXPECT_EQ(snapshot->repo->branch, "(detached)");
  EXPECT_TRUE(snapshot->repo->is_detached);
  EXPECT_TRUE(snapshot->status->is_detached);
}

TEST_F(RepositoryTest, AFolderInNoRepositoryAnswersNull) {
  fs::create_directories(work() / "plain");
  auto info = git_op_resolve_repo(registry, (work() / "plain").string(), kLocal);
  // The result has two layers: the outer one tells whether the call failed, the inner one whether
  // a repository was found.
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_FALSE(*info);
  auto snapshot = git_op_panel_snapshot(registry, (work() / "plain").string(), kLocal);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(dump_json(to_json(*snapshot)), R"({"repo":null,"status":null})");
}

TEST_F(RepositoryTest, SnapshotOfASubfolderNamesTheTopAndListsTheWholeRepository) {
  fs::path repo = init_repo("app");
  write(repo, "src/a.c", "a\n");
  write(repo, "top.txt", "t\n");
  commit_all(repo, "one");
  git(work(), {"clone", "-q", "--bare", repo.string(), (work() / "up.git").string()});
  git(repo, {"remote", "add", "origin", (work() / "up.git").string()});
  // The fetch creates origin/main, which must exist before the next command can set it as
  // upstream.
  git(repo, {"fetch", "-q", "origin"});
  git(repo, {"branch", "-q", "--set-upstream-to=origin/main"});
  // Two commits that origin lacks make the expected ahead count of 2. The contents "0" and "1"
  // differ, so neither commit is empty.
  for (int i = 0; i < 2; ++i) {
    write(repo, "top.txt", std::to_string(i));
    commit_all(repo, "more");
  }
  // The change lies outside src, so it is listed only if the status covers the whole repository
  // and not just the folder asked for.
  write(repo, "top.txt", "dirty\n");
  auto& registry = only(repo / "src");

  auto snapshot = git_op_panel_snapshot(registry, (repo / "src").string(), kLocal);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  ASSERT_TRUE(snapshot->repo && snapshot->status);
  EXPECT_EQ(snapshot->repo->repo_root, repo.string());
  EXPECT_EQ(snapshot->status->repo_root, repo.string());
  EXPECT_EQ(snapshot->repo->upstream, "origin/main");
  EXPECT_EQ(snapshot->status->upstream, "origin/main");
  EXPECT_EQ(snapshot->status->ahead, 2u);
  ASSERT_EQ(snapshot->status->changed_files.size(), 1u);
  EXPECT_EQ(snapshot->status->changed_files[0].path, "top.txt");
  EXPECT_TRUE(workspace::registry_contains_path(registry, repo));
}

TEST_F(RepositoryTest, SnapshotOfABrokenRepositoryFailsWhole) {
  fs::path repo = init_repo("app");
  write(repo, "a.txt", "a\n");
  commit_all(repo, "one");
  // An index needs a 12-byte header and a 20-byte checksum, so 20 bytes can't be a valid one. HEAD
  // and the refs are intact, so the repository is still found and it is the status that fails; the
  // snapshot then gives an error, not a repository without a status.
  fs::resize_file(repo / ".git" / "index", 20);
  auto snapshot = git_op_panel_snapshot(registry, repo.string(), kLocal);
  ASSERT_FALSE(snapshot);
  EXPECT_TRUE(snapshot.error().message().starts_with("git status failed: ")) << snapshot.error().message();
}

TEST_F(RepositoryTest, RefusesBeforeAnyGitRun) {
  TempDir bin;
  ScopedPathPrefix path(bin.path());
  torvanel::testing::FakeProgram fake_git(bin, "git", "git version 2.39.5\n");
  write(work(), "file.txt", "f");
  // A real folder, so its refusal comes from the registry and not from the folder check.
  TempDir outside;

  EXPECT_EQ(git_op_resolve_repo(registry, "file.txt", kLocal).error().message(), "not a directory: file.txt");
  const std::string file = (work() / "file.txt").string();
  EXPECT_EQ(git_op_panel_snapshot(registry, file, kLocal).error().message(), "not a directory: " + file);
  EXPECT_EQ(git_op_resolve_repo(registry, outside.path().string(), kLocal).error().message(),
            "path is outside the authorized workspace: " + fs::canonical(outside.path()).string());
  // One count covers all three refusals: a relative file name, a full path to a file, and a folder
  // outside the registry.
  EXPECT_EQ(fake_git.run_count(), 0);
}

}  // namespace
}  // namespace torvanel::git
