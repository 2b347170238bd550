/*
 * Checks the two review commands, one listing the changes since a snapshot and one returning both
 * sides of a single file, along with the path joining they rely on for names from the caller. Most
 * tests track a state, edit the workspace and compare the JSON answer. Failures are pinned as
 * exact texts. The last test puts a logging wrapper in front of git to show that a malformed hash
 * is turned away before any process starts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/process.hpp"
#include "modules/snapshot/review.hpp"
#include "snapshot_fixture.hpp"
#include "support/fake_program.hpp"

namespace torvanel::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::SnapshotFixture;
using torvanel::testing::TempDir;

// Both separators are accepted, and "." and ".." are resolved before the escape check. So
// a\..\b.txt becomes b.txt, while a/../../x climbs one level too far and is refused. A leading
// slash or backslash, or a drive letter, makes the path absolute even on a system without drives.
TEST(JoinWorkspaceRelative, Table) {
  struct Case {
    const char* relative;
    const char* joined;  // the relative part, or the error
    bool ok;
  };
  const Case cases[] = {
      {"a.txt", "a.txt", true},
      {"sub\\a.txt", "sub/a.txt", true},
      {"./sub//a.txt", "sub/a.txt", true},
      {"a\\..\\b.txt", "b.txt", true},
      {"..\\outside.txt", "path escapes workspace", false},
      {"a/../../x", "path escapes workspace", false},
      {"/etc/passwd", "path must be relative", false},
      {"\\share\\x", "path must be relative", false},
      {"C:\\x", "path must be relative", false},
  };
  for (const auto& c : cases) {
    auto joined = join_workspace_relative("/ws", c.relative);
    // An assertion, because the branches below read either the value or the error, and the wrong
    // one may not be accessed.
    ASSERT_EQ(joined.has_value(), c.ok) << c.relative;
    if (c.ok) {
      EXPECT_EQ(joined->relative, c.joined);
      EXPECT_EQ(joined->target, fs::path("/ws") / c.joined);
    } else {
      EXPECT_EQ(joined.error(), c.joined);
    }
  }
}

class ReviewTest : public SnapshotFixture {
 protected:
  json diff(const std::string& hash) {
    auto answer = call("git_snapshot_diff", {{"workspace", ws()}, {"hash", hash}});
    EXPECT_TRUE(answer) << answer.error();
    // Dumping and parsing again gives the same JSON type as the expected value. Key order is
    // checked separately on the raw text. After a failure a null value comes back, so the
    // comparison fails too.
    return answer ? json::parse(dump_json(*answer)) : json();
  }
  host::Answer diff_file(const std::string& hash, const std::string& file) {
    return call("git_snapshot_diff_file", {{"workspace", ws()}, {"hash", hash}, {"file", file}});
  }
};

TEST_F(ReviewTest, ChangesSinceASnapshot) {
  write("modified.txt", "one\ntwo\nthree\n");
  write("deleted.txt", "x\ny\n");
  // The explicit length of 7 keeps the embedded zero bytes; without it the string would end after
  // "PNG".
  write("image.png", std::string("\x89PNG\0\0\x01", 7));
  write("mode.sh", "echo\n");
  write("na\xc3\xafve.txt", "before\n");
  write("old.txt", "moved\n");
  write(".torvanel/x", "ours\n");
  const std::string a = track();

  write("modified.txt", "one\nTWO\nthree\nfour\n");
  fs::remove(ws_path() / "deleted.txt");
  write("image.png", std::string("\x89PNG\0\0\x02", 7));
  // Just the mode changes here, and the expected list has no entry for mode.sh.
  fs::permissions(ws_path() / "mode.sh", fs::perms::owner_exec, fs::perm_options::add);
  write("na\xc3\xafve.txt", "after\n");
  fs::rename(ws_path() / "old.txt", ws_path() / "new.txt");
  write("added-recorded.txt", "new\n");
  write(".torvanel/x", "changed\n");
  track();
  // Created after the last snapshot and not recorded by it, so it is absent from the expected
  // list.
  write("added-unrecorded.txt", "later\n");

  // In modified.txt, "TWO" and "four" are added and "two" is removed, giving 2 and 1. The binary
  // image counts 0 and 0. The rename shows up as a deletion and an addition, and the .torvanel
  // folder is left out.
  const json expected = json::parse(R"([
    {"file":"added-recorded.txt","status":"added","additions":1,"deletions":0},
    {"file":"deleted.txt","status":"deleted","additions":0,"deletions":2},
    {"file":"image.png","status":"modified","additions":0,"deletions":0},
    {"file":"modified.txt","status":"modified","additions":2,"deletions":1},
    {"file":"na\u00efve.txt","status":"modified","additions":1,"deletions":1},
    {"file":"new.txt","status":"added","additions":1,"deletions":0},
    {"file":"old.txt","status":"deleted","additions":0,"deletions":1}
  ])");
  EXPECT_EQ(diff(a), expected);
  // Keys in the record's order.
  EXPECT_TRUE(text("git_snapshot_diff", {{"workspace", ws()}, {"hash", a}})
                  .starts_with(R"([{"file":"added-recorded.txt","status":"added","additions":1,"deletions":0},)"));
}

TEST_F(ReviewTest, MissingSnapshotsAnswerTheFixedMessage) {
  write("a.txt", "a\n");
  track();
  // The first is well formed but unknown. The other two would read as options on a git command
  // line, yet they get the same message.
  for (const char* hash : {"0123456789abcdef0123456789abcdef01234567", "-x", "--output=/tmp/x"}) {
    auto answer = call("git_snapshot_diff", {{"workspace", ws()}, {"hash", hash}});
    ASSERT_FALSE(answer) << hash;
    EXPECT_EQ(answer.error(), kSnapshotUnavailable) << hash;
  }
}

TEST_F(ReviewTest, FileDiffTable) {
  write("sub/a.txt", "old a\n");
  write("b.txt", "old b\n");
  write("big.txt", std::string(3 * 1024 * 1024, 'x'));
  // Two files differing in where the zero byte sits: offset 8191 is the last of the first 8192
  // bytes, and offset 8192 lies just past them. The first counts as binary, the second as text.
  std::string nul_8191(9000, 'a'), nul_8192(9000, 'a');
  nul_8191[8191] = '\0';
  nul_8192[8192] = '\0';
  write("nul8191.txt", nul_8191);
  write("nul8192.txt", nul_8192);
  const std::string a = track();
  write("sub/a.txt", "new a\n");

  auto sub = diff_file(a, "sub\\a.txt");
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(
      dump_json(*sub),
      R"({"file":"sub/a.txt","isBinary":false,"originalContent":"old a\n","modifiedContent":"new a\n","truncated":false})");

  auto big = diff_file(a, "big.txt");
  ASSERT_TRUE(big) << big.error();
  // Each side is cut to the limit on its own, and one flag reports the cut.
  EXPECT_EQ((*big)["originalContent"].get<std::string>().size(), kFileDiffSideLimit);
  EXPECT_EQ((*big)["modifiedContent"].get<std::string>().size(), kFileDiffSideLimit);
  EXPECT_EQ((*big)["truncated"], true);

  auto binary = diff_file(a, "nul8191.txt");
  ASSERT_TRUE(binary);
  EXPECT_EQ((*binary)["isBinary"], true);
  // A binary file keeps both sides empty, so the flag is what tells it from an empty file.
  EXPECT_EQ((*binary)["originalContent"], "");
  EXPECT_EQ((*binary)["modifiedContent"], "");
  auto text_file = diff_file(a, "nul8192.txt");
  ASSERT_TRUE(text_file);
  EXPECT_EQ((*text_file)["isBinary"], false);

  auto climbing = diff_file(a, "a\\..\\b.txt");
  ASSERT_TRUE(climbing);
  // The answer repeats the requested path with its separators changed but ".." unresolved, while
  // the content comes from the resolved b.txt.
  EXPECT_EQ((*climbing)["file"], "a/../b.txt");
  EXPECT_EQ((*climbing)["originalContent"], "old b\n");

  // A file missing on both sides gives two empty strings, not an error. Once it is written, only
  // the modified side fills.
  auto absent = diff_file(a, "new.txt");
  ASSERT_TRUE(absent);
  EXPECT_EQ((*absent)["originalContent"], "");
  EXPECT_EQ((*absent)["modifiedContent"], "");
  write("new.txt", "fresh\n");
  auto created = diff_file(a, "new.txt");
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)["originalContent"], "");
  EXPECT_EQ((*created)["modifiedContent"], "fresh\n");

  EXPECT_EQ(diff_file(a, "..\\x").error(), "path escapes workspace");
  EXPECT_EQ(diff_file(a, "/etc/passwd").error(), "path must be relative");
  EXPECT_EQ(diff_file(a, "sub").error(), "Cannot diff a directory");
}

TEST_F(ReviewTest, AHashStartingWithADashNeverReachesGit) {
  write("a.txt", "a\n");
  track();
  TempDir bin;
  const fs::path log = bin.path() / "runs.log";
  // Looked up before the search path changes. Afterwards the lookup could find the wrapper, which
  // would then run itself without end.
  const auto real = find_program("git");
  ASSERT_TRUE(real);
  // The wrapper appends its arguments to the log and then hands over to real git, so a call that
  // does get through behaves normally and leaves a trace.
  std::ofstream(bin.path() / "git") << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\nexec '" << real->string()
                                    << "' \"$@\"\n";
  fs::permissions(bin.path() / "git", fs::perms::owner_all);
  // Set after track(), so the git runs that made the snapshot aren't logged.
  torvanel::testing::ScopedPathPrefix path(bin.path());

  // The file diff treats the malformed hash as a snapshot without the file: the original side is
  // empty and the call succeeds. The other three commands fail.
  auto file = diff_file("-x", "a.txt");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ((*file)["originalContent"], "");
  EXPECT_EQ((*file)["modifiedContent"], "a\n");
  EXPECT_FALSE(call("git_snapshot_diff", {{"workspace", ws()}, {"hash", "-x"}}));
  EXPECT_FALSE(call("git_snapshot_restore", {{"workspace", ws()}, {"hash", "-x"}}));
  EXPECT_FALSE(call("git_snapshot_restore_file", {{"workspace", ws()}, {"hash", "-x"}, {"file", "a.txt"}}));
  // The log is created by the wrapper's first run, so its absence means that git wasn't started.
  // On failure the logged arguments are printed.
  EXPECT_FALSE(fs::exists(log)) << testing::read_file(log);
}

}  // namespace
}  // namespace torvanel::snapshot
