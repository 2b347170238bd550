// ripgrep as the oracle: on one fixture tree, the lines fs_grep finds equal those of `rg`, and
// the files fs_list_files and fs_search walk equal `rg --files` (with --hidden for
// showHidden), once the documented differences are applied:
// - the searches skip their own folder names, which ripgrep does not know;
// - fs_grep ends a file's search at a matching line that is not UTF-8 (ripgrep prints it);
// - fs_grep still searches the text before a NUL byte (ripgrep drops the whole block that
//   holds it), checked on its own below.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "modules/fs/search.hpp"
#include "search_fixture.hpp"
#include "support/run_program.hpp"

namespace torvanel::fs::testing {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kRipgrep = "/usr/bin/rg";

using Hit = std::tuple<std::string, std::uint64_t, std::string>;  // rel, line, text

// Splits at each slash, keeping empty parts: "a/b" gives "a" and "b", and "" gives one empty part,
// so the result is never empty.
std::vector<std::string> components(const std::string& rel) {
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    const auto slash = rel.find('/', start);
    // For the last part slash is npos, and npos - start is still larger than what remains, so
    // substr takes everything to the end.
    out.push_back(rel.substr(start, slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// Tests the folders of a path but not its last component: "build/skip.txt" is under a heavy
// folder, while the file "tools/build" is not. Case counts, so "Dist/shown.txt" stays too.
bool under_heavy_folder(const std::string& rel) {
  static const std::set<std::string> heavy = {"node_modules", "target", ".turbo", ".cache",
                                              ".git",         "dist",   ".next",  "build"};
  const auto parts = components(rel);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (heavy.contains(parts[i])) return true;
  return false;
}

// Unlike under_heavy_folder, this also tests the last component, because the file walk skips an
// entry by name whether it is a folder or a file.
bool has_skip_name(const std::string& rel) {
  for (const auto& part : components(rel))
    if (std::find(kSearchSkipNames.begin(), kSearchSkipNames.end(), part) != kSearchSkipNames.end()) return true;
  return false;
}

// Puts a byte order mark in front and widens each character with a zero byte: 'n' (6E) becomes 6E
// 00 in little-endian and 00 6E in big-endian. Only ASCII input gives valid text.
std::string utf16(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (big_endian) out += '\0';
    out += c;
    if (!big_endian) out += '\0';
  }
  return out;
}

// Builds the tree anew for each test and offers both sides of the comparison in the same shape:
// ours() and theirs() as sets of hits, rg_files() as a set of paths relative to the root. Sets
// make the order in which either side reports irrelevant.
class SearchOracleTest : public SearchCommandTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stdfs::exists(kRipgrep)) << "ripgrep is part of the test set-up (scripts/setup)";
    // By default ripgrep applies .gitignore only inside a git repository, so without this the
    // ignore rules below would not count for it.
    git_init(dir_.path());
    write(".gitignore", "*.log\nignored_dir/\n*.o\ngen/\n!.keep\n");
    write(".ignore", "secret.txt\nprivate/\n");
    write("src/main.c", "int main() {\n  // needle here\n  return 0; /* NEEDLE */\n}\nneedle\n");
    write("src/crlf.txt", "first needle\r\nsecond\r\nthird needle\r\n");
    write("src/utf16le.txt", utf16("le needle one\nnothing\nle needle two\n", false));
    write("src/utf16be.txt", utf16("be needle\n", true));
    write("src/bom8.txt", "\xEF\xBB\xBFneedle at the start\nneedle again\n");
    write("src/latin1.txt", "needle ok\nneedle caf\xE9\nneedle after\n");
    write("src/unicode.txt", "na\xC3\xAFve needle\xC3\xA9t\xC3\xA9\nNeedle \xE2\x84\xAA\n");
    // The length is given because the text holds a NUL: 14 + 10 + 1 + 13 = 38 bytes. Without it
    // the string would end after "needle too".
    write("nul/one.bin", std::string("needle before\nneedle too\0needle after\n", 38));
    // The tail "\nneedle in big\n" is 15 bytes, so this file is exactly 5,242,880 bytes, the limit
    // theirs() hands to ripgrep, and the next one is a single byte over.
    write("big/exact.txt", std::string(5'242'880 - 15, 'x') + "\nneedle in big\n");
    write("big/over.txt", std::string(5'242'881 - 15, 'x') + "\nneedle in big\n");
    // Each file holds its own path, so a wrong hit names the file it came from. The names mix
    // ignored, hidden and skipped entries with near misses in case or position.
    for (const char* f : {"build/skip.txt",
                          "node_modules/m.js",
                          "deep/node_modules/x.js",
                          "dist/y",
                          "deep/.git/z",
                          "tools/build",
                          "Dist/shown.txt",
                          "a.log",
                          "ignored_dir/x",
                          "secret.txt",
                          ".hidden.txt",
                          "private/p",
                          "gen/g",
                          "obj.o",
                          ".keep",
                          ".github/ci.yml",
                          "sub/dist",
                          "__pycache__/c",
                          ".venv/v",
                          "Target/ok"})
      write(f, "needle in " + std::string(f) + "\n");
    // A repository of its own below a .gitignore that excludes *.o: both sides must agree on
    // whether the outer rule reaches x.o.
    git_init(dir_.path() / "nested");
    write("nested/x.o", "needle nested\n");
    // Both links lead back into the tree; following them would report the files of src a second
    // time.
    stdfs::create_directory_symlink(dir_.path() / "src", dir_.path() / "srclink");
    stdfs::create_symlink(dir_.path() / "src/main.c", dir_.path() / "filelink");
  }

  std::set<Hit> ours(const std::string& pattern, bool case_insensitive) {
    std::uint64_t id = 0;
    auto answer = ok("fs_grep", {{"pattern", pattern},
                                 {"root", root()},
                                 {"caseInsensitive", case_insensitive},
                                 {"maxResults", 2000},
                                 {"onPartial", channel(id)}});
    std::set<Hit> out;
    for (const auto& hit : answer["hits"]) out.emplace(hit["rel"], hit["line"].get<std::uint64_t>(), hit["text"]);
    return out;
  }

  // ripgrep's lines, with the differences above applied (the NUL fixture left out).
  std::set<Hit> theirs(const std::string& pattern, bool case_insensitive) {
    std::vector<std::string> argv = {kRipgrep, "--no-config", "--json", "-n", "--max-filesize", "5242880"};
    if (case_insensitive) argv.push_back("-i");
    argv.insert(argv.end(), {"-e", pattern, root()});
    const auto run = torvanel::testing::run_program(argv);
    // ripgrep exits with 1 when nothing matches, which is no failure here; 2 means an error.
    EXPECT_LE(run.exit_code, 1) << run.err;
    std::set<Hit> out;
    std::set<std::string> stopped;  // files whose search ends at a non-UTF-8 line
    for (std::string_view line : split_lines(run.out)) {
      auto event = parse_json(line);
      if (!event || (*event)["type"] != "match") continue;
      const auto& data = (*event)["data"];
      // The root is passed as an absolute path, so each reported path starts with it; the extra 1
      // drops the slash.
      std::string rel = data["path"]["text"].get<std::string>().substr(root().size() + 1);
      if (under_heavy_folder(rel) || rel.starts_with("nul/") || stopped.contains(rel)) continue;
      // ripgrep puts a line that is not valid UTF-8 under "bytes" instead of "text". Matches of
      // one file come in line order, so marking the file here drops just this line and the later
      // ones, as fs_grep does.
      if (!data["lines"].contains("text")) {
        stopped.insert(rel);
        continue;
      }
      std::string text = data["lines"]["text"];
      // Only the newline goes. A carriage return stays part of the text, as in the hit "first
      // needle\r" expected below.
      if (text.ends_with('\n')) text.pop_back();
      out.emplace(rel, data["line_number"].get<std::uint64_t>(), text);
    }
    return out;
  }

  std::set<std::string> rg_files(bool hidden) {
    std::vector<std::string> argv = {kRipgrep, "--no-config", "--files"};
    if (hidden) argv.push_back("--hidden");
    argv.push_back(root());
    const auto run = torvanel::testing::run_program(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::set<std::string> out;
    for (std::string_view line : split_lines(run.out)) {
      std::string rel(line.substr(root().size() + 1));
      // ripgrep walks the folders our searches skip by name, so their files are taken out here.
      if (!has_skip_name(rel)) out.insert(rel);
    }
    return out;
  }
};

TEST_F(SearchOracleTest, GrepFindsWhatRipgrepFinds) {
  for (const auto& [pattern, ci] : std::vector<std::pair<std::string, bool>>{{"needle", false},
                                                                             {"needle", true},
                                                                             {"ne+dle\\s\\w+", false},
                                                                             {"^needle", false},
                                                                             {"needle$", false},
                                                                             {"[Nn]eedle \\S", false},
                                                                             {"e\\w*\\d?$", false}}) {
    auto got = ours(pattern, ci);
    // theirs() leaves out the NUL fixture, so it must go from this side too before comparing.
    std::erase_if(got, [](const Hit& h) { return std::get<0>(h).starts_with("nul/"); });
    EXPECT_EQ(got, theirs(pattern, ci)) << pattern << (ci ? " (case-insensitive)" : "");
    // Two empty sets would also be equal; this makes sure the pattern really tested something.
    EXPECT_FALSE(got.empty()) << pattern;
  }
  // Line by line what the documented differences mean, for the plain pattern.
  const auto hits = ours("needle", false);
  EXPECT_TRUE(hits.contains(Hit{"src/crlf.txt", 1, "first needle\r"}));
  EXPECT_TRUE(hits.contains(Hit{"src/latin1.txt", 1, "needle ok"}));
  EXPECT_FALSE(hits.contains(Hit{"src/latin1.txt", 3, "needle after"}));
  EXPECT_TRUE(hits.contains(Hit{"big/exact.txt", 2, "needle in big"}));
  EXPECT_TRUE(hits.contains(Hit{"tools/build", 1, "needle in tools/build"}));
  EXPECT_TRUE(hits.contains(Hit{"nul/one.bin", 1, "needle before"}));
  EXPECT_TRUE(hits.contains(Hit{"nul/one.bin", 2, "needle too"}));
  for (const auto& [rel, line, text] : hits) {
    EXPECT_NE(rel, "big/over.txt");
    // This text stands after the invalid line in latin1.txt and after the NUL in one.bin; neither
    // may be found.
    EXPECT_NE(text, "needle after") << rel;
  }
}

TEST_F(SearchOracleTest, WalksWhatRipgrepListsLessTheSkipNames) {
  for (bool hidden : {false, true}) {
    // The limit and depth lie well above what the fixture needs, so neither cuts the list short of
    // ripgrep's.
    auto listed = ok("fs_list_files", {{"root", root()}, {"limit", 10000}, {"maxDepth", 16}, {"showHidden", hidden}});
    std::set<std::string> files;
    for (const auto& f : listed["files"]) files.insert(f.get<std::string>());
    const auto expected = rg_files(hidden);
    EXPECT_EQ(files, expected) << (hidden ? "with hidden entries" : "");

    // The fuzzy search walks the same files (and also reports folders and links).
    auto searched = ok("fs_search", {{"root", root()}, {"query", "!"}, {"limit", 1000}, {"showHidden", hidden}});
    // Folders and the two links are left out below, because rg --files lists neither; what remains
    // must be the same set as before.
    std::set<std::string> search_files;
    for (const auto& hit : searched["hits"])
      if (!hit["is_dir"].get<bool>() && hit["rel"] != "srclink" && hit["rel"] != "filelink")
        search_files.insert(hit["rel"]);
    EXPECT_EQ(search_files, expected);
  }
}

}  // namespace
}  // namespace torvanel::fs::testing
