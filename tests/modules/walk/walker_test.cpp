// The walker on real trees: depth-first order, the hidden rule, ignore files (git's only in a
// repository), links, depth limits, the visitor's answers, and the parallel walk visiting
// exactly what the sequential one does.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modules/walk/walker.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::walk {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::TempHome;

// Leaves out the root, which the walk reports at depth 0 with an empty relative path, and copies
// the other paths for use after the walk.
std::vector<std::string> walk_rel(const std::string& root, const WalkOptions& options) {
  std::vector<std::string> out;
  walk(root, options, [&](const Entry& e) {
    if (e.depth > 0) out.emplace_back(e.relative());
    return Visit::Continue;
  });
  return out;
}

// Drops the order, which the tests do not fix among siblings, but also hides an entry visited
// twice; the parallel test uses a multiset for that reason.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

void git_init(const stdfs::path& dir) {
  const auto run = testing::run_program({"/usr/bin/git", "init", "-q", dir.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

class WalkerTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path().string(); }
  void file(const std::string& rel, const std::string& content = "x") { dir_.write(rel, content); }
  TempHome home_;  // no global git excludes from the real home
  TempDir dir_;
};

TEST_F(WalkerTest, VisitsDepthFirstWithEachFolderBeforeItsContent) {
  for (const char* f : {"a/1", "a/b/2", "a/b/c/3", "a/d/4", "e/5", "6"}) file(f);
  std::vector<std::pair<std::string, std::size_t>> seen;
  walk(root(), {}, [&](const Entry& e) {
    seen.emplace_back(std::string(e.relative()), e.depth);
    return Visit::Continue;
  });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (std::pair<std::string, std::size_t>{"", 0}));
  // Depth first: an entry's folder is the nearest earlier entry one level up.
  std::vector<std::string> open;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const auto& [rel, depth] = seen[i];
    // open holds the chain of folders above the current entry. For "a/b/c/3" at depth 4 it is cut
    // to "a", "a/b", "a/b/c", whose last item must be the parent. If the walk had skipped a level,
    // resize would add an empty string and the comparison would fail.
    open.resize(depth - 1);
    const std::string parent = rel.substr(0, rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/'));
    EXPECT_EQ(parent, open.empty() ? "" : open.back()) << rel;
    open.push_back(rel);
  }
  // The root, five folders and six files.
  EXPECT_EQ(seen.size(), 12u);
}

TEST_F(WalkerTest, HiddenIgnoredAndLinkedEntries) {
  git_init(dir_.path());
  // "/out/" is anchored to this folder, so "sub/out" stays visible. "!.keep" brings the file back
  // from ".*" and also past the hidden rule.
  file(".gitignore", "*.log\n/out/\n.*\n!.keep\n");
  file(".ignore", "secret.txt\n");
  for (const char* f : {"a.txt", "a.log", "out/x", "sub/out/y", "sub/secret.txt", ".hidden/z", ".keep", ".env",
                        "nested/.git/HEAD", "nested/a.log", "deep/1/2/3.txt"})
    file(f);
  // This rule reaches downwards only: the "a.txt" at the root is still listed. "nested/a.log" is
  // listed too, because the inner .git shields it from the outer "*.log".
  file("nested/.gitignore", "a.txt\n");
  stdfs::create_directory_symlink(dir_.path() / "deep", dir_.path() / "link");

  // "link" itself is expected, but nothing below it.
  WalkOptions standard;
  EXPECT_EQ(as_set(walk_rel(root(), standard)),
            (std::set<std::string>{"a.txt", "sub", "sub/out", "sub/out/y", ".keep", "nested", "nested/a.log", "deep",
                                   "deep/1", "deep/1/2", "deep/1/2/3.txt", "link"}));

  // ".*" still ignores the dot entries, except inside the nested repository, which starts
  // afresh with its own rules.
  WalkOptions with_hidden;
  with_hidden.skip_hidden = false;
  auto visible = as_set(walk_rel(root(), standard));
  visible.insert({"nested/.git", "nested/.git/HEAD", "nested/.gitignore"});
  EXPECT_EQ(as_set(walk_rel(root(), with_hidden)), visible);

  WalkOptions raw;
  raw.skip_hidden = false;
  raw.use_ignore_files = false;
  // Depth 1 is the root's direct children, so with both rules off every top-level name appears and
  // nothing deeper.
  raw.max_depth = 1;
  EXPECT_EQ(as_set(walk_rel(root(), raw)),
            (std::set<std::string>{".git", ".gitignore", ".ignore", "a.txt", "a.log", "out", "sub", ".hidden", ".keep",
                                   ".env", "nested", "deep", "link"}));
}

TEST_F(WalkerTest, GitRulesNeedARepositoryButDotIgnoreDoesNot) {
  // Before git_init the rule for "*.o" has no effect, while "*.tmp" from .ignore already works.
  // Afterwards both apply, although the repository begins one folder above the walk's root.
  file("p/.gitignore", "*.o\n");
  file("p/.ignore", "*.tmp\n");
  for (const char* f : {"p/a.o", "p/b.tmp", "p/c.c"}) file(f);
  // The ignore files of the folders above the root count too.
  EXPECT_EQ(as_set(walk_rel(root() + "/p", {})), (std::set<std::string>{"a.o", "c.c"}));
  git_init(dir_.path());
  EXPECT_EQ(as_set(walk_rel(root() + "/p", {})), (std::set<std::string>{"c.c"}));
  // A trailing slash on the root must not change the relative paths.
  EXPECT_EQ(as_set(walk_rel(root() + "/p/", {})), (std::set<std::string>{"c.c"}));
}

TEST_F(WalkerTest, LinksAreReportedNotFollowed) {
  file("real/inner.txt");
  file("f.txt");
  stdfs::create_directory_symlink(dir_.path() / "real", dir_.path() / "dirlink");
  stdfs::create_symlink(dir_.path() / "f.txt", dir_.path() / "filelink");
  std::map<std::string, EntryType> types;
  walk(root(), {}, [&](const Entry& e) {
    types[std::string(e.relative())] = e.type;
    return Visit::Continue;
  });
  EXPECT_EQ(types["dirlink"], EntryType::Symlink);
  EXPECT_EQ(types["filelink"], EntryType::Symlink);
  EXPECT_EQ(types["real"], EntryType::Dir);
  EXPECT_EQ(types["f.txt"], EntryType::File);
  EXPECT_EQ(types[""], EntryType::Dir);
  // Uses contains because operator[] would insert the missing key instead of reporting it absent.
  EXPECT_FALSE(types.contains("dirlink/inner.txt"));
}

TEST_F(WalkerTest, FiltersSkipsQuitsAndDepthLimits) {
  for (const char* f : {"keep/a", "keep/deeper/b", "drop/c", "skip/d", "z"}) file(f);
  WalkOptions filtered;
  // A filtered entry never reaches the visitor, and its content is not walked either.
  filtered.filter = [](const Entry& e) { return e.name != "drop"; };
  std::vector<std::string> seen;
  walk(root(), filtered, [&](const Entry& e) {
    seen.emplace_back(e.relative());
    // Skip differs from the filter: "skip" has already been seen and is expected in the list, and
    // just its content is left out.
    return e.name == "skip" ? Visit::Skip : Visit::Continue;
  });
  EXPECT_EQ(as_set(seen), (std::set<std::string>{"", "keep", "keep/a", "keep/deeper", "keep/deeper/b", "skip", "z"}));

  WalkOptions shallow;
  // "keep/deeper" is at depth 2 and still reported; "keep/deeper/b" would be at depth 3.
  shallow.max_depth = 2;
  EXPECT_FALSE(as_set(walk_rel(root(), shallow)).contains("keep/deeper/b"));
  EXPECT_TRUE(as_set(walk_rel(root(), shallow)).contains("keep/deeper"));

  int visits = 0;
  // Quit makes walk return false, and no entry is visited after the third.
  EXPECT_FALSE(walk(root(), {}, [&](const Entry&) { return ++visits == 3 ? Visit::Quit : Visit::Continue; }));
  EXPECT_EQ(visits, 3);
}

TEST_F(WalkerTest, ParallelVisitsWhatTheSequentialWalkDoesOnce) {
  git_init(dir_.path());
  file(".gitignore", "*.skip\n");
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 12; ++f)
      file("d" + std::to_string(d) + "/s" + std::to_string(d % 3) + "/f" + std::to_string(f) + (f == 5 ? ".skip" : ""));
  file(".hidden/x");

  std::mutex mutex;
  // A multiset keeps repeats, so an entry handed to two workers would make the comparison fail.
  std::multiset<std::string> seen;
  std::atomic<int> visitors{0};
  WalkOptions options;
  options.threads = 4;
  // The factory runs once for each of the four workers. Their visitors share seen and run at the
  // same time, hence the lock around the insertion.
  walk_parallel(root(), options, [&]() -> Visitor {
    visitors.fetch_add(1);
    return [&](const Entry& e) {
      std::lock_guard lock(mutex);
      seen.emplace(e.relative());
      return Visit::Continue;
    };
  });
  EXPECT_EQ(visitors.load(), 4);
  std::vector<std::string> sequential = walk_rel(root(), {});
  // walk_rel leaves out the root but the parallel walk reports it, so it is added back before
  // comparing.
  sequential.emplace_back("");
  EXPECT_EQ(seen, std::multiset<std::string>(sequential.begin(), sequential.end()));
}

TEST_F(WalkerTest, ParallelQuitStopsEveryWorker) {
  for (int d = 0; d < 30; ++d)
    for (int f = 0; f < 30; ++f) file("d" + std::to_string(d) + "/f" + std::to_string(f));
  std::atomic<bool> quit{false};
  std::atomic<int> after_quit{0}, visits{0};
  WalkOptions options;
  options.threads = 4;
  walk_parallel(root(), options, [&]() -> Visitor {
    return [&](const Entry&) {
      if (quit.load()) after_quit.fetch_add(1);
      // fetch_add returns the value before the addition, so exactly one visit, the 101st, gets 100
      // and quits, however the threads interleave.
      if (visits.fetch_add(1) == 100) {
        quit.store(true);
        return Visit::Quit;
      }
      return Visit::Continue;
    };
  });
  // Only a worker already between its check and its visit may still see one entry.
  EXPECT_LE(after_quit.load(), 3);
  // The tree has 931 entries with its root and folders, so staying below 150 shows that the other
  // workers stopped early instead of finishing their share.
  EXPECT_LT(visits.load(), 150);
}

}  // namespace
}  // namespace torvanel::walk
