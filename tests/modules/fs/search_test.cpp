// The fuzzy file search and the file listing through their commands: the query language,
// ranking ties, limits, the skip names, hidden entries, links, depth and the sort order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modules/fs/search.hpp"
#include "modules/fs/search_paths.hpp"
#include "modules/walk/walker.hpp"
#include "search_fixture.hpp"

namespace torvanel::fs::testing {
namespace {

namespace stdfs = std::filesystem;

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// The listing answers bare strings under "files", while a search answers an object for each hit
// under "hits".
std::vector<std::string> files_of(const ordered_json& answer) {
  std::vector<std::string> out;
  for (const auto& f : answer["files"]) out.push_back(f.get<std::string>());
  return out;
}

class FileSearchTest : public SearchCommandTest {
 protected:
  // "root" and "query" are set last and replace whatever `extra` holds under those keys, so a test
  // that needs another root calls `ok` or `call` itself.
  ordered_json search(const std::string& query, json extra = json::object()) {
    extra["root"] = root();
    extra["query"] = query;
    return ok("fs_search", extra);
  }
  ordered_json list(json extra = json::object()) {
    extra["root"] = root();
    return ok("fs_list_files", extra);
  }
  // The order the walker yields `names` in, as relative paths.
  std::vector<std::string> walk_order(const std::vector<std::string>& names) {
    // The order in which a folder's entries come back is up to the file system, so tests take the
    // expected order from a real walk with default options instead of spelling it out.
    std::vector<std::string> out;
    walk::walk(root(), {}, [&](const walk::Entry& e) {
      if (std::find(names.begin(), names.end(), e.relative()) != names.end()) out.emplace_back(e.relative());
      return walk::Visit::Continue;
    });
    return out;
  }
  void many_files(int count, const std::string& folder = "many") {
    // The names run from f0 to f(count-1): 1100 files end at f1099.
    for (int i = 0; i < count; ++i) write(folder + "/f" + std::to_string(i));
  }
};

TEST_F(FileSearchTest, QueryLanguage) {
  for (const char* f :
       {"src/app.ts", "src/app.test.ts", "src/Button.tsx", "SRC2/Button.md", "lib/util.rs", "lib/button.rs",
        "README.md", "docs/guide.TS", "tests/xy.ts", "a.ts", "foo bar.txt", "foo/bar.txt"})
    write(f);
  struct Case {
    std::string query;
    std::vector<std::string> ordered;  // exact order, when the ranking decides it
    std::set<std::string> unordered;   // otherwise the set
  };
  // In the first row five files have the extension ts in either case; "!test" drops
  // src/app.test.ts and tests/xy.ts, the latter for its folder's name. The other three follow by
  // path length: 4, 10 and 13 characters. The prefix "ext:" counts in lower case only, so "EXT:ts"
  // is an ordinary term that matches nothing here. A backslash before the blank keeps "foo bar"
  // one term, which is why foo/bar.txt drops out of that row.
  const std::vector<Case> cases = {
      {"ext:ts !test", {"a.ts", "src/app.ts", "docs/guide.TS"}, {}},
      {"ext:.TS,tsx", {"a.ts", "src/app.ts", "tests/xy.ts", "docs/guide.TS", "src/Button.tsx", "src/app.test.ts"}, {}},
      {"EXT:ts", {}, {}},
      {"  ext:ts \t !TEST  ", {"a.ts", "src/app.ts", "docs/guide.TS"}, {}},
      {"src Button", {}, {"src/Button.tsx", "SRC2/Button.md"}},
      {"^src", {}, {"src", "src/app.ts", "src/app.test.ts", "src/Button.tsx", "SRC2", "SRC2/Button.md"}},
      {"'util", {"lib/util.rs"}, {}},
      {".rs$", {}, {"lib/util.rs", "lib/button.rs"}},
      {"^README.md$", {"README.md"}, {}},
      {"foo\\ bar", {"foo bar.txt"}, {}},
      {"foo bar", {}, {"foo bar.txt", "foo/bar.txt"}},
      {"ext:md \\!x", {}, {}},
  };
  for (const auto& c : cases) {
    const auto got = rels(search(c.query));
    // A row with both lists empty takes the exact branch, so "no hits" is really compared with an
    // empty list.
    if (!c.ordered.empty() || c.unordered.empty()) EXPECT_EQ(got, c.ordered) << c.query;
    else EXPECT_EQ(as_set(got), c.unordered) << c.query;
  }

  // No filter and no term ("ext:" alone), or a lone "!": every entry, shortest first.
  const auto everything = rels(search("ext:"));
  // The 12 files plus the 6 folders that hold them: src, SRC2, lib, docs, tests and foo.
  EXPECT_EQ(everything.size(), 18u);
  // Only lengths are compared, so paths of equal length may stand in either order.
  EXPECT_TRUE(std::is_sorted(everything.begin(), everything.end(),
                             [](const std::string& a, const std::string& b) { return a.size() < b.size(); }));
  EXPECT_EQ(rels(search("!")), everything);
}

TEST_F(FileSearchTest, QueryTokensParse) {
  // Extensions lose all their leading dots, are lower-cased, and empty parts between commas
  // vanish: ".TS,,..tsx" gives ts and tsx. A bare "ext:" adds nothing. A lone "!" excludes nothing
  // and is kept as a term, and "EXT:x" stays a term in its own case.
  const SearchQuery q = parse_search_query("ext:.TS,,..tsx !Foo ! EXT:x ext: !");
  EXPECT_EQ(q.exts, (std::vector<std::string>{"ts", "tsx"}));
  EXPECT_EQ(q.excludes, (std::vector<std::string>{"foo"}));
  EXPECT_EQ(q.terms, (std::vector<std::string>{"!", "EXT:x", "!"}));
}

TEST_F(FileSearchTest, EqualScoresGoShorterFirstThenInWalkOrder) {
  for (const char* f : {"x", "a/x", "b/x", "cc/x"}) write(f);
  // a/x and b/x both have three characters, so only the walk can part them; x is shorter and cc/x
  // longer, which fixes the two ends.
  const auto walked = walk_order({"a/x", "b/x"});
  // The expectation below indexes `walked`, so a short result has to end the test here.
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(rels(search("x")), (std::vector<std::string>{"x", walked[0], walked[1], "cc/x"}));
}

TEST_F(FileSearchTest, AnswerShapeAndBounds) {
  many_files(1100);
  // The folder itself matches as well as its 1100 files, so there are more matches than even the
  // highest limit lets through.
  const auto answer = search("many");
  EXPECT_EQ(answer["hits"].size(), 200u);
  EXPECT_EQ(answer["truncated"], false);  // cut to the limit, not by the walk cap
  // A null limit means the default of 200, 5000 is lowered to 1000, and 0 is taken literally and
  // gives no hits.
  EXPECT_EQ(search("many", {{"limit", nullptr}})["hits"].size(), 200u);
  EXPECT_EQ(search("many", {{"limit", 5000}})["hits"].size(), 1000u);
  EXPECT_EQ(search("many", {{"limit", 0}})["hits"].size(), 0u);
  // Comparing the dumped text also pins the order of the keys, which a comparison of values could
  // miss. The root is pasted in unescaped, so it must hold no character that JSON escapes.
  EXPECT_EQ(search("f1099", {{"limit", 1}}).dump(),
            R"({"hits":[{"path":")" + root() +
                R"(/many/f1099","rel":"many/f1099","name":"f1099","is_dir":false}],"truncated":false})");

  // A query of nothing but blanks gets an empty answer even though the folder does not exist; the
  // same folder with the query "x" is an error.
  EXPECT_EQ(ok("fs_search", {{"root", "/no/such/folder"}, {"query", " \t "}}).dump(),
            R"({"hits":[],"truncated":false})");
  auto missing = call("fs_search", {{"root", "/no/such/folder"}, {"query", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not a directory: /no/such/folder");
  // A root that is a file gets the same message as one that does not exist.
  auto not_dir = call("fs_search", {{"root", root() + "/many/f1"}, {"query", "x"}});
  EXPECT_EQ(not_dir.error(), "not a directory: " + root() + "/many/f1");
  EXPECT_EQ(call("fs_search", {{"root", root()}}).error(), "command fs_search missing required key query");
  // `rfind(prefix, 0)` can match only at position 0, so this tests how the message starts and
  // leaves its remainder open.
  EXPECT_EQ(
      call("fs_search", {{"root", root()}, {"query", "x"}, {"limit", -1}}).error().rfind("invalid args `limit`", 0),
      0u);
}

TEST_F(FileSearchTest, WslHitsJoinTheRootAsPassed) {
  // Exactly one slash joins the two parts, whether or not the root already ends in one.
  EXPECT_EQ(join_display_root("/home/me/proj", "src/a.ts"), "/home/me/proj/src/a.ts");
  EXPECT_EQ(join_display_root("/home/me/proj/", "src/a.ts"), "/home/me/proj/src/a.ts");
  // With the flag on, the part of the path below the second argument is moved under the third. The
  // root itself comes back without a trailing slash, a path outside the root stays as it is, and
  // with the flag off nothing is rewritten.
  EXPECT_EQ(display_search_path("/h/x/src/a.ts", "/h/x", "/home/me/proj/", true), "/home/me/proj/src/a.ts");
  EXPECT_EQ(display_search_path("/h/x", "/h/x/", "/home/me/proj", true), "/home/me/proj");
  EXPECT_EQ(display_search_path("/other/a", "/h/x", "/home/me/proj", true), "/other/a");
  EXPECT_EQ(display_search_path("/h/x/a", "/h/x", "/home/me/proj", false), "/h/x/a");
  auto wsl =
      call("fs_search", {{"root", "/home/me"}, {"query", "x"}, {"workspace", {{"kind", "wsl"}, {"distro", "U"}}}});
  EXPECT_EQ(wsl.error(), "WSL workspaces are not available on Linux");
}

TEST_F(FileSearchTest, SkipNamesHiddenEntriesAndLinks) {
  // "dist" and "src/build" are plain files here, so the skip names are shown to apply to files as
  // well as folders. "Dist" and "Build" differ only in case and must stay visible.
  for (const char* f : {"node_modules/pkg/x.js", "dist", "Dist/in.txt", "Build/ok.txt", ".github/ci.yml", ".git/config",
                        "target/t.o", "__pycache__/c.pyc", ".venv/v", "src/build", "real/inner.txt"})
    write(f);
  stdfs::create_directory_symlink(dir_.path() / "real", dir_.path() / "link");
  std::map<std::string, bool> is_dir;
  const auto all = search("!", {{"limit", 1000}});
  for (const auto& hit : all["hits"]) is_dir[hit["rel"]] = hit["is_dir"];
  // The link to a folder is reported as no folder and is not entered: there is no link/inner.txt.
  EXPECT_EQ(is_dir, (std::map<std::string, bool>{{"Dist", true},
                                                 {"Dist/in.txt", false},
                                                 {"Build", true},
                                                 {"Build/ok.txt", false},
                                                 {"src", true},
                                                 {"real", true},
                                                 {"real/inner.txt", false},
                                                 {"link", false}}));
  std::set<std::string> hidden_shown;
  // Showing hidden entries brings back .github but does not lift the skip names, so .git and .venv
  // stay out.
  for (const auto& r : rels(search("!", {{"showHidden", true}}))) hidden_shown.insert(r);
  EXPECT_TRUE(hidden_shown.contains(".github/ci.yml"));
  EXPECT_FALSE(hidden_shown.contains(".git"));
  EXPECT_FALSE(hidden_shown.contains(".venv"));

  // A root whose own name is on the list is searched.
  write("build/inside.txt");
  EXPECT_EQ(rels(ok("fs_search", {{"root", root() + "/build"}, {"query", "inside"}})),
            std::vector<std::string>{"inside.txt"});
}

TEST_F(FileSearchTest, ListingSortsWithoutCaseAndKeepsOnlyFiles) {
  for (const char* f :
       {"B.txt", "a.txt", "c.txt", "a_b.txt", "a-b.txt", "dir/x", ".env", ".git/HEAD", "dist", "node_modules/m.js"})
    write(f);
  stdfs::create_symlink(dir_.path() / "a.txt", dir_.path() / "file-link");
  // Folders appear only through the files in them, and the link to a file is left out. In
  // character order "-" comes before "." and "." before "_", hence a-b.txt, a.txt, a_b.txt; B.txt
  // sorts as if it were b.txt.
  EXPECT_EQ(files_of(list()), (std::vector<std::string>{"a-b.txt", "a.txt", "a_b.txt", "B.txt", "c.txt", "dir/x"}));
  EXPECT_EQ(list()["truncated"], false);
  auto hidden = files_of(list({{"showHidden", true}}));
  EXPECT_EQ(hidden.front(), ".env");
  EXPECT_EQ(std::count(hidden.begin(), hidden.end(), ".git/HEAD"), 0);
  EXPECT_EQ(list().dump().rfind(R"({"files":[)", 0), 0u);
}

TEST_F(FileSearchTest, ListingKeepsWalkOrderForNamesEqualWithoutCase) {
  write("README.md");
  write("readme.md");
  // The two names are equal once case is ignored, so the sort has to leave them in the order the
  // walk delivered.
  EXPECT_EQ(files_of(list()), walk_order({"README.md", "readme.md"}));
}

TEST_F(FileSearchTest, ListingLimits) {
  many_files(10'050);
  // The limit is held to 10,000, and the 50 files beyond that make the cut visible. Depth 2 is
  // enough to reach many/fN.
  auto answer = list({{"limit", 50'000}, {"maxDepth", 2}});
  EXPECT_EQ(answer["files"].size(), 10'000u);
  EXPECT_EQ(answer["truncated"], true);
  EXPECT_EQ(list({{"limit", nullptr}})["files"].size(), 2000u);
  // Here 0 is raised to 1, unlike in the search, where it gives nothing.
  EXPECT_EQ(list({{"limit", 0}})["files"].size(), 1u);

  // Exactly `limit` files: all of them, and truncated all the same.
  stdfs::remove_all(dir_.path() / "many");
  many_files(5);
  answer = list({{"limit", 5}});
  EXPECT_EQ(answer["files"].size(), 5u);
  EXPECT_EQ(answer["truncated"], true);
  EXPECT_EQ(list({{"limit", 6}})["truncated"], false);
}

TEST_F(FileSearchTest, ListingDepth) {
  std::string path;
  for (int level = 1; level <= 18; ++level) {
    // The file is written before `path` grows, so f1 lies in the root and f18 below 17 folders.
    write(path + "f" + std::to_string(level));
    path += "d" + std::to_string(level) + "/";
  }
  auto deepest = [&](json max_depth) {
    std::size_t most = 0;
    // Depth is the number of slashes plus one: f1 has depth 1 and d1/d2/f3 has depth 3.
    for (const auto& f : files_of(list({{"maxDepth", max_depth}})))
      most = std::max<std::size_t>(most, std::count(f.begin(), f.end(), '/') + 1);
    return most;
  };
  EXPECT_EQ(deepest(1), 1u);
  EXPECT_EQ(deepest(0), 1u);
  EXPECT_EQ(deepest(3), 3u);
  // Null means a depth of 8, 0 counts as 1, and 100 is lowered to 16. The tree has 18 levels so
  // that this upper bound shows.
  EXPECT_EQ(deepest(nullptr), 8u);
  EXPECT_EQ(deepest(100), 16u);
}

}  // namespace
}  // namespace torvanel::fs::testing
