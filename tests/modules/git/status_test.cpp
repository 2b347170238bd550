/*
 * Runs the status operation against real repositories built on disk with git, and compares the
 * parsed answer with what each repository is known to hold. Each test sets up its state through
 * the fixture's helpers and then calls status_of, which resolves the folder through the registry
 * before it asks for the status. An error from either step comes back in the same result. Changes
 * are compared as a map keyed by path, so the order in which they are listed is not checked.
 */
#include <gtest/gtest.h>

#include <map>

#include "git_fixture.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/status.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitFixture;

class StatusTest : public GitFixture {
 protected:
  // A folder that the registry does not resolve returns that error without a status run, so a test
  // that expects a failure has to look at the message to know which step refused.
  GitResult<GitRepoStatus> status_of(const fs::path& repo) {
    auto dir = resolve_checked_repo(registry, repo.string(), workspace::WorkspaceEnv::local());
    if (!dir) return git_fail(std::move(dir).error());
    return git_op_status(*dir);
  }
};

// The defaulted equality compares every member, so one wrong flag or label fails the whole row.
struct Row {
  std::optional<std::string> original;
  std::string x, y;
  bool staged, unstaged, untracked;
  std::string label;
  bool operator==(const Row&) const = default;
};

// Entries with the same path collapse into the last one, so the map's size counts distinct paths,
// not list entries.
std::map<std::string, Row> rows_of(const GitRepoStatus& status) {
  std::map<std::string, Row> rows;
  for (const auto& f : status.changed_files)
    rows[f.path] =
        Row{f.original_path, f.index_status, f.worktree_status, f.staged, f.unstaged, f.untracked, f.status_label};
  return rows;
}

// Gives gtest a readable form for a mismatch. The digits are staged, unstaged and untracked:
// both.txt below prints as {null [MM] 110 Modified}.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.original.value_or("null") << " [" << r.x << r.y << "] " << r.staged << r.unstaged << r.untracked
            << " " << r.label << "}";
}

// One repository with every kind of change at once, two commits ahead of and one behind a
// local bare upstream, in the middle of a conflicted merge.
TEST_F(StatusTest, ListsEveryKindOfChangeWithItsFlagsAndLabel) {
  fs::path repo = init_repo("app");
  write(repo, "staged.txt", "one\n");
  write(repo, "both.txt", "one\n");
  // The space in the name checks that a path is not cut at a blank when the rename is read.
  write(repo, "old name.txt", "rename me\n");
  write(repo, "conflict.txt", "base\n");
  commit_all(repo, "base");

  git(work(), {"clone", "-q", "--bare", repo.string(), (work() / "up.git").string()});
  git(repo, {"remote", "add", "origin", (work() / "up.git").string()});
  // The upstream can be set only after this fetch, which creates the remote-tracking branch
  // origin/main.
  git(repo, {"fetch", "-q", "origin"});
  git(repo, {"branch", "-q", "--set-upstream-to=origin/main"});
  // One commit only the upstream has.
  git(work(), {"clone", "-q", (work() / "up.git").string(), (work() / "other").string()});
  write(work() / "other", "theirs.txt", "x\n");
  commit_all(work() / "other", "theirs");
  git(work() / "other", {"push", "-q", "origin", "main"});
  // The push moved the bare repository alone. Behind is counted against the local origin/main,
  // which stays at the old commit until this fetch.
  git(repo, {"fetch", "-q", "origin"});

  // A branch that edits the conflicting line, and two local commits, one editing it too.
  git(repo, {"checkout", "-q", "-b", "side"});
  write(repo, "conflict.txt", "side\n");
  commit_all(repo, "side");
  git(repo, {"checkout", "-q", "main"});
  write(repo, "conflict.txt", "main\n");
  commit_all(repo, "ours 1");
  write(repo, "ours.txt", "2\n");
  commit_all(repo, "ours 2");
  // The merge has to stop: conflict.txt says base in the common ancestor, side on one branch and
  // main on the other. The repository stays in the middle of the merge for the status call.
  EXPECT_NE(git_exit(repo, {"merge", "-q", "side"}), 0);

  write(repo, "staged.txt", "two\n");
  git(repo, {"add", "staged.txt"});
  // Three versions of one file: one in HEAD, two in the index, three on disk. Both status columns
  // therefore read M.
  write(repo, "both.txt", "two\n");
  git(repo, {"add", "both.txt"});
  write(repo, "both.txt", "three\n");
  git(repo, {"mv", "old name.txt", "new name.txt"});
  // Git's default listing would show just the folder fresh/, but the full path of the file inside
  // is expected.
  write(repo, "fresh/inner/untracked.txt", "u\n");
  // A line break in a name would split the entry if git's output were read line by line.
  write(repo, "line\nbreak.txt", "n\n");

  auto status = status_of(repo);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->repo_root, repo.string());
  EXPECT_EQ(status->branch, "main");
  EXPECT_EQ(status->upstream, "origin/main");
  // Counts ours 1 and ours 2. The commit on side is not included, because the merge was not
  // concluded.
  EXPECT_EQ(status->ahead, 2u);
  EXPECT_EQ(status->behind, 1u);
  EXPECT_FALSE(status->is_detached);
  EXPECT_FALSE(status->truncated);
  // An unmerged path counts as staged and unstaged at once. An untracked one counts as unstaged
  // too, but not as staged.
  const std::map<std::string, Row> expected{
      {"staged.txt", {std::nullopt, "M", " ", true, false, false, "Modified"}},
      {"both.txt", {std::nullopt, "M", "M", true, true, false, "Modified"}},
      {"new name.txt", {"old name.txt", "R", " ", true, false, false, "Renamed"}},
      {"conflict.txt", {std::nullopt, "U", "U", true, true, false, "Unmerged"}},
      {"fresh/inner/untracked.txt", {std::nullopt, "?", "?", false, true, true, "Untracked"}},
      {"line\nbreak.txt", {std::nullopt, "?", "?", false, true, true, "Untracked"}},
  };
  EXPECT_EQ(rows_of(*status), expected);
}

TEST_F(StatusTest, ANameThatIsNotUtf8HidesNothingElse) {
  fs::path repo = init_repo("app");
  write(repo, "tracked.txt", "a\n");
  commit_all(repo, "base");
  write(repo, "tracked.txt", "b\n");
  // In UTF-8 the byte E9 must be followed by continuation bytes, and the dot is not one, so the
  // name is invalid. The bytes EF BF BD expected below are the replacement character.
  write(repo, "caf\xE9.txt", "latin-1 name\n");

  auto status = status_of(repo);
  ASSERT_TRUE(status) << status.error().message();
  auto rows = rows_of(*status);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows.contains("caf\xEF\xBF\xBD.txt"));
  // For a missing path operator[] would insert an empty row, so the label comparison fails
  // cleanly. The size is checked earlier, before a row could be added this way.
  EXPECT_EQ(rows["tracked.txt"].label, "Modified");
  // The answer is valid JSON text.
  EXPECT_NE(dump_json(to_json(*status)).find("caf\xEF\xBF\xBD.txt"), std::string::npos);
}

TEST_F(StatusTest, BranchStatesWithoutCommitsDetachedAndClean) {
  fs::path unborn = init_repo("unborn");
  write(unborn, "new.txt", "n\n");
  // Staged but not committed: HEAD names a branch that has no commit yet, and the status must
  // still give its name.
  git(unborn, {"add", "new.txt"});
  auto first = status_of(unborn);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->branch, "main");
  ASSERT_EQ(first->changed_files.size(), 1u);
  EXPECT_EQ(first->changed_files[0].status_label, "Added");

  fs::path detached = init_repo("detached");
  write(detached, "a.txt", "a\n");
  commit_all(detached, "one");
  git(detached, {"checkout", "-q", "--detach"});
  auto second = status_of(detached);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->branch, "(detached)");
  EXPECT_TRUE(second->is_detached);
  EXPECT_TRUE(second->changed_files.empty());
  EXPECT_FALSE(second->upstream);
  EXPECT_EQ(second->ahead + second->behind, 0u);
}

TEST_F(StatusTest, ADamagedIndexFailsTheCallWithGitsMessage) {
  fs::path repo = init_repo("app");
  write(repo, "a.txt", "a\n");
  commit_all(repo, "one");
  // The index format needs a 12-byte header and a 20-byte checksum, so git refuses a file of 20
  // bytes while the rest of the repository stays intact.
  fs::resize_file(repo / ".git" / "index", 20);

  auto status = status_of(repo);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("git status failed: ")) << status.error().message();
  EXPECT_NE(status.error().message().find("index"), std::string::npos) << status.error().message();
}

TEST_F(StatusTest, AFolderOutsideEveryWorkTreeIsGitsFailure) {
  // The folder passes the registry, so the refusal comes from git. Git also searches the parent
  // folders, so none of those it reaches may be a repository.
  fs::create_directories(work() / "plain");
  auto status = status_of(work() / "plain");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("git status failed: fatal: not a git repository"))
      << status.error().message();
}

}  // namespace
}  // namespace torvanel::git
