/*
 * Exercises git_op_commit directly on a repository that has no commit when each test starts. The
 * tests follow a message from its trimming to the id and summary in the answer, and check the
 * error texts for blank messages, an empty index and a failing hook. Most use real git; the
 * blank-message test puts a fake one first on PATH to see which runs happen.
 */
#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "modules/git/availability.hpp"
#include "modules/git/commit.hpp"
#include "support/fake_program.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitFixture;
using torvanel::testing::FakeProgram;
using torvanel::testing::ScopedPathPrefix;
using torvanel::testing::TempDir;

const workspace::WorkspaceEnv kLocal = workspace::WorkspaceEnv::local();

class CommitTest : public GitFixture {
 protected:
  CommitTest() { repo_ = init_repo("app"); }
  GitResult<CommitResult> commit(std::string_view message) {
    return git_op_commit(registry, repo_.string(), message, kLocal);
  }
  fs::path repo_;
};

TEST_F(CommitTest, BlankMessagesAreRefusedWithoutRunningGit) {
  TempDir bin;
  ScopedPathPrefix path(bin.path());
  FakeProgram fake_git(bin, "git", "git version 2.39.5\n");
  // Cleared so the availability check runs against the fake git, and again at the end so its
  // answer does not reach later tests.
  git_availability_cache().clear();
  // The last entry is made of Unicode spaces, so trimming covers more than ASCII.
  for (std::string_view blank : {"", "   ", "\n\t", "\u3000\u00A0"})
    EXPECT_EQ(commit(blank).error().message(), "commit message cannot be empty");
  // Four refused commits leave one version check, which is cached after the first, and no commit
  // run.
  EXPECT_EQ(fake_git.runs(), std::vector<std::string>{"-c core.fsmonitor=false --version"});
  git_availability_cache().clear();
}

TEST_F(CommitTest, CommitsTheTrimmedMessageAndAnswersHead) {
  write(repo_, "a.txt", "a\n");
  git(repo_, {"add", "a.txt"});
  // The very first commit of the repository.
  auto first = commit("  first line\n\nbody line\n ");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->commit_sha, git(repo_, {"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_EQ(first->commit_sha.size(), 40u);
  EXPECT_EQ(first->summary, "first line");
  // The outer spaces are gone and the inner blank line stays. One final newline belongs to the
  // stored message, the other is added by git log.
  EXPECT_EQ(git(repo_, {"log", "-1", "--format=%B"}), "first line\n\nbody line\n\n");
  EXPECT_EQ(dump_json(to_json(*first)), R"({"commitSha":")" + first->commit_sha + R"(","summary":"first line"})");
}

TEST_F(CommitTest, NothingStaged) {
  write(repo_, "a.txt", "a\n");
  commit_all(repo_, "base");
  // The tree is clean after "base", which git reports as "nothing to commit"; that case gets this
  // fixed text.
  EXPECT_EQ(commit("again").error().message(), "git commit: nothing staged");
  // Only untracked files: git's report has no "nothing to commit" phrase, so git's own text.
  write(repo_, "new.txt", "n\n");
  auto untracked_only = commit("again");
  ASSERT_FALSE(untracked_only);
  EXPECT_TRUE(untracked_only.error().message().starts_with("git commit")) << untracked_only.error().message();
}

TEST_F(CommitTest, AFailingHookGivesItsText) {
  write(repo_, "a.txt", "a\n");
  git(repo_, {"add", "a.txt"});
  fs::path hook = repo_ / ".git" / "hooks" / "pre-commit";
  write(repo_, ".git/hooks/pre-commit", "#!/bin/sh\necho 'no way' >&2\nexit 1\n");
  // Git skips a hook that is not executable, and the commit would then succeed.
  fs::permissions(hook, fs::perms::owner_all);
  EXPECT_EQ(commit("blocked").error().message(), "git commit failed: no way");
  // HEAD still resolves to nothing, so no commit was made. git_exit is used because git() would
  // fail the test on the expected non-zero exit.
  EXPECT_NE(git_exit(repo_, {"rev-parse", "--verify", "-q", "HEAD"}), 0);
}

// The user's configuration may have git print log text in another encoding; the commit was
// made all the same and is answered.
TEST_F(CommitTest, ASubjectPrintedInAnotherEncodingIsStillIdentified) {
  write(repo_, "a.txt", "a\n");
  git(repo_, {"add", "a.txt"});
  git(repo_, {"config", "i18n.logOutputEncoding", "ISO-8859-1"});
  auto result = commit("caf\xC3\xA9");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->commit_sha, git(repo_, {"rev-parse", "HEAD"}).substr(0, 40));
  // Git prints é as the single byte E9, which is not valid UTF-8 and becomes U+FFFD, the bytes EF
  // BF BD.
  EXPECT_EQ(result->summary, "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace torvanel::git
