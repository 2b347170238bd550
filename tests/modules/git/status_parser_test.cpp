/*
 * Feeds hand-written porcelain v2 output to the status parser, with no git process or repository
 * involved. The output is a run of NUL-terminated records: header records fill the branch fields,
 * and entry records become changed_files in the order they arrive. Records that cannot be read are
 * skipped without an error, so the tests also check what is left out. The last tests cover the
 * rules that turn a pair of status letters into a label and flags, and the JSON form.
 */
#include <gtest/gtest.h>

#include "modules/git/status.hpp"

namespace torvanel::git {
namespace {

using namespace std::string_literals;

// Ends every part with a NUL, including the last, as git does with -z. The character '\0' is
// appended as one byte; the string "\0" would count as empty and join the records together.
std::string records(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p + '\0';
  return out;
}

TEST(PorcelainV2Parser, ReadsBranchHeaders) {
  struct Case {
    std::string output;
    std::string branch;
    std::optional<std::string> upstream;
    std::uint32_t ahead, behind;
    bool detached;
  };
  // Without headers the branch is "HEAD" and the counts are 0. A later branch.head replaces an
  // earlier one and its detached state. The two counts are read separately, so "+x -2" gives 0 and
  // 2. Repeated signs are dropped and a third word is ignored: "++7 --+4 9" gives 7 and 4. A
  // number beyond 32 bits becomes 0, so 4294967296 is lost while 4294967295 is kept.
  const Case cases[] = {
      {"", "HEAD", std::nullopt, 0, 0, false},
      {records({"# branch.oid 1234", "# branch.head main", "# branch.upstream origin/main", "# branch.ab +3 -1"}),
       "main", "origin/main", 3, 1, false},
      {records({"# branch.head (detached)"}), "(detached)", std::nullopt, 0, 0, true},
      {records({"# branch.head (detached)", "# branch.head topic"}), "topic", std::nullopt, 0, 0, false},
      {records({"# branch.head main", "# branch.ab +x -2"}), "main", std::nullopt, 0, 2, false},
      {records({"# branch.ab ++7 --+4 9"}), "HEAD", std::nullopt, 7, 4, false},
      {records({"# branch.ab +4294967296 -4294967295"}), "HEAD", std::nullopt, 0, 4294967295u, false},
      {records({"# branch.ab    "}), "HEAD", std::nullopt, 0, 0, false},
      {records({"# branch.head "}), "", std::nullopt, 0, 0, false},
      // No blank after the header name: another header, skipped.
      {records({"# branch.head"}), "HEAD", std::nullopt, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto status = parse_porcelain_v2_status(c.output);
    EXPECT_EQ(status.branch, c.branch);
    EXPECT_EQ(status.upstream, c.upstream);
    EXPECT_EQ(status.ahead, c.ahead);
    EXPECT_EQ(status.behind, c.behind);
    EXPECT_EQ(status.is_detached, c.detached);
    EXPECT_TRUE(status.changed_files.empty());
  }
}

// x is the index column and y the work tree column, with a blank where git prints a dot. An
// original of nullopt means the entry is no rename; an empty string means a rename whose old path
// was missing.
struct Expected {
  std::string path;
  std::optional<std::string> original;
  std::string x, y;
  bool staged, unstaged, untracked;
  std::string label;
};

void expect_entries(const GitRepoStatus& status, const std::vector<Expected>& expected) {
  // Guards the indexing below. A failed assertion leaves only this helper, and the calling test
  // carries on.
  ASSERT_EQ(status.changed_files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& got = status.changed_files[i];
    const auto& want = expected[i];
    SCOPED_TRACE(want.path);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.original_path, want.original);
    EXPECT_EQ(got.index_status, want.x);
    EXPECT_EQ(got.worktree_status, want.y);
    EXPECT_EQ(got.staged, want.staged);
    EXPECT_EQ(got.unstaged, want.unstaged);
    EXPECT_EQ(got.untracked, want.untracked);
    EXPECT_EQ(got.status_label, want.label);
  }
}

TEST(PorcelainV2Parser, ReadsEveryKindOfEntry) {
  // The six fields between XY and the path in a "1" record. The path is everything after the
  // eighth blank, so it may itself hold blanks and line breaks. A "2" record has one more field,
  // the score, and a "u" record has two more than a "1".
  const std::string modes = "N... 100644 100644 100644 1111111 2222222 ";
  auto status = parse_porcelain_v2_status(records({
      "# branch.head main",
      "1 .M " + modes + "my file.txt",
      "1 MM " + modes + "line\nbreak.txt",
      "2 R. N... 100644 100644 100644 aaa bbb R100 new name.txt",
      "old name.txt",
      "u UU N... 100644 100644 100644 100644 a b c both.txt",
      "? untracked dir/f.txt",
      "! ignored.txt",
      "1 M. too few blanks",
      "x unknown record",
      "2 R. N... 100644 100644 100644 aaa bbb R090 last.txt",
  }));
  // Eleven records give six entries. The header, the ignored file, the short record and the
  // unknown type add none, and "old name.txt" is consumed by the rename before it.
  expect_entries(status, {
                             {"my file.txt", std::nullopt, " ", "M", false, true, false, "Modified"},
                             {"line\nbreak.txt", std::nullopt, "M", "M", true, true, false, "Modified"},
                             {"new name.txt", "old name.txt", "R", " ", true, false, false, "Renamed"},
                             {"both.txt", std::nullopt, "U", "U", true, true, false, "Unmerged"},
                             {"untracked dir/f.txt", std::nullopt, "?", "?", false, true, true, "Untracked"},
                             // The last record of the output: the original path is empty.
                             {"last.txt", "", "R", " ", true, false, false, "Renamed"},
                         });
}

// A "2" record is always followed by its original path in a record of its own. If the unreadable
// rename were skipped alone, that path would be parsed next and show up here as an untracked file.
TEST(PorcelainV2Parser, ARenameThatCannotBeReadStillConsumesItsOriginalPath) {
  auto status = parse_porcelain_v2_status(records({"2 R. short", "? looks-like-a-record"}));
  EXPECT_TRUE(status.changed_files.empty());
}

TEST(PorcelainV2Parser, DecodesEachRecordOnItsOwn) {
  const std::string modes = "N... 100644 100644 100644 1111111 2222222 ";
  auto status = parse_porcelain_v2_status(records({
      "# branch.head caf\xE9",
      "? caf\xE9.txt",
      "1 .M " + modes + "ok.txt",
      // A two-byte character where XY belongs: it is X and Y is blank.
      "1 \xC3\xA9 " + modes + "accent.txt",
      // XY would split a character: skipped.
      "1 M\xC3\xA9" + modes + "split.txt",
  }));
  // The byte E9 is not valid UTF-8 by itself and becomes U+FFFD, written EF BF BD. The damage
  // stays inside its record: ok.txt below is read normally.
  EXPECT_EQ(status.branch, "caf\xEF\xBF\xBD");
  expect_entries(status, {
                             {"caf\xEF\xBF\xBD.txt", std::nullopt, "?", "?", false, true, true, "Untracked"},
                             {"ok.txt", std::nullopt, " ", "M", false, true, false, "Modified"},
                             {"accent.txt", std::nullopt, "\xC3\xA9", " ", true, false, false, "Changed"},
                         });
}

TEST(ChangeEntry, LabelsFollowTheFirstMatchingRule) {
  struct Case {
    std::string x, y, label;
  };
  const Case cases[] = {
      {"?", "?", "Untracked"}, {"A", "M", "Added"},   {"R", "M", "Modified"}, {"M", "D", "Modified"},
      {"A", "D", "Added"},     {"D", "D", "Deleted"}, {"A", "U", "Added"},    {"U", "A", "Unmerged"},
      {"U", "U", "Unmerged"},  {" ", "T", "Changed"}, {"C", " ", "Copied"},   {"R", " ", "Renamed"},
  };
  for (const auto& c : cases) {
    auto entry = change_entry_from_xy(c.x, c.y, "p", std::nullopt);
    EXPECT_EQ(entry.status_label, c.label) << c.x << c.y;
  }
  // "?" in the index with something else in the work tree counts as staged.
  EXPECT_TRUE(change_entry_from_xy("?", "M", "p", std::nullopt).staged);
  // Untracked needs "?" in both columns.
  EXPECT_FALSE(change_entry_from_xy("?", "M", "p", std::nullopt).untracked);
}

TEST(StatusJson, KeepsTheRecordOrder) {
  GitRepoStatus status = parse_porcelain_v2_status(records({"# branch.head main", "? a.txt"}));
  // Set by hand because the parsed records do not name the repository's folder.
  status.repo_root = "/r";
  // Compares the full text, which fixes the order of the keys as well as their values. Missing
  // optional values are written as null and not left out.
  EXPECT_EQ(dump_json(to_json(status)),
            R"({"repoRoot":"/r","branch":"main","upstream":null,"ahead":0,"behind":0,"isDetached":false,)"
            R"("truncated":false,"changedFiles":[{"path":"a.txt","originalPath":null,"indexStatus":"?",)"
            R"("worktreeStatus":"?","staged":false,"unstaged":true,"untracked":true,"statusLabel":"Untracked"}]})");
}

}  // namespace
}  // namespace torvanel::git
