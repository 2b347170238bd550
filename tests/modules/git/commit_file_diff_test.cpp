/*
 * Builds small real repositories and checks what the git_commit_file_diff command answers for one
 * file of one commit. Requests go through file_diff, which folds success and failure into one JSON
 * value, so a test reads either the two contents and the patch or the "error" key. One test
 * compares answers over a table of commits, one pins the git processes a request starts, and one
 * covers input refused before git runs and a commit that does not exist.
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

class CommitFileDiffTest : public GitCommandFixture {
 protected:
  // rev-parse ends its output with a newline; it is trimmed because the id is later joined into
  // revisions and expected argument strings.
  std::string head(const fs::path& repo) { return std::string(trim_whitespace(git(repo, {"rev-parse", "HEAD"}))); }

  // A null original leaves the originalPath key out altogether, while an empty string is still
  // sent, so the two cases stay distinct.
  json file_diff(const fs::path& repo, const std::string& sha, const std::string& path, json original = nullptr) {
    json args{{"repoRoot", repo.string()}, {"sha", sha}, {"path", path}};
    if (!original.is_null()) args["originalPath"] = original;
    auto answer = call("git_commit_file_diff", args);
    if (!answer) return json{{"error", answer.error()}};
    return json(*answer);
  }
};

TEST_F(CommitFileDiffTest, BothSidesOfEachKindOfChange) {
  const std::string moved = "content long enough\nfor git to see\nthe rename\n";
  fs::path repo = init_repo("r");
  write(repo, "a.txt", "a1\n");
  write(repo, "del.txt", "d\n");
  write(repo, "old.txt", moved);
  commit_all(repo, "root");
  const std::string root = head(repo);

  write(repo, "a.txt", "a2\n");
  write(repo, "add.txt", "added\n");
  fs::remove(repo / "del.txt");
  // The bytes are unchanged, so git pairs the two names as a rename and both sides of that case
  // equal `moved`.
  git(repo, {"mv", "old.txt", "new.txt"});
  write(repo, "dir/sub/x.txt", "x\n");
  // The explicit length keeps the NUL: four bytes are written, where a plain literal would stop
  // after "b" and make a text file.
  write(repo, "bin.dat", std::string("b\0in", 4));
  commit_all(repo, "changes");
  const std::string changes = head(repo);

  git(repo, {"checkout", "-q", "-b", "side"});
  write(repo, "side.txt", "s\n");
  commit_all(repo, "side");
  git(repo, {"checkout", "-q", "main"});
  write(repo, "a.txt", "a3\n");
  // Later requests for dir/sub/x.txt name a folder the worktree no longer has, so the content has
  // to come from the commit.
  fs::remove_all(repo / "dir");
  commit_all(repo, "main");
  // main gained its own commit after side branched off, so this commit has two parents. Against
  // the first one side.txt is new, while a.txt is "a3\n" on both sides and has an empty patch.
  git(repo, {"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const std::string merge = head(repo);

  struct Case {
    std::string name, sha, path;
    json original_path;
    std::string original, modified;
    std::string patch_has;  // "" means the patch is empty
    bool binary = false;
  };
  // The new.txt rows differ only in originalPath: "old.txt" gives a rename with an old side, while
  // "new.txt" or "" looks up new.txt in the parent, finds nothing and gives an added file.
  const Case cases[] = {
      {"modified", changes, "a.txt", nullptr, "a1\n", "a2\n", "+a2"},
      {"added", changes, "add.txt", nullptr, "", "added\n", "new file mode"},
      {"deleted", changes, "del.txt", nullptr, "d\n", "", "deleted file mode"},
      {"rename", changes, "new.txt", "old.txt", moved, moved, "rename from old.txt"},
      {"originalPath equal to path", changes, "new.txt", "new.txt", "", moved, "new file mode"},
      {"empty originalPath", changes, "new.txt", "", "", moved, "new file mode"},
      {"folder gone from the worktree", changes, "dir/sub/x.txt", nullptr, "", "x\n", "+x"},
      {"binary", changes, "bin.dat", nullptr, "", "", "Binary files", true},
      {"root commit", root, "a.txt", nullptr, "", "a1\n", "new file mode"},
      {"merge against its first parent", merge, "side.txt", nullptr, "", "s\n", "new file mode"},
      {"unchanged by the commit", merge, "a.txt", nullptr, "a3\n", "a3\n", ""},
      {"upper-case abbreviated id", ascii_upper(changes.substr(0, 7)), "a.txt", nullptr, "a1\n", "a2\n", "+a2"},
  };
  for (const auto& c : cases) {
    json diff = file_diff(repo, c.sha, c.path, c.original_path);
    // A fatal check, because an error answer has no fallbackPatch and the conversion to a string
    // below would throw.
    ASSERT_FALSE(diff.contains("error")) << c.name << ": " << diff["error"];
    EXPECT_EQ(diff["originalContent"], c.original) << c.name;
    EXPECT_EQ(diff["modifiedContent"], c.modified) << c.name;
    EXPECT_EQ(diff["isBinary"], c.binary) << c.name;
    EXPECT_EQ(diff["truncated"], false) << c.name;
    const std::string patch = diff["fallbackPatch"];
    if (c.patch_has.empty()) {
      EXPECT_EQ(patch, "") << c.name;
    } else {
      EXPECT_NE(patch.find(c.patch_has), std::string::npos) << c.name << ":\n" << patch;
    }
    EXPECT_EQ(patch.find("Author:"), std::string::npos) << c.name << ": the header is left out";
  }
}

TEST_F(CommitFileDiffTest, GitRunsAndTheirArguments) {
  fs::path repo = init_repo("r");
  write(repo, "old.txt", "o\n");
  commit_all(repo, "root");
  const std::string root = head(repo);
  git(repo, {"mv", "old.txt", "new.txt"});
  commit_all(repo, "rename");
  const std::string renamed = head(repo);

  CountingGit counter;
  // A root commit has no parent to show: the lookup, the new side and the patch.
  ASSERT_FALSE(file_diff(repo, root, "old.txt").contains("error"));
  // The whole list is compared, so an extra run or another order fails. The parent lookup fails
  // for a root commit and no old side is requested.
  EXPECT_EQ(counter.runs(),
            (std::vector<std::string>{
                "rev-parse " + root + "^",
                "show --no-textconv " + root + ":old.txt",
                "--literal-pathspecs show --no-color --no-ext-diff --format= -m --first-parent " + root + " -- old.txt",
            }));
  // The log keeps growing: three runs from the first request and four from this one, so index 4 is
  // the old side and index 6 the patch.
  ASSERT_FALSE(file_diff(repo, renamed, "new.txt", "old.txt").contains("error"));
  auto runs = counter.runs();
  ASSERT_EQ(runs.size(), 7u);
  EXPECT_EQ(runs[4], "show --no-textconv " + root + ":old.txt");
  // Both names are passed, since git limited to new.txt alone would report an added file instead
  // of a rename.
  EXPECT_TRUE(runs[6].ends_with(renamed + " -- new.txt old.txt")) << runs[6];
}

TEST_F(CommitFileDiffTest, RefusalsAndFailures) {
  fs::path repo = init_repo("r");
  write(repo, "a.txt", "a\n");
  commit_all(repo, "root");
  {
    CountingGit counter;
    // The path is bad too, yet the sha error is the one answered, so the sha is checked first. The
    // 65 letters are all hexadecimal but exceed the 64 digits of a SHA-256 id.
    for (const std::string& sha : std::vector<std::string>{"HEAD", "main", "", std::string(65, 'a')})
      EXPECT_EQ(file_diff(repo, sha, "../outside")["error"], "git show: invalid commit sha") << sha;
    // "abc123" has the form of an abbreviated id and is not looked up before the path is refused.
    EXPECT_EQ(file_diff(repo, "abc123", "a/../b")["error"], "invalid path: a/../b");
    EXPECT_EQ(file_diff(repo, "abc123", "a.txt", "x:y")["error"], "invalid path: x:y");
    EXPECT_TRUE(counter.runs().empty());
  }
  // An unknown commit: both shows read as absent, and the patch run names the failure.
  const std::string error = file_diff(repo, "0123456789abcdef", "a.txt")["error"];
  EXPECT_TRUE(error.starts_with("git show <commit> -- <path> failed: ")) << error;
}

}  // namespace
}  // namespace torvanel::git
