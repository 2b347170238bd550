/*
 * Runs the commands that create, remove and merge git worktrees, and checks their effect with
 * plain git and the file system. Each test starts from a repository with one commit and puts its
 * worktrees into a second temporary folder that is not authorised, so an accepted status call
 * there shows that the create command registered the new folder. The helpers return one string for
 * either outcome: "null" for a success without a value, the merge summary, or the error message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/text.hpp"
#include "git_fixture.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::CountingGit;
using testing::GitCommandFixture;
using torvanel::testing::TempDir;

class WorktreesTest : public GitCommandFixture {
 protected:
  WorktreesTest() {
    repo_ = init_repo("r");
    write(repo_, "shared.txt", "base\n");
    commit_all(repo_, "base");
    // Git prints resolved paths. If the temporary folder were reached through a link, the search
    // for a worktree in git's list would find nothing and pass for the wrong reason.
    outside_ = fs::canonical(outside_dir_.path());
  }
  std::string rev(const fs::path& dir, const std::string& what) {
    return std::string(trim_whitespace(git(dir, {"rev-parse", what})));
  }
  std::string create(const std::string& branch, const std::string& dir) {
    return text("git_create_worktree", {{"repoRoot", repo_.string()}, {"branch", branch}, {"worktreeDir", dir}});
  }
  // The discarded value means that force was not given and leaves the key out. Null cannot play
  // that part, because a test sends null as a real argument.
  std::string remove(const std::string& dir, json force = json(json::value_t::discarded)) {
    json args{{"repoRoot", repo_.string()}, {"worktreeDir", dir}};
    if (!force.is_discarded()) args["force"] = force;
    return text("git_remove_worktree", args);
  }
  std::string merge(const std::string& branch) {
    return text("git_merge_worktree_branch", {{"repoRoot", repo_.string()}, {"branch", branch}});
  }
  // Uses git_status as a probe for authorisation. The conversion to bool drops the error, so a
  // false does not say why the call failed.
  bool status_accepted(const fs::path& dir) { return bool(call("git_status", {{"repoRoot", dir.string()}})); }

  fs::path repo_;
  TempDir outside_dir_;  // not inside any authorised root
  fs::path outside_;
};

TEST_F(WorktreesTest, CreateMakesOrReusesTheBranchAndAuthorisesTheFolder) {
  const fs::path fresh = outside_ / "fresh";
  // Checked before the create, so that the acceptance below can be put down to the command.
  EXPECT_FALSE(workspace::registry_contains_path(registry, outside_));
  EXPECT_EQ(create("lane-1", fresh.string()), "null");
  EXPECT_EQ(rev(fresh, "HEAD"), rev(repo_, "HEAD"));
  EXPECT_EQ(trim_whitespace(git(fresh, {"branch", "--show-current"})), "lane-1");
  EXPECT_TRUE(status_accepted(fresh));

  // An existing branch that is checked out nowhere: the second attempt checks it out.
  git(repo_, {"branch", "existing", "HEAD"});
  // Moves the repository's HEAD past the branch existing. Without this commit, a worktree at the
  // old branch and one newly branched from HEAD would show the same id.
  write(repo_, "later.txt", "l\n");
  commit_all(repo_, "later");
  const fs::path reused = outside_ / "reused";
  EXPECT_EQ(create("existing", reused.string()), "null");
  EXPECT_EQ(rev(reused, "HEAD"), rev(repo_, "existing"));

  // Both attempts fail: only the second one's message is reported.
  const std::string both = create("main", (outside_ / "again").string());
  EXPECT_TRUE(both.starts_with("git worktree add failed: ")) << both;
  // These are git's words for refusing to create a branch that is there, which is the first
  // attempt's failure. The second fails because the repository itself has main checked out.
  EXPECT_EQ(both.find("already exists"), std::string::npos) << both;

  // A relative folder is where git puts it: relative to the repository.
  const fs::path relative = fs::relative(outside_ / "relative", repo_);
  ASSERT_TRUE(relative.is_relative());
  EXPECT_EQ(create("lane-2", relative.string()), "null");
  EXPECT_TRUE(fs::exists(outside_ / "relative" / "shared.txt"));
  // The registry must resolve the relative name against the same base as git, or another folder
  // would be authorised.
  EXPECT_TRUE(workspace::registry_contains_path(registry, outside_ / "relative"));
}

TEST_F(WorktreesTest, BadArgumentsStartNoGit) {
  CountingGit counter;
  // Git would read a leading dash as an option, and an empty value names nothing. Both are refused
  // for branches and folders alike, with the value repeated after the colon.
  EXPECT_EQ(create("-x", (outside_ / "x").string()), "invalid path: -x");
  EXPECT_EQ(create("", (outside_ / "x").string()), "invalid path: ");
  EXPECT_EQ(create("ok", ""), "invalid path: ");
  EXPECT_EQ(create("ok", "-f"), "invalid path: -f");
  EXPECT_EQ(remove(""), "invalid path: ");
  EXPECT_EQ(remove("--force"), "invalid path: --force");
  EXPECT_EQ(merge("-s"), "invalid path: -s");
  EXPECT_EQ(merge(""), "invalid path: ");
  EXPECT_TRUE(counter.runs().empty());
  EXPECT_FALSE(fs::exists(outside_ / "x"));
}

TEST_F(WorktreesTest, RemoveReportsNoRefusalOfGits) {
  const fs::path dirty = outside_ / "dirty";
  ASSERT_EQ(create("dirty", dirty.string()), "null");
  write(dirty, "shared.txt", "edited\n");
  // Git does not remove a worktree with edited files unless forced. The answer is null all the
  // same, so only the surviving file shows the refusal.
  EXPECT_EQ(remove(dirty.string(), false), "null");
  EXPECT_TRUE(fs::exists(dirty / "shared.txt"));
  EXPECT_EQ(remove(dirty.string(), nullptr), "null");  // null counts as force
  EXPECT_FALSE(fs::exists(dirty));

  const fs::path gone = outside_ / "gone";
  ASSERT_EQ(create("gone", gone.string()), "null");
  // Deleting the folder by hand leaves git's record of the worktree behind. The remove call, sent
  // without force, has to clear that record too.
  fs::remove_all(gone);
  EXPECT_EQ(remove(gone.string()), "null");
  EXPECT_EQ(git(repo_, {"worktree", "list", "--porcelain"}).find(gone.string()), std::string::npos);

  // Git refuses to remove the main worktree; again the answer is null and the files stay.
  EXPECT_EQ(remove(repo_.string()), "null");
  EXPECT_TRUE(fs::exists(repo_ / "shared.txt"));
  // The branches outlive their worktrees.
  EXPECT_EQ(git_exit(repo_, {"rev-parse", "-q", "--verify", "refs/heads/gone"}), 0);
}

TEST_F(WorktreesTest, MergeBackMakesAMergeCommitOrStopsAtAConflict) {
  const fs::path lane = outside_ / "lane";
  ASSERT_EQ(create("lane", lane.string()), "null");
  write(lane, "lane.txt", "from the lane\n");
  commit_all(lane, "lane work");
  // Fast-forwardable, and still a merge commit.
  const std::string summary = merge("lane");
  EXPECT_FALSE(summary.empty());
  EXPECT_EQ(summary, std::string(trim_whitespace(summary)));
  EXPECT_EQ(trim_whitespace(git(repo_, {"log", "-1", "--format=%s"})), "Merge subagent changes from lane");
  // The format %P separates parent ids with spaces. After a fast-forward the last commit would be
  // the lane's own, with one parent and no space.
  EXPECT_NE(git(repo_, {"log", "-1", "--format=%P"}).find(' '), std::string::npos) << "two parents";
  EXPECT_EQ(read(repo_ / "lane.txt"), "from the lane\n");

  // After the first merge the common ancestor is the lane work commit, where shared.txt still says
  // base. Both sides now replace that same line.
  write(lane, "shared.txt", "lane side\n");
  commit_all(lane, "lane edit");
  write(repo_, "shared.txt", "main side\n");
  commit_all(repo_, "main edit");
  const std::string conflict = merge("lane");
  EXPECT_TRUE(conflict.starts_with("git merge failed: ")) << conflict;
  // Git merge reports conflicts on standard output, so a message built from standard error alone
  // would lack this word.
  EXPECT_NE(conflict.find("CONFLICT"), std::string::npos) << conflict;
  // MERGE_HEAD exists while a merge is unfinished: the command leaves the conflict to be resolved
  // and does not abort.
  EXPECT_TRUE(fs::exists(repo_ / ".git" / "MERGE_HEAD"));
}

}  // namespace
}  // namespace torvanel::git
