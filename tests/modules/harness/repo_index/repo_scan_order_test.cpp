// The scan's file cap on a tree of 3,000 files: whatever order the walker threads meet the files
// in, the scan keeps exactly the 1,200 that a depth-first walk meets first, as the sequential
// walk lists them (folders skipped by name or by an ignore file, sensitive files, links and other
// languages passed over on the way; files too large or not UTF-8 counted but not kept).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "modules/harness/repo_index/repo_scan.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/walk/walker.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 10> kSuffixes = {".ts", ".tsx", ".js",   ".rs",  ".py",
                                                   ".go", ".md",  ".d.ts", ".txt", ".mjs"};

// 3,000 files over three levels of folders, with every kind of entry the walk passes over.
void make_tree(const testing::TempDir& dir) {
  int made = 0;
  auto file = [&](const std::string& rel, const std::string& body) {
    dir.write(rel, body);
    ++made;
  };
  for (int a = 0; made < 2891; ++a) {
    for (int b = 0; b < 6 && made < 2891; ++b) {
      const std::string folder = fmt::format("p{}/q{}{}", a, b, b == 3 ? "/deep/er" : "");
      for (int f = 0; f < 25 && made < 2891; ++f) {
        const int i = made;
        const std::string suffix = kSuffixes[static_cast<std::size_t>(i * 7 + f) % kSuffixes.size()];
        const std::string body = suffix == std::string(".py")   ? fmt::format("def f{}():\n    pass\n", i)
                                 : suffix == std::string(".rs") ? fmt::format("pub fn f{}() {{}}\n", i)
                                 : suffix == std::string(".go")
                                     ? fmt::format("func F{}() {{}}\n", i)
                                     : fmt::format("import x from '../q{}/n{}';\nexport const c{} = 1;\n", b, f, i);
        file(fmt::format("{}/n{}{}", folder, f, suffix), body);
      }
    }
  }
  // What the walk never enters, what the policy refuses, what is collected but not kept.
  for (int i = 0; i < 20; ++i) {
    file(fmt::format("p1/node_modules/m{}.ts", i), "export const m = 1;\n");
    file(fmt::format("p2/q1/build/b{}.go", i), "func B() {}\n");
    file(fmt::format("p3/.git/g{}.py", i), "def g(): pass\n");
    file(fmt::format("p4/skipped/s{}.rs", i), "fn s() {}\n");
    file(fmt::format("p5/.hidden/h{}.py", i), "def h(): pass\n");
  }
  file("p4/.ignore", "skipped/\n");
  for (int i = 0; i < 6; ++i) file(fmt::format("p0/q{}/.env.{}.ts", i, i), "export const KEY = 1;\n");
  file("p0/q2/big.ts", std::string(204'801, ' '));
  file("p0/q4/latin.py", "def ok(): pass\n\xff\n");
  fs::create_directory_symlink(dir.path() / "p0", dir.path() / "p0/q0/loop");
  while (made < 3000) file(fmt::format("p6/tail/t{}.ts", made), "export const t = 1;\n");
}

bool has_scanned_language(std::string_view name) {
  if (name.ends_with(".d.ts")) return false;
  for (const char* s : {".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs", ".rs", ".py", ".go"})
    if (name.ends_with(s)) return true;
  return false;
}

// The cap's rule on the sequential walk: the first 1,200 files of the four languages in the
// order it visits them.
std::vector<std::string> first_in_depth_first_order(const fs::path& root) {
  std::vector<std::string> first;
  walk::WalkOptions options;
  options.skip_hidden = false;
  options.filter = repo_index_dir_filter;
  walk::walk(root.string(), options, [&](const walk::Entry& entry) {
    if (entry.type != walk::EntryType::File || entry.depth == 0 || !has_scanned_language(entry.name) ||
        check_path_readable(entry.path))
      return walk::Visit::Continue;
    first.emplace_back(entry.relative());
    return first.size() < kRepoScanFileLimit ? walk::Visit::Continue : walk::Visit::Quit;
  });
  return first;
}

TEST(RepoScanOrder, TheCapKeepsTheFilesADepthFirstWalkMeetsFirst) {
  testing::TempDir dir;
  make_tree(dir);
  const std::vector<std::string> first = first_in_depth_first_order(dir.path());
  ASSERT_EQ(first.size(), kRepoScanFileLimit);
  std::set<std::string> expected(first.begin(), first.end());
  // Collected and counted against the cap, but not kept.
  expected.erase("p0/q2/big.ts");
  expected.erase("p0/q4/latin.py");

  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto scan = scan_repo_index_files(dir.path().string(), 1);
    ASSERT_TRUE(scan) << scan.error();
    std::set<std::string> kept;
    for (const auto& [path, file] : scan->files) kept.insert(path);
    EXPECT_EQ(kept, expected);
    EXPECT_TRUE(scan->truncated);
    EXPECT_EQ(scan->scanned_files, expected.size());
    // Imports resolve against the kept files only.
    for (const auto& [target, importers] : scan->importers) EXPECT_TRUE(expected.contains(target)) << target;
  }
}

}  // namespace
}  // namespace torvanel::harness
