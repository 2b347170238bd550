/*
 * Checks the working-tree and index diffs: the decoding of one side's bytes, the git_diff_content
 * command with both sides of a file, and the git_diff command with patch text only. An unstaged
 * view compares the index with the file on disk, a staged view compares HEAD with the index, and
 * most tests prepare files whose three states differ to tell these apart. Size limits, the binary
 * probe and refused paths are tested at their edges.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "git_fixture.hpp"
#include "modules/git/diff.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::CountingGit;
using testing::GitCommandFixture;

TEST(DecodeDiffSide, ANulAmongTheFirst8192BytesMakesItBinary) {
  struct Case {
    std::size_t nul_at;  // npos: none
    std::size_t size;
    DiffSide::Kind kind;
  };
  // Index 8191 is the last byte of the probed 8192 and makes the side binary; index 8192 lies just
  // past it and leaves the side text. Empty input is text.
  const Case cases[] = {
      {0, 1, DiffSide::Kind::Binary},
      {8191, 9000, DiffSide::Kind::Binary},
      {8192, 9000, DiffSide::Kind::Text},
      {std::string::npos, 0, DiffSide::Kind::Text},
  };
  for (const auto& c : cases) {
    std::string bytes(c.size, 'x');
    if (c.nul_at != std::string::npos) bytes[c.nul_at] = '\0';
    auto side = decode_diff_side(bytes);
    EXPECT_EQ(side.kind, c.kind) << c.nul_at;
    if (c.kind == DiffSide::Kind::Text) {
      // For the NUL at 8192 this also shows that the byte is kept in the text, as std::string
      // compares past a NUL.
      EXPECT_EQ(side.text, bytes);
    } else {
      EXPECT_TRUE(side.text.empty());
    }
  }
  // A lone E9 is not valid UTF-8, so one byte becomes the three bytes of U+FFFD; the text can be
  // longer than the input.
  EXPECT_EQ(decode_diff_side("caf\xE9\n").text, "caf\xEF\xBF\xBD\n");
}

class GitDiffTest : public GitCommandFixture {
 protected:
  // The file diff of `path`, or the error text in "error".
  json content(const fs::path& repo, const std::string& path, bool staged, json original_path = nullptr) {
    json args{{"repoRoot", repo.string()}, {"path", path}, {"staged", staged}};
    // Null means the key is not sent; an empty string is sent as it is.
    if (!original_path.is_null()) args["originalPath"] = original_path;
    auto answer = call("git_diff_content", args);
    if (!answer) return json{{"error", answer.error()}};
    return json(*answer);
  }
};

TEST_F(GitDiffTest, SidesOfEachKindOfChange) {
  fs::path repo = init_repo("r");
  write(repo, "tracked.txt", "old\n");
  write(repo, "gone.txt", "bye\n");
  write(repo, "before.txt", "renamed content\n");
  commit_all(repo, "base");
  write(repo, "new.txt", "fresh\n");
  write(repo, "latin.txt", "caf\xE9\n");
  // Removed from disk only. The index still holds "bye\n", which is the old side of the unstaged
  // view.
  fs::remove(repo / "gone.txt");
  write(repo, "added.txt", "added\n");
  git(repo, {"add", "added.txt"});
  git(repo, {"mv", "before.txt", "after.txt"});
  // Not added to the index, so the unstaged view goes from "old\n" to "new\n", while the staged
  // view has "old\n" on both sides and no patch.
  write(repo, "tracked.txt", "new\n");

  struct Case {
    std::string name, path;
    bool staged;
    json original_path;
    std::string original, modified;
    std::string patch_has;  // "" means the patch is empty
  };
  // Untracked files have an empty patch because git diff does not list them; their content is
  // still answered. In the row with an ignored originalPath, using gone.txt would have given
  // "bye\n" as the old side.
  const Case cases[] = {
      {"untracked", "new.txt", false, nullptr, "", "fresh\n", ""},
      {"untracked, not UTF-8", "latin.txt", false, nullptr, "", "caf\xEF\xBF\xBD\n", ""},
      {"deleted in the worktree", "gone.txt", false, nullptr, "bye\n", "", "deleted file mode"},
      {"modified", "tracked.txt", false, nullptr, "old\n", "new\n", "+new"},
      {"originalPath ignored unstaged", "tracked.txt", false, "gone.txt", "old\n", "new\n", "+new"},
      {"newly added", "added.txt", true, nullptr, "", "added\n", "new file mode"},
      {"empty originalPath", "added.txt", true, "", "", "added\n", "new file mode"},
      {"staged rename", "after.txt", true, "before.txt", "renamed content\n", "renamed content\n", "new file mode"},
      {"staged view, unstaged change", "tracked.txt", true, nullptr, "old\n", "old\n", ""},
  };
  for (const auto& c : cases) {
    json diff = content(repo, c.path, c.staged, c.original_path);
    // Fatal, since an error answer lacks the keys read below.
    ASSERT_FALSE(diff.contains("error")) << c.name << ": " << diff["error"];
    EXPECT_EQ(diff["originalContent"], c.original) << c.name;
    EXPECT_EQ(diff["modifiedContent"], c.modified) << c.name;
    EXPECT_EQ(diff["isBinary"], false) << c.name;
    EXPECT_EQ(diff["truncated"], false) << c.name;
    const std::string patch = diff["fallbackPatch"];
    if (c.patch_has.empty()) {
      EXPECT_EQ(patch, "") << c.name;
    } else {
      EXPECT_NE(patch.find(c.patch_has), std::string::npos) << c.name << ":\n" << patch;
    }
  }
  // The rename's patch names only the new path.
  EXPECT_EQ(content(repo, "after.txt", true, "before.txt")["fallbackPatch"].get<std::string>().find("before.txt"),
            std::string::npos);
  // Keys in the record's order.
  EXPECT_EQ(
      text("git_diff_content", {{"repoRoot", repo.string()}, {"path", "new.txt"}, {"staged", false}}),
      R"({"originalContent":"","modifiedContent":"fresh\n","isBinary":false,"fallbackPatch":"","truncated":false})");
}

// HEAD names a branch without a commit here. The old side is then empty instead of an error, and
// the patch still shows the whole file as added.
TEST_F(GitDiffTest, AStagedViewBeforeTheFirstCommitHasNoOldSide) {
  fs::path repo = init_repo("unborn");
  write(repo, "a.txt", "first\n");
  git(repo, {"add", "a.txt"});
  json diff = content(repo, "a.txt", true);
  EXPECT_EQ(diff["originalContent"], "");
  EXPECT_EQ(diff["modifiedContent"], "first\n");
  EXPECT_NE(diff["fallbackPatch"].get<std::string>().find("+first"), std::string::npos);
}

TEST_F(GitDiffTest, BinaryProbeAndSizeLimitOnBothSides) {
  fs::path repo = init_repo("r");
  // The same two edges as in the decoding test, now through the command: one NUL inside the first
  // 8192 bytes and one just past them.
  std::string nul_8191(9000, 'a'), nul_8192(9000, 'a');
  nul_8191[8191] = '\0';
  nul_8192[8192] = '\0';
  write(repo, "b8191.bin", nul_8191);
  write(repo, "b8192.bin", nul_8192);
  // The index side comes from git show, the working side from the file.
  git(repo, {"add", "b8191.bin", "b8192.bin"});
  for (bool staged : {false, true}) {
    json binary = content(repo, "b8191.bin", staged);
    EXPECT_EQ(binary["isBinary"], true) << staged;
    // One binary side is enough to blank both texts.
    EXPECT_EQ(binary["originalContent"], "");
    EXPECT_EQ(binary["modifiedContent"], "");
    json text_side = content(repo, "b8192.bin", staged);
    EXPECT_EQ(text_side["isBinary"], false) << staged;
    // Picks the index side in both rounds: it is the new side of a staged view and the old side of
    // an unstaged one. All 9000 bytes arrive, including the NUL past the probe.
    EXPECT_EQ(text_side[staged ? "modifiedContent" : "originalContent"].get<std::string>().size(), 9000u);
  }

  // 2 MiB is 2 * 1024 * 1024 = 2097152 bytes. A file of exactly that size is accepted and one byte
  // more is refused. Both files are untracked, so the limit is met on the working side.
  write(repo, "limit.txt", std::string(2'097'152, 'x'));
  write(repo, "over.txt", std::string(2'097'153, 'x'));
  EXPECT_EQ(content(repo, "limit.txt", false)["modifiedContent"].get<std::string>().size(), 2'097'152u);
  EXPECT_EQ(content(repo, "over.txt", false)["error"],
            "file too large to diff (2097153 bytes, max 2097152): " + (repo / "over.txt").string());
  // A FIFO is refused without being opened for a read that would never end.
  ASSERT_EQ(::mkfifo((repo / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(content(repo, "pipe", false)["error"], "io error: not a regular file");
}

TEST_F(GitDiffTest, ThePatchOfTheRepositoryOrOfOnePath) {
  fs::path repo = init_repo("r");
  write(repo, "a.txt", "a\n");
  write(repo, "b.txt", "b\n");
  // A file named like a pathspec pattern names only itself.
  write(repo, "*.txt", "star\n");
  commit_all(repo, "base");
  write(repo, "a.txt", "a2\n");
  write(repo, "b.txt", "b2\n");
  // Only b.txt is staged, and its disk and index content agree, so its change belongs to the
  // staged patch alone while a.txt and *.txt belong to the unstaged one.
  git(repo, {"add", "b.txt"});
  write(repo, "*.txt", "star2\n");

  auto patch = [&](json path, bool staged) {
    json args{{"repoRoot", repo.string()}, {"staged", staged}};
    // A discarded value stands for "send no path key", because null is itself one of the values
    // under test.
    if (!path.is_discarded()) args["path"] = path;
    auto answer = call("git_diff", args);
    return answer ? (*answer)["diffText"].get<std::string>() : "error: " + answer.error();
  };
  // Null, an empty string and a missing key each select the whole repository.
  for (json whole : {json(nullptr), json(""), json(json::value_t::discarded)}) {
    std::string unstaged = patch(whole, false);
    EXPECT_NE(unstaged.find("+a2"), std::string::npos);
    EXPECT_NE(unstaged.find("+star2"), std::string::npos);
    EXPECT_EQ(unstaged.find("+b2"), std::string::npos);
    std::string staged = patch(whole, true);
    EXPECT_NE(staged.find("+b2"), std::string::npos);
    EXPECT_EQ(staged.find("+a2"), std::string::npos);
  }
  std::string star = patch("*.txt", false);
  EXPECT_NE(star.find("+star2"), std::string::npos);
  // Read as a pattern, *.txt would also match a.txt and bring in its change.
  EXPECT_EQ(star.find("+a2"), std::string::npos);
  // a.txt has an unstaged change only, so its staged patch is empty, which is not an error.
  EXPECT_EQ(text("git_diff", {{"repoRoot", repo.string()}, {"path", "a.txt"}, {"staged", true}}),
            R"({"diffText":"","truncated":false})");
}

TEST_F(GitDiffTest, APatchOverTwoMebibytesIsCut) {
  fs::path repo = init_repo("r");
  write(repo, "big.txt", "x\n");
  commit_all(repo, "base");
  // About 3,000,000 bytes, and git puts a "+" before each added line, so the patch is well over
  // the limit of 2097152 bytes.
  std::string lines;
  while (lines.size() < 3'000'000) lines += "a line of the large change\n";
  write(repo, "big.txt", lines);
  auto answer = call("git_diff", {{"repoRoot", repo.string()}, {"path", "big.txt"}, {"staged", false}});
  ASSERT_TRUE(answer) << answer.error();
  // Unlike a side that is too large, which is refused, an oversized patch is answered with its
  // beginning and the truncated flag. The text is ASCII, so the cut cannot split a character and
  // the size is exact.
  EXPECT_EQ((*answer)["truncated"], true);
  EXPECT_EQ((*answer)["diffText"].get<std::string>().size(), 2'097'152u);
}

TEST_F(GitDiffTest, BadPathsAreRefusedBeforeAnyGitRun) {
  fs::path repo = init_repo("r");
  CountingGit counter;
  EXPECT_EQ(text("git_diff", {{"repoRoot", repo.string()}, {"path", "a/../b"}, {"staged", false}}),
            "invalid path: a/../b");
  // An empty path is refused here because this command needs one file; git_diff takes it as the
  // whole repository.
  EXPECT_EQ(text("git_diff_content", {{"repoRoot", repo.string()}, {"path", ""}, {"staged", false}}), "invalid path: ");
  // A valid path does not excuse a bad originalPath in a staged request.
  EXPECT_EQ(text("git_diff_content",
                 {{"repoRoot", repo.string()}, {"path", "a.txt"}, {"staged", true}, {"originalPath", "../x"}}),
            "invalid path: ../x");
  EXPECT_EQ(
      text("git_diff_content", {{"repoRoot", repo.string()}, {"path", "a.txt"}}),
      "invalid args `staged` for command `git_diff_content`: command git_diff_content missing required key staged");
  // Covers all the requests above, so neither the path checks nor the missing key led to a counted
  // git run.
  EXPECT_TRUE(counter.runs().empty());
}

}  // namespace
}  // namespace torvanel::git
