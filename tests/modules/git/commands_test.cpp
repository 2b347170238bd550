/*
 * Calls the git commands through their handlers, the way a page's request would reach them, and
 * compares the answers. Two groups of tests expect a refusal, for bad arguments or for a folder
 * that may not be used, and put a fake git first on PATH whose run count must stay 0. The last
 * test takes a real repository through the panel's whole sequence: resolve, stage, status, commit,
 * discard, snapshot and unstage. Its steps build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/runtime.hpp"
#include "git_fixture.hpp"
#include "modules/git/availability.hpp"
#include "modules/git/commands.hpp"
#include "support/fake_program.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitFixture;
using torvanel::testing::FakeProgram;
using torvanel::testing::ScopedPathPrefix;
using torvanel::testing::TempDir;

class GitCommandsTest : public GitFixture {
 protected:
  GitCommandsTest() {
    // The registry is a member of the base fixture, so this pointer gets a deleter that does
    // nothing; an ordinary one would delete an object it does not own.
    registry_ = std::shared_ptr<workspace::WorkspaceRegistry>(&registry, [](auto*) {});
    (void)ctx_.states.manage(registry_);
    ctx_.runtime = &Runtime::shared();
  }

  // Calls the command's handler as the dispatcher would and waits for its one answer.
  std::future<host::Answer> start(std::string_view name, json args) {
    // The promise is shared with the callback, because the answer may come after this method has
    // returned. It can be set only once; a second answer would throw std::future_error.
    auto answer = std::make_shared<std::promise<host::Answer>>();
    auto future = answer->get_future();
    auto responder = std::make_shared<host::Responder>([answer](host::Answer r) { answer->set_value(std::move(r)); });
    // The arguments are moved into the matching row's call, so this relies on command names being
    // unique: a second match would receive emptied arguments.
    for (const auto& row : kGitCommands)
      if (row.name == name) row.handler(host::Invocation(std::string(name), std::move(args), &ctx_, responder));
    return future;
  }
  // Blocks until the command has answered. Use start where two calls have to overlap.
  host::Answer call(std::string_view name, json args) { return start(name, std::move(args)).get(); }
  // The answer as the page receives it (keys in the record's order), or the error text.
  std::string text(std::string_view name, json args) {
    // Success and failure share one string here: a command without a result reads "null", while an
    // error is its bare text without quotes.
    auto answer = call(name, std::move(args));
    return answer ? dump_json(*answer) : answer.error();
  }

  std::shared_ptr<workspace::WorkspaceRegistry> registry_;
  host::AppContext ctx_;
};

TEST_F(GitCommandsTest, ArgumentErrorsCarryTheInvocationTexts) {
  // The fake comes first on PATH, so a git process started by name would run it and be counted.
  TempDir bin;
  ScopedPathPrefix path(bin.path());
  FakeProgram fake_git(bin, "git", "git version 2.39.5\n");
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::string repo = work().string();
  // A missing key and a key set to null are told apart, with a text for each. The error names the
  // argument at fault, and inside a list of records also the missing field, as with untracked.
  const Case cases[] = {
      {"git_status", json::object(),
       "invalid args `repoRoot` for command `git_status`: command git_status missing required key repoRoot"},
      {"git_status",
       {{"repoRoot", nullptr}},
       "invalid args `repoRoot` for command `git_status`: invalid type: null, expected a string"},
      {"git_resolve_repo", json::object(),
       "invalid args `cwd` for command `git_resolve_repo`: command git_resolve_repo missing required key cwd"},
      {"git_stage",
       {{"repoRoot", repo}, {"paths", "a.txt"}},
       R"(invalid args `paths` for command `git_stage`: invalid type: string "a.txt", expected a sequence)"},
      {"git_commit",
       {{"repoRoot", repo}},
       "invalid args `message` for command `git_commit`: command git_commit missing required key message"},
      {"git_discard",
       {{"repoRoot", repo}, {"entries", {{{"path", "a"}}}}},
       "invalid args `entries` for command `git_discard`: missing field `untracked`"},
      {"git_status",
       {{"repoRoot", repo}, {"workspace", 5}},
       "invalid args `workspace` for command `git_status`: invalid type: integer `5`, expected internally tagged enum "
       "WorkspaceEnv"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.error);
  }
  // Checked once after all cases: no argument error may have started git, not even to ask for its
  // version.
  EXPECT_EQ(fake_git.run_count(), 0);
}

TEST_F(GitCommandsTest, RepositoryChecksRunBeforeAnyGitProcess) {
  TempDir bin;
  ScopedPathPrefix path(bin.path());
  FakeProgram fake_git(bin, "git", "git version 2.39.5\n");
  write(work(), "file.txt", "f\n");
  TempDir outside;
  const std::string file = (work() / "file.txt").string();

  // The same arguments are repaired step by step, so each call fails at the next check: a file
  // instead of a folder, then a folder outside the workspace, then a valid folder with an
  // unavailable kind of workspace.
  for (std::string command : {"git_status", "git_stage", "git_unstage", "git_discard", "git_commit"}) {
    // Holds the required keys of all five commands at once; a command does not object to those it
    // has no use for.
    json args{{"repoRoot", file}, {"paths", json::array()}, {"entries", json::array()}, {"message", "m"}};
    EXPECT_EQ(call(command, args).error(), "not a directory: " + file) << command;
    args["repoRoot"] = outside.path().string();
    // The message shows the canonical path, so the expected text is resolved too; the temporary
    // folder may be reached through a symbolic link.
    EXPECT_EQ(call(command, args).error(),
              "path is outside the authorized workspace: " + fs::canonical(outside.path()).string())
        << command;
    args["repoRoot"] = work().string();
    args["workspace"] = {{"kind", "wsl"}, {"distro", "Ubuntu"}};
    EXPECT_EQ(call(command, args).error(), workspace::kWslUnavailable) << command;
  }
  // The snapshot command takes cwd instead of repoRoot, so it is called on its own.
  EXPECT_EQ(call("git_panel_snapshot", {{"cwd", outside.path().string()}}).error(),
            "path is outside the authorized workspace: " + fs::canonical(outside.path()).string());
  EXPECT_EQ(fake_git.run_count(), 0);
}

TEST_F(GitCommandsTest, EveryRepositoryCommandChecksTheFolderBeforeGit) {
  TempDir bin;
  ScopedPathPrefix path(bin.path());
  FakeProgram fake_git(bin, "git", "git version 2.39.5\n");
  write(work(), "file.txt", "f\n");
  TempDir outside;
  const std::string file = (work() / "file.txt").string();
  // Every argument any of them requires, valid, so only the folder can fail.
  const json base{{"path", "a.txt"}, {"staged", false}, {"sha", "abc123"}, {"branch", "b"}, {"worktreeDir", "/x"}};
  for (std::string command :
       {"git_diff", "git_diff_content", "git_commit_file_diff", "git_log", "git_show_commit", "git_commit_files",
        "git_fetch", "git_pull_ff_only", "git_push", "git_remote_url", "git_list_branches", "git_checkout_branch",
        "git_create_worktree", "git_remove_worktree", "git_merge_worktree_branch"}) {
    // Copied for each command, because the steps below change and erase repoRoot.
    json args = base;
    args["repoRoot"] = file;
    EXPECT_EQ(call(command, args).error(), "not a directory: " + file) << command;
    args["repoRoot"] = outside.path().string();
    EXPECT_EQ(call(command, args).error(),
              "path is outside the authorized workspace: " + fs::canonical(outside.path()).string())
        << command;
    // With the key gone and all others still present, the error can only be about repoRoot.
    args.erase("repoRoot");
    EXPECT_EQ(call(command, args).error(), "invalid args `repoRoot` for command `" + command + "`: command " + command +
                                               " missing required key repoRoot");
  }
  EXPECT_EQ(fake_git.run_count(), 0);
}

TEST_F(GitCommandsTest, ThePanelFlowOverTheCommands) {
  // This cache is shared across the process, and an answer left by another test would decide
  // whether git counts as available here.
  git_availability_cache().clear();
  fs::path repo = init_repo("app");
  write(repo, "src/a.c", "a\n");
  commit_all(repo, "one");
  // Drops the fixture's own registrations, so src is the only authorized folder. The later calls
  // nevertheless name the repository root above it, after git_resolve_repo has been asked about
  // src.
  registry.roots.clear();
  ASSERT_TRUE(workspace::workspace_registry_register(registry, repo / "src"));

  EXPECT_EQ(text("git_resolve_repo", {{"cwd", (repo / "src").string()}, {"workspace", nullptr}}),
            R"({"repoRoot":")" + repo.string() + R"(","branch":"main","upstream":null,"isDetached":false})");

  write(repo, "src/a.c", "changed\n");
  write(repo, "new.txt", "n\n");
  // Two stage calls at once both run; each answers for itself.
  auto first = start("git_stage", {{"repoRoot", repo.string()}, {"paths", {"src/a.c"}}});
  // Names the local workspace explicitly, while the first call leaves it out; both forms have to
  // be accepted.
  auto second =
      start("git_stage", {{"repoRoot", repo.string()}, {"paths", {"new.txt"}}, {"workspace", {{"kind", "local"}}}});
  auto first_answer = first.get();
  auto second_answer = second.get();
  // git's own index lock may turn one of two simultaneous writers away; it says so.
  for (const auto* answer : {&first_answer, &second_answer})
    if (!*answer) {
      EXPECT_NE(answer->error().find("index.lock"), std::string::npos) << answer->error();
    }
  // One of the two calls above may have lost to the lock, so both files are staged again. The
  // status below then no longer depends on which call won.
  ASSERT_TRUE(call("git_stage", {{"repoRoot", repo.string()}, {"paths", {"src/a.c", "new.txt"}}}));

  // Compared as whole text, which also fixes the order of keys and files. Both files are staged in
  // full, so their worktree status is a space.
  EXPECT_EQ(text("git_status", {{"repoRoot", repo.string()}}),
            R"({"repoRoot":")" + repo.string() +
                R"(","branch":"main","upstream":null,"ahead":0,"behind":0,"isDetached":false,"truncated":false,)"
                R"("changedFiles":[{"path":"new.txt","originalPath":null,"indexStatus":"A","worktreeStatus":" ",)"
                R"("staged":true,"unstaged":false,"untracked":false,"statusLabel":"Added"},)"
                R"({"path":"src/a.c","originalPath":null,"indexStatus":"M","worktreeStatus":" ","staged":true,)"
                R"("unstaged":false,"untracked":false,"statusLabel":"Modified"}]})");

  auto committed = call("git_commit", {{"repoRoot", repo.string()}, {"message", "two"}});
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ((*committed)["summary"], "two");
  // Takes the 40 hex digits of the id and drops the newline that git prints after them.
  EXPECT_EQ((*committed)["commitSha"], git(repo, {"rev-parse", "HEAD"}).substr(0, 40));

  write(repo, "new.txt", "edited\n");
  EXPECT_EQ(
      text("git_discard", {{"repoRoot", repo.string()}, {"entries", {{{"path", "new.txt"}, {"untracked", false}}}}}),
      "null");
  // The file is tracked by now, so discarding brings back its committed content instead of
  // deleting it.
  EXPECT_EQ(read(repo / "new.txt"), "n\n");
  auto snapshot = call("git_panel_snapshot", {{"cwd", repo.string()}});
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ((*snapshot)["repo"]["branch"], "main");
  EXPECT_TRUE((*snapshot)["status"]["changedFiles"].empty());
  // An empty list of paths is a success, not an error.
  EXPECT_EQ(text("git_unstage", {{"repoRoot", repo.string()}, {"paths", json::array()}}), "null");
}

}  // namespace
}  // namespace torvanel::git
