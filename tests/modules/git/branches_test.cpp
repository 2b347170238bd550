/*
 * Tests the branch list and the checkout command, from the parsers up to real repositories. The
 * list joins two sources, git's local branches and its worktree blocks, and merges them by name
 * into one sorted list. The parser and merge tests feed in entries by hand and compare short
 * texts, while the command tests build repositories, linked worktrees and clones and compare the
 * JSON answer. Checkout is also tested with names that git would take for an option or a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/text.hpp"
#include "git_fixture.hpp"
#include "modules/git/branches.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::CountingGit;
using testing::GitCommandFixture;

// Puts an entry on one line, such as "main|local|-|head|"; the dash means no worktree path, and an
// empty field means the flag is off.
std::string entry_text(const GitBranchEntry& e) {
  return e.name + "|" + e.kind + "|" + e.worktree_path.value_or("-") + "|" + (e.is_head ? "head" : "") + "|" +
         (e.is_detached ? "detached" : "");
}

std::vector<std::string> texts(const std::vector<GitBranchEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(entry_text(e));
  return out;
}

TEST(BranchListing, WorktreeBlocks) {
  // A block starts at its worktree line and ends at an empty line or at the end of the input, as
  // the last one does. A block counts only if it names a branch or is detached, so /bare.git and
  // /nothing leave no entry. A detached commit is cut to seven characters: 1234567890abcdef
  // becomes 1234567.
  const std::vector<std::string> lines{
      "HEAD 1111111111",  // before any block: dropped
      "branch refs/heads/orphan",
      "worktree /main",
      "HEAD 2222222222",
      "branch refs/heads/main",
      "",
      "worktree  /spaced  ",
      "HEAD 1234567890abcdef",
      "detached",
      "",
      "worktree /bare.git",
      "bare",
      "",
      "worktree /nothing",
      "",
      "worktree /short",
      "HEAD abc",
      "branch refs/heads/",  // too short to strip
      "branch refs/heads/late",
      "locked",
  };
  EXPECT_EQ(texts(parse_worktree_list(lines)), (std::vector<std::string>{
                                                   "main|worktree|/main||",
                                                   "(detached @ 1234567)|worktree|/spaced||detached",
                                                   "late|worktree|/short||",
                                               }));
  // Each line is a name, a NUL and a marker, so the lengths are given explicitly: built from a
  // plain literal, the string would end at the NUL. The nameless line is skipped, and "b" without
  // a marker is an ordinary branch. The true argument marks only the "*" entry as detached.
  EXPECT_EQ(texts(parse_local_branches({std::string("main\0*", 6), std::string("a\0 ", 3), std::string("\0*", 2), "b"},
                                       true)),
            (std::vector<std::string>{"main|local|-|head|detached", "a|local|-||", "b|local|-||"}));
}

TEST(BranchListing, MergedByNameAndSortedByteWise) {
  auto local = [](std::string name, bool head = false) {
    return GitBranchEntry{std::move(name), "local", std::nullopt, head, false};
  };
  auto worktree = [](std::string name, std::string path) {
    return GitBranchEntry{std::move(name), "worktree", std::move(path), false, false};
  };
  // A worktree entry takes the place of a local one with the same name, as wt shows, but not if
  // that branch is checked out, as main shows. A second worktree of the same name is ignored, so
  // /again does not appear.
  auto merged = merge_branch_entries({local("main", true), local("alpha"), local("a-b"), local("Feature"), local("a"),
                                      local("wt"), worktree("main", "/main"), worktree("wt", "/wt"),
                                      worktree("(detached @ 1234567)", "/d"), worktree("wt", "/again")});
  // Local entries come before worktrees, each group in byte order: "F" sorts before "a", "-"
  // before "l", and "(" before "w".
  EXPECT_EQ(texts(merged), (std::vector<std::string>{
                               "Feature|local|-||",
                               "a|local|-||",
                               "a-b|local|-||",
                               "alpha|local|-||",
                               "main|local|-|head|",
                               "(detached @ 1234567)|worktree|/d||",
                               "wt|worktree|/wt||",
                           }));
  // A later entry that is checked out marks the one already listed.
  EXPECT_EQ(texts(merge_branch_entries({worktree("x", "/x"), GitBranchEntry{"x", "local", std::nullopt, true, false}})),
            (std::vector<std::string>{"x|worktree|/x|head|"}));
}

class BranchesTest : public GitCommandFixture {
 protected:
  std::string head(const fs::path& repo) { return std::string(trim_whitespace(git(repo, {"rev-parse", "HEAD"}))); }
  std::string list(const fs::path& repo) { return text("git_list_branches", {{"repoRoot", repo.string()}}); }
  static std::string entry(const std::string& name, const std::string& kind, json path, bool head, bool detached) {
    // Keeps the keys in the order they are added; the tests compare the answer as text, so the
    // order matters.
    ordered_json j;
    j["name"] = name;
    j["kind"] = kind;
    j["worktreePath"] = path;
    j["isHead"] = head;
    j["isDetached"] = detached;
    return j.dump();
  }
};

TEST_F(BranchesTest, LocalBranchesAndLinkedWorktreesInOneList) {
  fs::path repo = init_repo("r");
  write(repo, "a.txt", "a\n");
  commit_all(repo, "one");
  const std::string commit = head(repo);
  git(repo, {"branch", "b"});
  git(repo, {"branch", "a"});
  // Both worktrees lie beside the repository, not inside it.
  const fs::path feature = work() / "wt-feature", detached = work() / "wt-detached";
  git(repo, {"worktree", "add", "-q", "-b", "feature", feature.string()});
  git(repo, {"worktree", "add", "-q", "--detach", detached.string()});

  // The branch feature exists as a local branch and in a worktree but is listed once, as the
  // worktree. The main checkout is the reverse case: its branch is the head and stays local, with
  // no path.
  EXPECT_EQ(list(repo),
            "{\"branches\":[" + entry("a", "local", nullptr, false, false) + "," +
                entry("b", "local", nullptr, false, false) + "," + entry("main", "local", nullptr, true, false) + "," +
                entry("(detached @ " + commit.substr(0, 7) + ")", "worktree", detached.string(), false, true) + "," +
                entry("feature", "worktree", feature.string(), false, false) + "]}");

  // A detached main checkout: git's own "*" line, and the main worktree's block beside it.
  git(repo, {"worktree", "remove", "--force", detached.string()});
  // The linked detached worktree had to go first: it stands at the same commit, so its entry would
  // have the same name as the one expected from the main checkout.
  git(repo, {"checkout", "-q", "--detach"});
  auto answer = call("git_list_branches", {{"repoRoot", repo.string()}});
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> names;
  for (const auto& e : (*answer)["branches"]) {
    names.push_back(e["name"]);
    if (e["kind"] == "local" && e["isHead"] == true) {
      EXPECT_EQ(e["isDetached"], true);
      EXPECT_TRUE(e["name"].get<std::string>().starts_with("(HEAD detached")) << e;
    }
  }
  // Four local entries, "(HEAD detached…", a, b and main, are followed by two worktrees, which
  // puts the main checkout's block at index 4.
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(names[4], "(detached @ " + commit.substr(0, 7) + ")");
  EXPECT_EQ(names[5], "feature");
}

TEST_F(BranchesTest, BareAndUnbornRepositories) {
  fs::path repo = init_repo("r");
  write(repo, "a.txt", "a\n");
  commit_all(repo, "one");
  const fs::path bare = work() / "bare.git", linked = work() / "linked";
  git(work(), {"clone", "-q", "--bare", repo.string(), bare.string()});
  git(bare, {"worktree", "add", "-q", "-b", "wtb", linked.string()});
  // The bare repository's own block yields no entry, so main comes from the local branches alone,
  // with its head mark.
  EXPECT_EQ(list(bare), "{\"branches\":[" + entry("main", "local", nullptr, true, false) + "," +
                            entry("wtb", "worktree", linked.string(), false, false) + "]}");

  fs::path unborn = init_repo("unborn");
  // A branch without a commit is missing from git's local branches. Only the worktree block names
  // it, and that source sets no head mark.
  EXPECT_EQ(list(unborn), "{\"branches\":[" + entry("main", "worktree", unborn.string(), false, false) + "]}");
}

TEST_F(BranchesTest, CheckoutReadsTheNameAsABranchOnly) {
  fs::path repo = init_repo("r");
  write(repo, "notes.txt", "committed\n");
  commit_all(repo, "one");
  git(repo, {"branch", "other"});

  EXPECT_EQ(text("git_checkout_branch", {{"repoRoot", repo.string()}, {"branch", "other"}}), "null");
  EXPECT_EQ(trim_whitespace(git(repo, {"branch", "--show-current"})), "other");

  // A name that is no branch but a modified file's name: refused, and the change is kept.
  write(repo, "notes.txt", "my unsaved work\n");
  // A plain git checkout with this name would take it for a path and overwrite the file with the
  // committed version, losing the edit.
  const std::string answer = text("git_checkout_branch", {{"repoRoot", repo.string()}, {"branch", "notes.txt"}});
  EXPECT_TRUE(answer.starts_with("git checkout failed: ")) << answer;
  EXPECT_EQ(read(repo / "notes.txt"), "my unsaved work\n");
  EXPECT_TRUE(text("git_checkout_branch", {{"repoRoot", repo.string()}, {"branch", "nope"}})
                  .starts_with("git checkout failed: "));

  CountingGit counter;
  // Names that are empty or begin with a dash are refused before a process starts. Git would read
  // "-b" and "--orphan" as options and "-" as the branch checked out before.
  for (const std::string& branch : std::vector<std::string>{"", "-b", "--orphan", "-"})
    EXPECT_EQ(text("git_checkout_branch", {{"repoRoot", repo.string()}, {"branch", branch}}),
              "invalid path: " + branch);
  EXPECT_TRUE(counter.runs().empty());
}

TEST_F(BranchesTest, CheckoutOfARemoteOnlyBranchCreatesItsLocalBranch) {
  fs::path origin = init_repo("origin");
  write(origin, "a.txt", "a\n");
  commit_all(origin, "one");
  git(origin, {"branch", "remote-only"});
  // The clone has a local branch only for the one checked out in origin; remote-only exists there
  // just as origin/remote-only.
  git(work(), {"clone", "-q", origin.string(), "clone"});
  fs::path clone = work() / "clone";
  EXPECT_EQ(text("git_checkout_branch", {{"repoRoot", clone.string()}, {"branch", "remote-only"}}), "null");
  // Resolves the upstream of the current branch, which proves both that the local branch was
  // created and that it tracks the remote one.
  EXPECT_EQ(trim_whitespace(git(clone, {"rev-parse", "--abbrev-ref", "@{u}"})), "origin/remote-only");
}

}  // namespace
}  // namespace torvanel::git
