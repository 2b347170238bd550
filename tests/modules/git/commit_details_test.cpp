/*
 * Tests what is reported about a single commit: its rendered text and its list of changed files
 * with line counts. The parser is fed raw git output, in which a name and status part is followed
 * by numeric statistics that are matched to the files by path. The command tests make real commits
 * with renames, merges and binary files, and check that a malformed commit id is refused before
 * git starts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/text.hpp"
#include "git_fixture.hpp"
#include "modules/git/commit_details.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::CountingGit;
using testing::GitCommandFixture;

using namespace std::string_literals;

// Puts all fields on one line, such as "b.txt|a.txt|R|Renamed|0|0|txt"; a dash means the file has
// no original path.
std::string entry_text(const CommitFileEntry& e) {
  return e.path + "|" + e.original_path.value_or("-") + "|" + e.status + "|" + e.status_label + "|" +
         std::to_string(e.added) + "|" + std::to_string(e.removed) + "|" + (e.is_binary ? "bin" : "txt");
}

TEST(CommitFilesParser, NameStatusGroupsCompletedByNumericStatistics) {
  // A status token is followed by one path, or by the old and the new one for R and C, whose
  // number is dropped: R100 becomes R. A group cut off by the end of the output is left out.
  struct Case {
    std::string name;
    std::string output;
    std::vector<std::string> entries;
  };
  // The s suffix keeps the NULs inside the strings. Some literals are split before a digit on
  // purpose: "\0" directly followed by 3 would be read as the single octal escape \03.
  const Case cases[] = {
      {"empty", "", {}},
      {"rename group", "R100\0a.txt\0b.txt\0"s, {"b.txt|a.txt|R|Renamed|0|0|txt"}},
      {"labels",
       "A\0a\0C75\0b\0c\0D\0d\0M\0m\0T\0t\0U\0u\0X\0x\0"s,
       {"a|-|A|Added|0|0|txt", "c|b|C|Copied|0|0|txt", "d|-|D|Deleted|0|0|txt", "m|-|M|Modified|0|0|txt",
        "t|-|T|Type changed|0|0|txt", "u|-|U|Unmerged|0|0|txt", "x|-|X|Status X|0|0|txt"}},
      {"empty tokens skipped", "\0M\0\0m\0"s, {"m|-|M|Modified|0|0|txt"}},
      {"incomplete group", "M\0m\0R100\0a.txt\0"s, {"m|-|M|Modified|0|0|txt"}},
      {"counts, binary, unmatched",
       "M\0m.txt\0A\0bin.dat\0"
       "3\t1\tm.txt\0-\t-\tbin.dat\0+2\t9\tnone\0"s,
       {"m.txt|-|M|Modified|3|1|txt", "bin.dat|-|A|Added|0|0|bin"}},
      {"numstat rename form",
       "A\0new\0"
       "5\t2\t\0old\0new\0"s,
       {"new|old|A|Added|5|2|txt"}},
      {"numstat rename keeps a known original",
       "R090\0first\0new\0"
       "1\t1\t\0other\0new\0"s,
       {"new|first|R|Renamed|1|1|txt"}},
      {"numstat rename without its new path",
       "A\0new\0"
       "5\t2\t\0old\0"s,
       {"new|-|A|Added|0|0|txt"}},
      {"raw records",
       ":100644 100644 aaaa bbbb M\0m.txt\0:100644 100644 cccc dddd R087\0old.txt\0new.txt\0"
       "2\t1\tm.txt\0"
       "4\t0\t\0old.txt\0new.txt\0"s,
       {"m.txt|-|M|Modified|2|1|txt", "new.txt|old.txt|R|Renamed|4|0|txt"}},
      {"a TAB in a name-status path", "M\0a\tb\0"s, {}},
      {"not UTF-8", "A\0caf\xE9\0"s, {"caf\xEF\xBF\xBD|-|A|Added|0|0|txt"}},
  };
  // Statistics only complete entries already found, so counts for an unknown path such as "none"
  // are ignored. Dashes instead of numbers mark a binary file with 0 and 0. A rename has an empty
  // path field followed by the old and new path; the old one is filled in only where the entry has
  // no original yet.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : parse_commit_files(c.output)) got.push_back(entry_text(e));
    EXPECT_EQ(got, c.entries) << c.name;
  }
}

class CommitDetailsTest : public GitCommandFixture {
 protected:
  std::string head(const fs::path& repo) { return std::string(trim_whitespace(git(repo, {"rev-parse", "HEAD"}))); }
};

TEST_F(CommitDetailsTest, ShowAndFilesOfRealCommits) {
  fs::path repo = init_repo("r");
  // The file is moved unchanged in the next commit, so git reports a rename with 0 lines added and
  // removed.
  write(repo, "a.txt", "long enough content\nto be seen as\nthe same file\n");
  commit_all(repo, "root");
  const std::string root = head(repo);
  git(repo, {"mv", "a.txt", "b.txt"});
  write(repo, "m.txt", "m\n");
  commit_all(repo, "rename");
  const std::string renamed = head(repo);
  git(repo, {"checkout", "-q", "-b", "side"});
  write(repo, "s.txt", "s\n");
  commit_all(repo, "side");
  git(repo, {"checkout", "-q", "main"});
  // Main gets a commit of its own, so the two branches have really diverged when they are merged.
  write(repo, "m.txt", "m2\n");
  commit_all(repo, "main");
  git(repo, {"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const std::string merge = head(repo);

  auto files = [&](const std::string& sha) {
    return text("git_commit_files", {{"repoRoot", repo.string()}, {"sha", sha}});
  };
  EXPECT_EQ(
      files(renamed),
      R"([{"path":"b.txt","originalPath":"a.txt","status":"R","statusLabel":"Renamed","added":0,"removed":0,"isBinary":false},)"
      R"({"path":"m.txt","originalPath":null,"status":"A","statusLabel":"Added","added":1,"removed":0,"isBinary":false}])");
  // Upper case and a shortened id of seven digits have to give the same list as the full id.
  EXPECT_EQ(files(ascii_upper(renamed)), files(renamed));
  EXPECT_EQ(files(renamed.substr(0, 7)), files(renamed));
  // A root commit and a merge list nothing with this argument list.
  EXPECT_EQ(files(root), "[]");
  // git diff-tree shows a root commit only with --root, and a merge only with an option such as -m
  // or -c.
  EXPECT_EQ(files(merge), "[]");

  auto shown = call("git_show_commit", {{"repoRoot", repo.string()}, {"sha", renamed}});
  ASSERT_TRUE(shown) << shown.error();
  const std::string rendering = (*shown)["diffText"];
  // One part from each section of the rendering: the header, the message indented by four spaces,
  // the rename and an added line.
  for (const std::string& part : std::vector<std::string>{"commit " + renamed, "    rename", "rename from a.txt", "+m"})
    EXPECT_NE(rendering.find(part), std::string::npos) << part << "\n" << rendering;
  EXPECT_EQ((*shown)["truncated"], false);
  auto merge_shown = call("git_show_commit", {{"repoRoot", repo.string()}, {"sha", merge}});
  ASSERT_TRUE(merge_shown);
  EXPECT_NE((*merge_shown)["diffText"].get<std::string>().find("Merge: "), std::string::npos);

  // Well formed, so it passes the id check and fails only in git itself; the error then begins
  // with the name of the git command that failed.
  const std::string unknown = "0123456789abcdef";
  EXPECT_TRUE(
      text("git_show_commit", {{"repoRoot", repo.string()}, {"sha", unknown}}).starts_with("git show failed: "));
  EXPECT_TRUE(files(unknown).starts_with("git diff-tree failed: "));
}

TEST_F(CommitDetailsTest, FilesCarryTheirLineCounts) {
  fs::path repo = init_repo("r");
  write(repo, "edit.txt", "one\ntwo\nthree\nfour\n");
  write(repo, "moved.txt", "a line long enough\nfor git to see\nthe same file\nafter the move\n");
  write(repo, "gone.txt", "x\ny\n");
  commit_all(repo, "root");
  write(repo, "edit.txt", "one\nTWO\nthree\nfour\nfive\nsix\n");
  fs::remove(repo / "moved.txt");
  // One line is added during the move, yet enough stays the same for git to see a rename, now with
  // 1 added line.
  write(repo, "sub/moved.txt", "a line long enough\nfor git to see\nthe same file\nafter the move\nand one more\n");
  // The NUL byte makes git treat the file as binary, so it is reported without line counts.
  write(repo, "blob.bin", "\x01\x02\0\xff binary"s);
  fs::remove(repo / "gone.txt");
  commit_all(repo, "changes");

  std::vector<std::string> got;
  auto answer = call("git_commit_files", {{"repoRoot", repo.string()}, {"sha", head(repo)}});
  ASSERT_TRUE(answer) << answer.error();
  for (const auto& e : *answer)
    got.push_back(e["path"].get<std::string>() + "|" + e.value("originalPath", ordered_json()).dump() + "|" +
                  e["status"].get<std::string>() + "|" + std::to_string(e["added"].get<int>()) + "|" +
                  std::to_string(e["removed"].get<int>()) + "|" + (e["isBinary"].get<bool>() ? "bin" : "txt"));
  // For edit.txt, the changed line counts as one added and one removed, and five and six add two
  // more: 3 and 1. The deleted file reports its two lines as removed.
  EXPECT_EQ(got, (std::vector<std::string>{"blob.bin|null|A|0|0|bin", "edit.txt|null|M|3|1|txt",
                                           "gone.txt|null|D|0|2|txt", "sub/moved.txt|\"moved.txt\"|R|1|0|txt"}));
}

TEST_F(CommitDetailsTest, CommitIdsAreCheckedBeforeGitRuns) {
  fs::path repo = init_repo("r");
  // Created after the repository is set up, so that only git runs caused by the commands below
  // could be recorded.
  CountingGit counter;
  // HEAD is a valid revision for git but not a hex id, so it is refused too. A trailing newline or
  // space is not trimmed away, and 65 digits are one more than the longest id, a SHA-256 of 64.
  for (const std::string& sha : std::vector<std::string>{"HEAD", "", "abc123\n", "abc123 ", std::string(65, 'a')}) {
    EXPECT_EQ(text("git_show_commit", {{"repoRoot", repo.string()}, {"sha", sha}}),
              "git show: invalid commit identifier");
    EXPECT_EQ(text("git_commit_files", {{"repoRoot", repo.string()}, {"sha", sha}}),
              "git diff-tree: invalid commit sha");
  }
  EXPECT_EQ(text("git_show_commit", {{"repoRoot", repo.string()}}),
            "invalid args `sha` for command `git_show_commit`: command git_show_commit missing required key sha");
  EXPECT_TRUE(counter.runs().empty());
}

}  // namespace
}  // namespace torvanel::git
