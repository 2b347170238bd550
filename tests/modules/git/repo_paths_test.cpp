/*
 * Tests how a path from the caller becomes a path handed to git. A path is first judged by its
 * spelling, then followed through links to see whether it stays below the root, and comes out
 * relative to the root with forward slashes. The folder tree built by the fixture has a link that
 * leaves the repository, one that stays inside and a sibling with a similar name.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "modules/git/repo_paths.hpp"
#include "support/temp_home.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using torvanel::testing::TempDir;

class RepoPathsTest : public ::testing::Test {
 protected:
  RepoPathsTest() {
    // Canonical, because the temporary folder may itself be reached through a link, while the
    // expected messages name resolved paths.
    root_ = fs::canonical(dir_.path()) / "repo";
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "a");
    std::ofstream(root_ / "src" / "main.rs") << "fn main() {}";
    fs::create_directories(fs::canonical(dir_.path()) / "repo2");
    outside_ = fs::canonical(dir_.path()) / "outside";
    fs::create_directories(outside_);
    fs::create_directory_symlink(outside_, root_ / "link");
    fs::create_directory_symlink(root_ / "src", root_ / "inner-link");
  }
  TempDir dir_;
  fs::path root_, outside_;
};

TEST_F(RepoPathsTest, RewritesAcceptedPathsAsGitPaths) {
  struct Case {
    std::string input, git_path;
  };
  // Backslashes become slashes, and doubled or trailing slashes disappear. A file need not exist,
  // since a deleted one can still be named to git. "*" passes as a plain name.
  const Case cases[] = {
      {"src/main.rs", "src/main.rs"},
      {"src\\main.rs", "src/main.rs"},
      {"old/sub/gone.txt", "old/sub/gone.txt"},  // missing, with its folder
      {"a//b", "a/b"},
      {"a/", "a"},
      {"src/new file.txt", "src/new file.txt"},
      {"del\x7F", "del\x7F"},
      {"\xD0\xBF\xD1\x80\xD0\xB8.txt", "\xD0\xBF\xD1\x80\xD0\xB8.txt"},
      {"*", "*"},
      {"inner-link/main.rs", "src/main.rs"},  // a link that stays inside
  };
  for (const auto& c : cases) {
    auto git_path = resolve_git_path(root_, c.input);
    ASSERT_TRUE(git_path) << c.input << ": " << git_path.error().message();
    EXPECT_EQ(*git_path, c.git_path) << c.input;
  }
}

TEST_F(RepoPathsTest, RefusesWithTheRightError) {
  const std::string out = "path is outside the authorized workspace: ";
  struct Case {
    std::string input, message;
  };
  // Spelling errors repeat the input as it was given, backslashes included; errors about the place
  // name the resolved target instead. "link/deeper/new.txt" doesn't exist, so the message names
  // the nearest folder that does. "../repo2/x" fails on its ".." before its place matters.
  const Case cases[] = {
      {"", "invalid path: "},
      {"./a", "invalid path: ./a"},
      {"a/./b", "invalid path: a/./b"},
      {"a/../b", "invalid path: a/../b"},
      {"a\\..\\b", "invalid path: a\\..\\b"},
      {"..", "invalid path: .."},
      {"a/..", "invalid path: a/.."},
      {"C:/x", "invalid path: C:/x"},
      {"file.txt:stream", "invalid path: file.txt:stream"},
      {":x", "invalid path: :x"},
      {"a\tb", "invalid path: a\tb"},
      {"a\nb", "invalid path: a\nb"},
      {std::string("a\0b", 3), "invalid path: " + std::string("a\0b", 3)},
      {"-rf", "invalid path: -rf"},
      {"--", "invalid path: --"},
      {"link", out + outside_.string()},
      {"link/new.txt", out + outside_.string()},
      {"link/deeper/new.txt", out + outside_.string()},
      {"/etc", out + fs::canonical("/etc").string()},
      {"../repo2/x", "invalid path: ../repo2/x"},
  };
  for (const auto& c : cases) {
    auto git_path = resolve_git_path(root_, c.input);
    ASSERT_FALSE(git_path) << c.input << " gave " << *git_path;
    EXPECT_EQ(git_path.error().message(), c.message);
  }
}

// ".../repo" is a prefix of ".../repo2" as text, so the check has to compare whole path
// components.
TEST_F(RepoPathsTest, ASiblingWithTheRootsNameAsPrefixIsOutside) {
  auto resolved = resolve_repo_path(root_, (root_.parent_path() / "repo2").string());
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), GitError::Kind::OutsideWorkspace);
}

TEST_F(RepoPathsTest, AListStopsAtItsFirstBadPath) {
  std::vector<std::string> paths{"src/main.rs", "src/main.rs", "a/../b", "link"};
  auto git_paths = resolve_git_paths(root_, paths);
  ASSERT_FALSE(git_paths);
  EXPECT_EQ(git_paths.error().message(), "invalid path: a/../b");
  // Two spellings of one file give the same entry twice: order and duplicates are kept.
  std::vector<std::string> good{"src\\main.rs", "src/main.rs"};
  EXPECT_EQ(resolve_git_paths(root_, good).value(), (std::vector<std::string>{"src/main.rs", "src/main.rs"}));
}

TEST_F(RepoPathsTest, LiteralPathspecArguments) {
  // --literal-pathspecs is an option of git itself and must stand before the subcommand. With it
  // "*" matches just a file of that name, and "--" keeps a path from being read as an option.
  EXPECT_EQ(literal_pathspec_args({"restore", "--worktree"}, {"*", "a b"}),
            (std::vector<std::string>{"--literal-pathspecs", "restore", "--worktree", "--", "*", "a b"}));
}

}  // namespace
}  // namespace torvanel::git
