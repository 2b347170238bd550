// The apply_patch tool on real files: the same change as git apply of a unified diff, plans
// that fail before anything is written, a failure part-way, moves onto the same file, and the
// cache invalidation that only a whole patch earns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "modules/harness/repo_index/repo_index.hpp"
#include "modules/harness/tools/tool_workspace.hpp"
#include "support/real_git.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::real_git;
using testing::write_text;

// Runs the apply_patch tool through a workspace fixture and checks its answer, the files on disk,
// git's view of them and the cached repository scan. patch() frames a body and hands it to run, so
// the tests spell out just the operations. seed_cache plants an entry under the workspace path
// before a call and cached looks up the same key afterwards, which shows whether the patch dropped
// it. Tests that ask git commit a seed first, so that a status or tree hash reflects the patch
// alone.
class ApplyPatch : public testing_support::ToolWorkspace {
 protected:
  // The body must end in its own newline, or the end marker would be glued to its last line: a
  // body of +x would give +x*** End Patch.
  ToolExecutionResult patch(const std::string& body) {
    return run("apply_patch", json{{"patch", "*** Begin Patch\n" + body + "*** End Patch\n"}});
  }
  // Empty output means the working tree equals the last commit. Git does not list empty folders,
  // so those never show up here.
  std::string status() { return real_git(ws, {"status", "--porcelain"}); }
  void seed_cache() {
    std::lock_guard lock(ctx.harness.repo_index_cache->mutex);
    ctx.harness.repo_index_cache->scans[ws.string()] = RepoScan{};
  }
  bool cached() {
    std::lock_guard lock(ctx.harness.repo_index_cache->mutex);
    return ctx.harness.repo_index_cache->scans.contains(ws.string());
  }

  testing::GitHome git_home;
};

// The commit gives status() a clean baseline, and calling this for two folders gives both the same
// starting tree.
void seed_repository(const fs::path& repo) {
  fs::create_directories(repo);
  write_text(repo / "edit.txt", "one\ntwo\nthree\n");
  write_text(repo / "old_name.txt", "alpha\nbeta\n");
  write_text(repo / "gone.txt", "bye\n");
  write_text(repo / "keep.txt", "same\n");
  real_git(repo, {"init", "-q"});
  real_git(repo, {"add", "-A"});
  real_git(repo, {"commit", "-q", "-m", "seed"});
}

// Staging first makes new, changed and deleted files count. The tree hash depends on names, modes
// and contents but not on the folder's location or commit times, so two repositories can be
// compared by it.
std::string tree_of(const fs::path& repo) {
  real_git(repo, {"add", "-A"});
  return real_git(repo, {"write-tree"});
}

TEST_F(ApplyPatch, GivesTheTreeGitApplyGives) {
  seed_repository(ws);
  const fs::path other = base / "other";
  seed_repository(other);
  seed_cache();

  auto r = patch(
      "*** Add File: new/added.txt\n+hello\n+world\n"
      "*** Update File: edit.txt\n@@\n one\n-two\n+TWO\n three\n"
      "*** Update File: old_name.txt\n*** Move to: moved/new_name.txt\n@@\n alpha\n-beta\n+BETA\n"
      "*** Delete File: gone.txt\n");
  ASSERT_TRUE(r.success) << r.error.value_or("");
  // Entries follow the order of the patch, and a move is a single entry with from and to. Doubled
  // braces are literal ones for fmt, and {0} is the workspace path.
  EXPECT_EQ(
      r.result["applied"],
      json::parse(fmt::format(R"([{{"op":"add","path":"{0}/new/added.txt"}},{{"op":"update","path":"{0}/edit.txt"}},
              {{"from":"{0}/old_name.txt","op":"move","to":"{0}/moved/new_name.txt"}},{{"op":"delete","path":"{0}/gone.txt"}}])",
                              ws.string())));
  EXPECT_FALSE(cached());

  const std::string diff =
      "diff --git a/new/added.txt b/new/added.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new/added.txt\n"
      "@@ -0,0 +1,2 @@\n+hello\n+world\n"
      "diff --git a/edit.txt b/edit.txt\n--- a/edit.txt\n+++ b/edit.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n"
      "diff --git a/old_name.txt b/moved/new_name.txt\nrename from old_name.txt\nrename to moved/new_name.txt\n"
      "--- a/old_name.txt\n+++ b/moved/new_name.txt\n@@ -1,2 +1,2 @@\n alpha\n-beta\n+BETA\n"
      "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 "
      "@@\n-bye\n";
  real_git(other, {"apply", "-"}, diff);
  EXPECT_EQ(tree_of(ws), tree_of(other));
}

// Three of the bodies start with an operation that would succeed alone, so a clean status shows
// that the whole plan is worked out before the first write. twice.txt is committed because an
// untracked file would itself appear in the status.
TEST_F(ApplyPatch, APlanThatFailsWritesNothing) {
  seed_repository(ws);
  write_text(ws / "twice.txt", "x\nsame\nx\nsame\n");
  real_git(ws, {"add", "-A"});
  real_git(ws, {"commit", "-q", "-m", "twice"});
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"an ambiguous hunk after a good add",
       "*** Add File: fresh.txt\n+new\n*** Update File: twice.txt\n@@\n x\n-same\n+other\n",
       fmt::format("hunk #1 for {}/twice.txt failed (AMBIGUOUS_MATCH): Found 2 exact occurrences of old_string; pass "
                   "replace_all=true or include more surrounding lines.",
                   ws.string())},
      {"delete then update", "*** Delete File: keep.txt\n*** Update File: keep.txt\n@@\n-same\n+x\n",
       fmt::format("apply_patch update `{}/keep.txt` failed: file was deleted earlier in patch.", ws.string())},
      {"delete of a folder", "*** Add File: d/x.txt\n+x\n*** Delete File: sub\n",
       fmt::format("apply_patch delete `{}/sub` failed: target file does not exist.", ws.string())},
      {"a path outside", "*** Add File: ../out.txt\n+x\n", "Refused"},
      {"not a patch", "*** Frobnicate: x\n", "Invalid patch: "},
  };
  // The empty folder is there on disk but invisible to git. Deleting it is reported as a missing
  // file, since the operation accepts files only.
  fs::create_directories(ws / "sub");
  for (const Case& c : cases) {
    auto r = patch(c.body);
    ASSERT_FALSE(r.success) << c.what;
    EXPECT_TRUE(r.error->starts_with(c.error)) << c.what << ": " << *r.error;
    EXPECT_EQ(status(), "") << c.what;
  }
  // This path lies above the workspace, where its git status cannot see it.
  EXPECT_FALSE(fs::exists(base / "out.txt"));
}

TEST_F(ApplyPatch, AFailurePartWayKeepsWhatWasAppliedAndTheCaches) {
  seed_repository(ws);
  // Adding a file at a folder's path passes the plan and fails at the write, so the edit before it
  // stays and the delete after it never runs. The cached scan stays as well, although edit.txt has
  // changed.
  fs::create_directories(ws / "folder");
  seed_cache();
  auto r = patch(
      "*** Update File: edit.txt\n@@\n-two\n+2\n"
      "*** Add File: folder\n+x\n"
      "*** Delete File: gone.txt\n");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, fmt::format("apply_patch add `{}/folder` failed: Is a directory (os error 21)", ws.string()));
  EXPECT_EQ(read_text(ws / "edit.txt"), "one\n2\nthree\n");
  EXPECT_TRUE(fs::exists(ws / "gone.txt"));
  EXPECT_EQ(status(), " M edit.txt\n");
  EXPECT_TRUE(cached());
}

// The two names can be the same path, hard links or a symlink to the source. Writing the
// destination and then removing the source would lose the content in the first and last cases, so
// the tool reports a plain update. The rows build on each other: self.txt gets B from the first
// and A from the third.
TEST_F(ApplyPatch, AMoveOntoTheSameFileKeepsIt) {
  write_text(ws / "self.txt", "a\nb\n");
  write_text(ws / "linked.txt", "c\nd\n");
  ASSERT_EQ(::link((ws / "linked.txt").c_str(), (ws / "hard.txt").c_str()), 0);
  fs::create_symlink(ws / "self.txt", ws / "soft.txt");
  for (const auto& [source, destination, hunk] :
       {std::tuple{"self.txt", "self.txt", "@@\n-b\n+B\n"}, std::tuple{"linked.txt", "hard.txt", "@@\n-d\n+D\n"},
        std::tuple{"self.txt", "soft.txt", "@@\n-a\n+A\n"}}) {
    auto r = patch(fmt::format("*** Update File: {}\n*** Move to: {}\n{}", source, destination, hunk));
    ASSERT_TRUE(r.success) << source << " -> " << destination << ": " << r.error.value_or("");
    EXPECT_EQ(r.result["applied"][0]["op"], "update");
  }
  EXPECT_EQ(read_text(ws / "self.txt"), "A\nB\n");
  EXPECT_EQ(read_text(ws / "linked.txt"), "c\nD\n");
  EXPECT_TRUE(fs::exists(ws / "hard.txt"));
}

// A hunk with only added lines goes to the end of the file. The unfinished last line b is first
// closed with the file's own CRLF, and c and d get the same ending. The second half updates a file
// that the same patch adds, so the update must see the planned content, not the disk.
TEST_F(ApplyPatch, AppendOnlyHunksAndEmptyAdds) {
  write_text(ws / "crlf.txt", "a\r\nb");
  auto r =
      patch("*** Update File: crlf.txt\n@@\n+c\n+d\n*** Add File: empty.txt\n*** Update File: empty.txt\n@@\n+x\n");
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(read_text(ws / "crlf.txt"), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(read_text(ws / "empty.txt"), "x\n");
}

}  // namespace
}  // namespace torvanel::harness
