// Every case's rules and paths are laid out in one real repository, and the engine's verdict
// for each path must equal `git check-ignore`'s.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "modules/ignore/git_witness.hpp"
#include "modules/ignore/ignore.hpp"
#include "support/temp_home.hpp"

namespace torvanel::ignore {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempHome;

struct Case {
  std::string name;
  // Keys are relative to the case's folder, so a case can place rules at several depths. In
  // nested_files, `!keep.o` in sub/.gitignore takes back what `*.o` above it ignores.
  std::map<std::string, std::string> ignore_files;  // relative path -> content
  // "x" a file, "x/" a folder, "x -> target" a symbolic link. Parent folders are made (and
  // checked) too.
  std::vector<std::string> paths;
};

// Built once on first use and then shared, so the loops that lay out the trees and later collect
// them see the same cases. Most cases pair paths a rule must match with near misses: `[a-c-e]1`
// takes b1, e1 and -1 but not d1, because the second dash stands for itself.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"name_suffix", {{".gitignore", "*.o\n"}}, {"a.o", "b.c", "d/e.o", "d/e.oo", ".o", "x.o/", "x.o/inner.c"}},
      {"name_literal", {{".gitignore", "foo\n"}}, {"foo", "bar/foo/", "bar/foo/x", "foobar", "afoo"}},
      {"dir_only", {{".gitignore", "foo/\n"}}, {"foo", "bar/foo/", "bar/foo/x", "baz/foo -> ../bar/foo"}},
      {"anchored", {{".gitignore", "/top\n"}}, {"top", "sub/top", "topx"}},
      {"inner_slash", {{".gitignore", "doc/frotz\n"}}, {"doc/frotz", "a/doc/frotz", "doc/frotz2"}},
      {"leading_double_star", {{".gitignore", "**/y\n"}}, {"y", "a/y", "a/b/y", "a/yy"}},
      {"middle_double_star", {{".gitignore", "a/**/b\n"}}, {"a/b", "a/x/b", "a/x/y/b", "ab", "a/bb", "c/a/b"}},
      {"trailing_double_star", {{".gitignore", "a/**\n"}}, {"a/", "a/x", "a/y/z", "ab"}},
      {"double_star_after_literal",
       {{".gitignore", "foo**/bar\n"}},
       {"foo/bar", "fooX/bar", "fooX/Y/bar", "foo/x/bar"}},
      {"double_star_in_name", {{".gitignore", "a**b\n"}}, {"ab", "axxb", "a/b", "d/axb"}},
      {"double_star_mid_name_path", {{".gitignore", "x/a**b\n"}}, {"x/ab", "x/acb", "x/a/b", "x/a/c/b"}},
      {"triple_star", {{".gitignore", "***/z\n"}}, {"z", "a/z", "a/b/z"}},
      {"star_slash", {{".gitignore", "*/x\n"}}, {"d/x", "d/e/x", "x"}},
      {"stars_in_path", {{".gitignore", "d*/e*.c\n"}}, {"d/e.c", "dd/ex.c", "d/f/e.c", "x/d/e.c"}},
      {"anchored_glob", {{".gitignore", "/*.c\n"}}, {"a.c", "d/b.c"}},
      {"path_any_ext", {{".gitignore", "sub/*.*\n"}}, {"sub/a.b", "sub/c", "sub/d/e.f"}},
      {"negation", {{".gitignore", "*.log\n!keep.log\n"}}, {"a.log", "keep.log", "s/keep.log", "s/b.log"}},
      {"negation_first", {{".gitignore", "!keep.log\n*.log\n"}}, {"keep.log", "b.log"}},
      {"excluded_parent_wins", {{".gitignore", "build/\n!build/keep\n"}}, {"build/keep", "build/x", "build/sub/keep"}},
      {"reinclude_in_contents", {{".gitignore", "/build/*\n!/build/keep\n"}}, {"build/keep", "build/x", "build/"}},
      {"negated_dir_only", {{".gitignore", "d*\n!dk/\n"}}, {"da", "dk/", "dk/x", "dk/dz", "dq"}},
      {"dir_only_glob", {{".gitignore", "*.d/\n"}}, {"x.d/", "y.d"}},
      {"classes",
       {{".gitignore", "[abc].txt\n[!x]y\n[a-c]z\n[^q]w\n"}},
       {"a.txt", "d.txt", "xy", "ay", "bz", "dz", "qw", "rw"}},
      {"class_edges",
       {{".gitignore", "[]]q\n[[:digit:]]n\n[[:foo:]]w\nx[\n[a-]m\n[!]]k\n"}},
       {"]q", "1n", "an", "fw", "x[", ":w", "am", "-m", "bm", "]k", "ak"}},
      {"escapes",
       {{".gitignore", "\\#hash\n\\!bang\na\\*b\n#comment\n"}},
       {"#hash", "!bang", "a*b", "axb", "#comment"}},
      {"trailing_spaces", {{".gitignore", "trail\\ \nsp   \n"}}, {"trail ", "trail", "sp", "sp   "}},
      {"trailing_backslash", {{".gitignore", "bad\\\n"}}, {"bad\\", "bad"}},
      {"question", {{".gitignore", "?.md\n"}}, {"a.md", "ab.md", "d/c.md"}},
      {"everything", {{".gitignore", "**\n"}}, {"a", "d/", "d/e"}},
      {"crlf", {{".gitignore", "crlf\r\nother\r\n"}}, {"crlf", "other", "third"}},
      {"no_final_newline", {{".gitignore", "one\ntwo"}}, {"one", "two"}},
      {"bytes_not_letters",
       {{".gitignore", "\xC3\xA9*\n*\xC3\x9F\n?x\n"}},
       {"\xC3\xA9lan", "eclair",
        "stra\xC3\x9F"
        "e",
        "stra\xC3\x9F", "\xC3\xA9x", "ax"}},
      {"nested_files",
       {{".gitignore", "*.o\n"}, {"sub/.gitignore", "!keep.o\n/local\n"}},
       {"a.o", "sub/keep.o", "sub/b.o", "sub/local", "local", "sub/deeper/local", "sub/deeper/keep.o"}},
      {"nested_dir_rule",
       {{".gitignore", "out/\n"}, {"src/.gitignore", "!out/\n"}},
       {"out/x", "src/out/", "src/out/x", "lib/out/x"}},
      {"double_star_dir_only", {{".gitignore", "abc/**/\n"}}, {"abc/x/", "abc/y", "abc/x/z/"}},
      {"double_star_then_path", {{".gitignore", "**/foo/bar\n"}}, {"foo/bar", "a/foo/bar", "a/b/foo/bar", "foo/x/bar"}},
      {"one_star_segment", {{".gitignore", "a/*/b\n"}}, {"a/x/b", "a/b", "a/x/y/b"}},
      {"lone_marks", {{".gitignore", "/\n!\n\\\n*\n!keep\n"}}, {"keep", "other", "d/keep"}},
      {"class_ranges",
       {{".gitignore", "[a-c-e]1\n[\\]]2\n[z-a]3\n[\\a-c]4\n"}},
       {"b1", "-1", "e1", "d1", "]2", "\\2", "z3", "a3", "b4", "\\4"}},
      {"case_matters", {{".gitignore", "Makefile\n*.TXT\n"}}, {"Makefile", "makefile", "a.TXT", "a.txt"}},
  };
  return all;
}

// The form of a spec is read in a fixed order: the arrow first, then the trailing slash, and
// whatever is left is a file. Parent folders are created in each branch, so the order of a case's
// paths is free apart from an entry that must exist as a folder before a file is put in it.
void make_entry(const fs::path& root, const std::string& spec) {
  if (auto arrow = spec.find(" -> "); arrow != std::string::npos) {
    const fs::path link = root / spec.substr(0, arrow);
    fs::create_directories(link.parent_path());
    // The four characters of " -> " are skipped and the rest is stored as the link's text. A
    // relative target counts from the link's own folder, so `baz/foo -> ../bar/foo` leads to
    // bar/foo.
    fs::create_symlink(spec.substr(arrow + 4), link);
  } else if (spec.ends_with('/')) {
    // A folder that already exists is no error, so `bar/foo/` followed by `bar/foo/x` works.
    fs::create_directories(root / spec);
  } else {
    fs::create_directories((root / spec).parent_path());
    std::ofstream(root / spec) << "x";
  }
}

// Every entry below `dir`, relative to `base`, links not followed.
void collect(const fs::path& base, const fs::path& dir, std::vector<std::string>& out) {
  // The order of a directory listing is unspecified, which does no harm here because verdicts are
  // compared path by path. Parents and the .gitignore files themselves are collected too: `a/x/b`
  // adds a, a/x and a/x/b.
  for (const auto& e : fs::directory_iterator(dir)) {
    out.push_back(e.path().lexically_relative(base).string());
    // is_directory() follows links, so the second test is what keeps the walk from entering a link
    // to a folder. Git refuses to judge paths that lie beyond a symbolic link.
    if (e.is_directory() && !e.is_symlink()) collect(base, e.path(), out);
  }
}

// Lays out the trees of all cases first, asks git about the collected paths in one call, then asks
// the engine about the same paths one at a time. A mismatch prints the path, which starts with the
// case's name.
TEST(IgnoreParity, EveryRuleShapeAgreesWithGitCheckIgnore) {
  TempHome home;
  TempDir tmp;
  const fs::path repo = tmp.path() / "repo";
  testing::git_init(repo);
  for (const Case& c : cases()) {
    for (const auto& [file, content] : c.ignore_files) tmp.write("repo/" + c.name + "/" + file, content);
    for (const auto& p : c.paths) make_entry(repo / c.name, p);
  }
  std::vector<std::string> paths;
  for (const Case& c : cases()) collect(repo, repo / c.name, paths);
  const auto ignored_by_git = testing::git_ignored(repo, paths);
  // Without this, a git run that reported nothing would agree with an engine that ignores nothing.
  ASSERT_FALSE(ignored_by_git.empty());

  IgnoreOptions options;
  // Makes an excluded folder cover its contents, as git does. In excluded_parent_wins, build/keep
  // must come out ignored although `!build/keep` names it, because build/ itself is excluded.
  options.excluded_root_hides_all = true;
  std::map<std::string, std::shared_ptr<const DirRules>> rules_by_dir;
  for (const auto& rel : paths) {
    const fs::path full = repo / rel;
    const std::string parent = full.parent_path().string();
    // Entries of one folder share one set of rules. operator[] puts a null pointer in the map for
    // a new folder, and the next line fills it.
    auto& rules = rules_by_dir[parent];
    if (!rules) rules = DirRules::for_root(parent, options);
    struct stat st {};
    // lstat looks at the link and not at its target, so a link to a folder is judged as a
    // non-folder. That is why the rule `foo/` must not match the link baz/foo.
    ASSERT_EQ(::lstat(full.c_str(), &st), 0) << rel;
    const bool ours = rules->is_ignored(full.filename().string(), S_ISDIR(st.st_mode));
    EXPECT_EQ(ours, ignored_by_git.contains(rel)) << rel;
  }
}

}  // namespace
}  // namespace torvanel::ignore
