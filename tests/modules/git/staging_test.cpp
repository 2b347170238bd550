/*
 * Checks stage, unstage and discard on a real repository by comparing git's index and the work
 * tree before and after. The fixture makes an empty repository, each test builds the state it
 * needs with plain git calls, and porcelain() reads the result back. Operations take lists of
 * paths relative to the repository, and those paths must be taken literally. The availability
 * answer is cached for the whole process, so the test that swaps git has to clear it around its
 * checks.
 */
#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "modules/git/availability.hpp"
#include "modules/git/staging.hpp"
#include "support/fake_program.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitFixture;
using torvanel::testing::FakeProgram;
using torvanel::testing::ScopedEnv;
using torvanel::testing::ScopedPathPrefix;
using torvanel::testing::TempDir;

const workspace::WorkspaceEnv kLocal = workspace::WorkspaceEnv::local();

class StagingTest : public GitFixture {
 protected:
  StagingTest() { repo_ = init_repo("app"); }
  // Asks git directly, so the result does not depend on the operations under test. The option
  // lists each untracked file by name instead of folding a new folder into one line.
  std::string porcelain() { return git(repo_, {"status", "--porcelain", "--untracked-files=all"}); }
  GitStatus stage(std::vector<std::string> paths) { return git_op_stage(registry, repo_.string(), paths, kLocal); }
  GitStatus unstage(std::vector<std::string> paths) { return git_op_unstage(registry, repo_.string(), paths, kLocal); }
  GitStatus discard(std::vector<DiscardEntry> entries) {
    return git_op_discard(registry, repo_.string(), entries, kLocal);
  }
  fs::path repo_;
};

TEST_F(StagingTest, StagesAndUnstagesAListWithBothSeparators) {
  // A first commit gives unstage a HEAD to reset to; the case without one has its own test.
  write(repo_, "base.txt", "b\n");
  commit_all(repo_, "base");
  write(repo_, "dir/a b.txt", "a\n");
  write(repo_, "c.txt", "c\n");
  // The backslash path must reach git as "dir/a b.txt". Status prints that path in quotes because
  // it contains a blank.
  ASSERT_TRUE(stage({"dir\\a b.txt", "c.txt"}));
  EXPECT_EQ(porcelain(), "A  c.txt\nA  \"dir/a b.txt\"\n");
  ASSERT_TRUE(unstage({"dir/a b.txt"}));
  EXPECT_EQ(porcelain(), "A  c.txt\n?? \"dir/a b.txt\"\n");
}

TEST_F(StagingTest, OneBadPathStagesNothing) {
  write(repo_, "good.txt", "g\n");
  // The valid path comes first on purpose: if paths were handled one by one, good.txt would
  // already be in the index when the second is refused.
  auto staged = stage({"good.txt", "a/../b"});
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().message(), "invalid path: a/../b");
  EXPECT_EQ(git(repo_, {"diff", "--cached", "--name-only"}), "");
}

TEST_F(StagingTest, UnstagesBeforeTheFirstCommitAndKeepsTheFile) {
  write(repo_, "first.txt", "1\n");
  write(repo_, "dir/second.txt", "2\n");
  git(repo_, {"add", "."});
  // Without a commit there is no HEAD to reset to, so the entries have to leave the index some
  // other way while the files stay on disk. "dir" shows that a folder stands for everything below
  // it.
  ASSERT_TRUE(unstage({"first.txt", "dir"}));
  EXPECT_EQ(git(repo_, {"ls-files"}), "");
  EXPECT_TRUE(fs::exists(repo_ / "first.txt"));
  EXPECT_TRUE(fs::exists(repo_ / "dir/second.txt"));
}

TEST_F(StagingTest, AResetFailureForAnotherReasonIsReported) {
  write(repo_, "a.txt", "a\n");
  commit_all(repo_, "one");
  write(repo_, "a.txt", "b\n");
  git(repo_, {"add", "a.txt"});
  // Git refuses to change the index while this lock file exists. HEAD is present here, so the
  // error must surface and not be mistaken for a repository without commits.
  write(repo_, ".git/index.lock", "");
  auto unstaged = unstage({"a.txt"});
  ASSERT_FALSE(unstaged);
  EXPECT_TRUE(unstaged.error().message().starts_with("git reset failed: ")) << unstaged.error().message();
}

TEST_F(StagingTest, DiscardRestoresTrackedAndDeletesUntrackedButNothingElse) {
  write(repo_, ".gitignore", "*.log\n");
  write(repo_, "staged.txt", "one\n");
  write(repo_, "edited.txt", "one\n");
  write(repo_, "deleted.txt", "one\n");
  commit_all(repo_, "base");
  write(repo_, "staged.txt", "staged\n");
  git(repo_, {"add", "staged.txt"});
  // staged.txt now has three versions: "one" in HEAD, "staged" in the index and "staged then
  // edited" on disk. Discard must bring back the index version.
  write(repo_, "staged.txt", "staged then edited\n");
  write(repo_, "edited.txt", "edited\n");
  fs::remove(repo_ / "deleted.txt");
  write(repo_, "newdir/deep/x.txt", "x\n");
  write(repo_, "newdir/keep.log", "ignored\n");
  write(repo_, "loose.txt", "u\n");
  write(repo_, "other.txt", "not named\n");

  // The flag marks an untracked entry: false restores the file, true deletes it. The two kinds
  // alternate, so the list cannot be treated as all of one kind.
  ASSERT_TRUE(discard(
      {{"staged.txt", false}, {"newdir", true}, {"edited.txt", false}, {"loose.txt", true}, {"deleted.txt", false}}));
  EXPECT_EQ(read(repo_ / "staged.txt"), "staged\n");  // the staged change survives
  EXPECT_EQ(read(repo_ / "edited.txt"), "one\n");
  EXPECT_EQ(read(repo_ / "deleted.txt"), "one\n");  // a deleted file comes back
  EXPECT_FALSE(fs::exists(repo_ / "newdir/deep"));
  EXPECT_FALSE(fs::exists(repo_ / "loose.txt"));
  EXPECT_TRUE(fs::exists(repo_ / "newdir/keep.log"));  // ignored files are never deleted
  EXPECT_TRUE(fs::exists(repo_ / "other.txt"));
  EXPECT_EQ(porcelain(), "M  staged.txt\n?? other.txt\n");
}

TEST_F(StagingTest, AFileNamedStarNamesOnlyItself) {
  write(repo_, "a.txt", "a\n");
  write(repo_, "b.txt", "b\n");
  commit_all(repo_, "base");
  write(repo_, "*", "star\n");
  write(repo_, "keep.txt", "k\n");
  write(repo_, "a.txt", "edited\n");
  write(repo_, "b.txt", "edited\n");

  // Read as a pattern, "*" would also match keep.txt, which is untracked too and would be deleted.
  ASSERT_TRUE(discard({{"*", true}}));
  EXPECT_FALSE(fs::exists(repo_ / "*"));
  EXPECT_TRUE(fs::exists(repo_ / "keep.txt"));
  // A tracked file named "*" is restored alone, too.
  write(repo_, "*", "star\n");
  git(repo_, {"add", "*"});  // the shell-less glob: adds every file, fine for the fixture
  commit_all(repo_, "with star");
  write(repo_, "*", "edited star\n");
  write(repo_, "a.txt", "edited again\n");
  ASSERT_TRUE(discard({{"*", false}}));
  EXPECT_EQ(read(repo_ / "*"), "star\n");
  EXPECT_EQ(read(repo_ / "a.txt"), "edited again\n");
  // The file "*" already equals its index entry, so staging it changes nothing. As a pattern it
  // would stage a.txt and move its M to the first column.
  ASSERT_TRUE(stage({"*"}));
  EXPECT_EQ(porcelain(), " M a.txt\n");
}

TEST_F(StagingTest, AStagedDeletionOfAMissingFile) {
  write(repo_, "gone.txt", "g\n");
  commit_all(repo_, "base");
  fs::remove(repo_ / "gone.txt");
  ASSERT_TRUE(stage({"gone.txt"}));
  EXPECT_EQ(porcelain(), "D  gone.txt\n");
  // Unstaging puts the index entry back but not the file, so the D moves from the index column to
  // the work tree column.
  ASSERT_TRUE(unstage({"gone.txt"}));
  EXPECT_EQ(porcelain(), " D gone.txt\n");
}

TEST_F(StagingTest, EmptyListsRunNothingButTheAvailabilityCheck) {
  TempDir bin;
  ScopedPathPrefix path(bin.path());
  FakeProgram fake_git(bin, "git", "git version 2.39.5\n");
  // Drops an answer cached by an earlier test, which would keep the fake git from being asked at
  // all.
  git_availability_cache().clear();
  EXPECT_TRUE(stage({}));
  EXPECT_TRUE(unstage({}));
  EXPECT_TRUE(discard({}));
  // Three calls leave one recorded run: the first fills the cache and the other two use it.
  EXPECT_EQ(fake_git.runs(), std::vector<std::string>{"-c core.fsmonitor=false --version"});

  // Without git the availability error comes first all the same.
  ScopedEnv no_git("PATH", TempDir().path().string());
  git_availability_cache().clear();
  EXPECT_EQ(stage({}).error().message(), "git is not available on PATH. Install Git and retry.");
  // Forgets the failed answer, so later tests in this process look for git again.
  git_availability_cache().clear();
}

}  // namespace
}  // namespace torvanel::git
