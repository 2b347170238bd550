// Where the rules come from and which source wins: parent folders, info/exclude, the global
// excludes file, linked worktrees, nested repositories and the optional .ignore files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "modules/ignore/git_config.hpp"
#include "modules/ignore/git_witness.hpp"
#include "modules/ignore/ignore.hpp"
#include "support/temp_home.hpp"

namespace torvanel::ignore {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

// Makes the parents as well, and replaces the content of a file that is already there, so it must
// not be used on a rules file.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// False for a link to a folder, since lstat does not follow it, and false for a path that does not
// exist. Both the folder flag given to the engine and the decision to descend rest on this.
bool is_real_dir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Walks `root` the way a listing does (rules built for each folder from scratch) and gives
// every entry below it, relative to `repo`, that the engine calls ignored.
std::set<std::string> engine_ignored(const fs::path& repo, const fs::path& root, std::vector<std::string>& all) {
  std::set<std::string> out;
  IgnoreOptions options;
  // The walk also enters ignored folders. With this set, build/x is reported because build/ is
  // excluded, which is how git answers for it.
  options.excluded_root_hides_all = true;
  std::vector<fs::path> dirs{root};
  while (!dirs.empty()) {
    // Copied before the pop, since a reference to the last element would dangle once it is
    // removed.
    const fs::path dir = dirs.back();
    dirs.pop_back();
    const auto rules = DirRules::for_root(dir, options);
    for (const auto& e : fs::directory_iterator(dir)) {
      // Git's own entry is left out at each level, be it the folder of a normal repository or the
      // file found at the top of a linked worktree.
      if (e.path().filename() == ".git") continue;
      const std::string rel = e.path().lexically_relative(repo).string();
      // `all` records each path the engine judges, ignored or not, so that git can then be asked
      // about exactly the same set.
      all.push_back(rel);
      const bool dir_entry = is_real_dir(e.path());
      if (rules->is_ignored(e.path().filename().string(), dir_entry)) out.insert(rel);
      if (dir_entry) dirs.push_back(e.path());
    }
  }
  return out;
}

// The engine's walk has to come first because it fills the list that git is asked about. Comparing
// whole sets catches errors both ways: a path wrongly ignored and a path wrongly kept. The last
// check stops two empty sets from passing as agreement.
void expect_git_parity(const fs::path& repo, const fs::path& root) {
  std::vector<std::string> all;
  const auto ours = engine_ignored(repo, root, all);
  const auto theirs = testing::git_ignored(repo, all);
  EXPECT_EQ(ours, theirs);
  EXPECT_FALSE(theirs.empty());
}

// Gives each test a home and a temporary folder of its own. `repo` is just a path at first; a test
// that wants a repository there must call git_init itself.
class IgnoreSources : public ::testing::Test {
 protected:
  TempHome home;
  TempDir tmp;
  // Members are initialised in the order they are declared, so this has to stay below `tmp`, which
  // it reads.
  const fs::path repo = tmp.path() / "repo";
};

// Lets each layer contradict a weaker one. The global file ignores by-global-and-exclude and
// info/exclude takes it back; the global `*.tmp` loses to `!keep.tmp` in .gitignore; the root's
// `*.log` loses to `!important.log` in sub/.gitignore.
TEST_F(IgnoreSources, LayersAndPrecedenceMatchGit) {
  testing::git_init(repo);
  tmp.write("excludes", "global-only\nby-global-and-exclude\n*.tmp\n");
  // The quoted value and the trailing comment make this setup depend on the configuration reader
  // too: if it kept either, the global file would not be found and global-only would differ from
  // git.
  std::ofstream(home.home() / ".gitconfig")
      << "[core]\n\texcludesFile = \"" << (tmp.path() / "excludes").string() << "\"  ; the user's list\n";
  tmp.write("repo/.git/info/exclude", "exclude-only\n!by-global-and-exclude\n");
  // A slash at the start or in the middle ties a rule to this folder, so `sub/inner/fixed` does
  // not match a plain `fixed` and `/anchored` does not match sub/anchored. `build/` has its slash
  // at the end and matches at any depth.
  tmp.write("repo/.gitignore", "*.log\n/anchored\nbuild/\n**/deep\nsub/inner/fixed\n!keep.tmp\n");
  tmp.write("repo/sub/.gitignore", "!important.log\nlocal-only\n");
  fs::create_directories(repo / "sub/inner");
  // A .gitignore that is a link is not read by git, nor by us.
  tmp.write("elsewhere/.gitignore", "linked-rule\n");
  fs::create_directories(repo / "linked");
  // If the link were followed, linked/linked-rule would turn up in the engine's set and not in
  // git's.
  fs::create_symlink(tmp.path() / "elsewhere/.gitignore", repo / "linked/.gitignore");
  for (const char* p : {"a.log",   "sub/important.log", "sub/b.log",       "anchored",     "sub/anchored",
                        "build/x", "sub/build/y",       "x/y/deep",        "deep",         "sub/inner/fixed",
                        "fixed",   "global-only",       "sub/global-only", "exclude-only", "by-global-and-exclude",
                        "s.tmp",   "keep.tmp",          "sub/local-only",  "local-only",   "linked/linked-rule",
                        "plain"})
    touch(repo / p);
  expect_git_parity(repo, repo);
}

// With no core.excludesFile set, the fallback is git/ignore under the configuration home. The path
// is checked directly and then through its effect; `other` is there as a file that must stay
// visible.
TEST_F(IgnoreSources, DefaultGlobalExcludesLiveUnderXdgConfigHome) {
  testing::git_init(repo);
  fs::create_directories(home.config_home() / "git");
  std::ofstream(home.config_home() / "git/ignore") << "from-xdg\n";
  touch(repo / "from-xdg");
  touch(repo / "other");
  EXPECT_EQ(global_excludes_file(nullptr), home.config_home() / "git/ignore");
  expect_git_parity(repo, repo);
}

// In a linked worktree .git is a file that points into the main repository, and info/exclude is
// read from the folder both share. The rule is written under main and has to hide a.secret in wt,
// next to the worktree's own .gitignore.
TEST_F(IgnoreSources, LinkedWorktreeUsesTheCommonExcludeFile) {
  const fs::path main = tmp.path() / "main";
  // The commit gives `worktree add` something to check out.
  testing::git_init_with_commit(main);
  testing::git_ok(main, {"worktree", "add", "-q", (tmp.path() / "wt").string()});
  const fs::path wt = tmp.path() / "wt";
  // Stops here if .git is not a file, since the checks below would then say nothing about linked
  // worktrees.
  ASSERT_TRUE(fs::is_regular_file(wt / ".git"));
  tmp.write("main/.git/info/exclude", "*.secret\n");
  tmp.write("wt/.gitignore", "made/\n");
  touch(wt / "a.secret");
  touch(wt / "made/x");
  touch(wt / "kept");

  // The search starts one folder down, so it has to climb to reach the work tree.
  const auto found = find_repository(wt / "made");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->work_tree, wt);
  // Canonical forms are compared because the two paths may name the same folder in different
  // spellings.
  EXPECT_EQ(fs::canonical(found->common_dir), fs::canonical(main / ".git"));
  expect_git_parity(wt, wt);
}

// Both the folder's .gitignore and the global file say `*`, so a single git source being applied
// would hide the file. The temporary folder must itself lie outside any repository for this to
// hold.
TEST_F(IgnoreSources, NoRepositoryMeansNoGitRules) {
  tmp.write("plain/.gitignore", "*\n");
  std::ofstream(home.home() / ".gitconfig") << "[core]\nexcludesfile = " << (tmp.path() / "ex").string() << "\n";
  tmp.write("ex", "*\n");
  touch(tmp.path() / "plain/file");
  const auto rules = DirRules::for_root(tmp.path() / "plain", IgnoreOptions{});
  EXPECT_EQ(rules->repository(), nullptr);
  EXPECT_FALSE(rules->is_ignored("file", false));
}

// The inner repository drops the outer one's `*.o` and applies just its own `*.a`. This is checked
// for both ways of getting there: stepping down with child() and starting inside with for_root().
TEST_F(IgnoreSources, NestedRepositoryStartsAfresh) {
  const fs::path outer = tmp.path() / "outer";
  testing::git_init(outer);
  testing::git_init(outer / "inner");
  tmp.write("outer/.gitignore", "*.o\n");
  tmp.write("outer/inner/.gitignore", "*.a\n");
  const auto root = DirRules::for_root(outer, IgnoreOptions{});
  EXPECT_TRUE(root->is_ignored("x.o", false));
  const auto inner = root->child("inner");
  // Asserted because the next line dereferences it.
  ASSERT_NE(inner->repository(), nullptr);
  EXPECT_EQ(inner->repository()->work_tree, outer / "inner");
  EXPECT_FALSE(inner->is_ignored("x.o", false));
  EXPECT_TRUE(inner->is_ignored("x.a", false));
  // Built straight from inside, the nearest repository is the inner one too.
  EXPECT_FALSE(DirRules::for_root(outer / "inner", IgnoreOptions{})->is_ignored("x.o", false));
}

// Compares the two settings of excluded_root_hides_all for a start below build/. No rule names
// main.c, so its verdict depends on the option alone, while main.o is matched by `*.o` either way.
TEST_F(IgnoreSources, StartingInsideAnExcludedFolder) {
  testing::git_init(repo);
  tmp.write("repo/.gitignore", "build/\n*.o\n");
  fs::create_directories(repo / "build/sub");
  IgnoreOptions git_view;
  git_view.excluded_root_hides_all = true;
  EXPECT_TRUE(DirRules::for_root(repo / "build/sub", git_view)->is_ignored("main.c", false));
  // A walk asked to list the folder itself only applies the rules that name its entries.
  const auto walk = DirRules::for_root(repo / "build/sub", IgnoreOptions{});
  EXPECT_FALSE(walk->is_ignored("main.c", false));
  EXPECT_TRUE(walk->is_ignored("main.o", false));
}

TEST_F(IgnoreSources, DotIgnoreFilesAreOptionalAndOutrankGit) {
  testing::git_init(repo);
  tmp.write("repo/.gitignore", "*.o\n");
  tmp.write("repo/.ignore", "!keep.o\nscratch/\n");
  tmp.write("repo/sub/.ignore", "*.o\n");
  tmp.write("repo/sub/.gitignore", "!sub-keep.o\n");
  tmp.write("outside/.ignore", "notes.txt\n");

  // dot_ignore is off by default; the second half of the test repeats the questions without it and
  // gets the plain .gitignore answers.
  IgnoreOptions with_dot;
  with_dot.dot_ignore = true;
  const auto root = DirRules::for_root(repo, with_dot);
  // `*.o` in .gitignore ignores the file, and `!keep.o` in the .ignore beside it wins.
  EXPECT_FALSE(root->is_ignored("keep.o", false));
  EXPECT_TRUE(root->is_ignored("other.o", false));
  EXPECT_TRUE(root->is_ignored("scratch", true));
  // A deeper .ignore still beats a deeper .gitignore negation.
  EXPECT_TRUE(root->child("sub")->is_ignored("sub-keep.o", false));
  // .ignore rules hold outside repositories, and in folders above the start.
  EXPECT_TRUE(DirRules::for_root(tmp.path() / "outside", with_dot)->is_ignored("notes.txt", false));
  // Written just to make the folder. The rule that hides notes.txt sits one level above the start.
  tmp.write("outside/deeper/.keep", "");
  EXPECT_TRUE(DirRules::for_root(tmp.path() / "outside/deeper", with_dot)->is_ignored("notes.txt", false));

  const auto git_only = DirRules::for_root(repo, IgnoreOptions{});
  EXPECT_TRUE(git_only->is_ignored("keep.o", false));
  EXPECT_FALSE(git_only->is_ignored("scratch", true));
  EXPECT_FALSE(DirRules::for_root(tmp.path() / "outside", IgnoreOptions{})->is_ignored("notes.txt", false));
}

// The configuration reader against git's own, on the texts a user may write.
TEST_F(IgnoreSources, ExcludesFileSettingReadsLikeGit) {
  // One point of the syntax per text: quotes, escapes, comments, a repeated key, subsections,
  // CRLF, a continued line, a byte order mark. A subsection makes another key, so in the text with
  // `no` and `yes` the answer is `yes`.
  const std::vector<std::string> configs = {
      "[core]\n\texcludesfile = ~/plain\n",
      "[core]\nexcludesFile=\"with spaces  inside\"   # comment\n",
      "[Core]\n  ExcludesFile = a\\tb\\\\c\\\"d\n",
      "[core]\nexcludesfile = first\n[user]\nname = x\n[core]\nexcludesfile = second ; trailing\n",
      "[core \"sub\"]\nexcludesfile = no\n[core]\nexcludesfile = yes\n",
      "[core.sub]\nexcludesfile = no\n",
      "[core]\r\nexcludesfile = crlf\r\n",
      "[core]\nexcludesfile = long\\\nline\n",
      "[core] excludesfile = same-line\n",
      "; only a comment\n# and another\n",
      "\xEF\xBB\xBF[core]\nexcludesfile = bom\n",
      "[core]\nexcludesfile = a   b\tc  \n",
  };
  for (const auto& text : configs) {
    const fs::path file = tmp.write("config", text);
    const auto run = testing::git(tmp.path(), {"config", "--file", file.string(), "--get", "core.excludesfile"});
    // Overwritten at each match, so the last value wins, as it does for `git config --get`:
    // `first` and then `second` gives `second`. It stays empty when the key never appears, or
    // appears without a value.
    std::optional<std::string> ours;
    scan_git_config(text, [&](const ConfigEntry& e) {
      if (e.name == "core.excludesfile" && e.value) ours = *e.value;
    });
    if (run.exit_code == 0) {
      std::string theirs = run.out;
      // Removes the one newline git prints after the value, leaving any other trailing character
      // to be compared.
      if (theirs.ends_with('\n')) theirs.pop_back();
      EXPECT_EQ(ours, theirs) << text;
    } else {
      // A failed --get means git found no such value, so the reader must not have found one
      // either.
      EXPECT_EQ(ours, std::nullopt) << text;
    }
  }
}

TEST_F(IgnoreSources, ExcludesFileLookupFollowsGitsFileOrder) {
  // Keeps the machine's system-wide git configuration out of the lookup.
  ScopedEnv no_system("GIT_CONFIG_NOSYSTEM", "1");
  testing::git_init(repo);
  const Repository r{repo, repo / ".git", repo / ".git"};

  // ~/.gitconfig comes after $XDG_CONFIG_HOME/git/config; includes are followed.
  fs::create_directories(home.config_home() / "git");
  std::ofstream(home.config_home() / "git/config") << "[core]\nexcludesfile = /from/xdg\n";
  std::ofstream(home.home() / ".gitconfig") << "[include]\npath = more.inc\n";
  std::ofstream(home.home() / "more.inc") << "[core]\nexcludesfile = ~/from-include\n";
  // This one answer needs three things: ~/.gitconfig overrides the XDG file, `more.inc` is looked
  // up next to the file that includes it, and `~` is expanded to the home folder.
  EXPECT_EQ(global_excludes_file(&r), home.home() / "from-include");

  // The repository's own configuration comes last; a relative path is taken from the work tree.
  testing::git_ok(repo, {"config", "core.excludesFile", "rel/ignore"});
  EXPECT_EQ(global_excludes_file(&r), repo / "rel/ignore");

  // GIT_CONFIG_GLOBAL replaces both user files.
  tmp.write("only-global", "[core]\nexcludesfile = /from/global-env\n");
  ScopedEnv global("GIT_CONFIG_GLOBAL", (tmp.path() / "only-global").string());
  // Asked without a repository, because the repository's own rel/ignore would still win over the
  // global setting.
  EXPECT_EQ(global_excludes_file(nullptr), fs::path("/from/global-env"));

  // Set to nothing, there is no global file at all.
  tmp.write("only-global", "[core]\nexcludesfile =\n");
  // The file was rewritten while the variable still points to it, so the lookup has to read it
  // again on each call. An empty value differs from no value, which would fall back to git/ignore
  // under the configuration home.
  EXPECT_EQ(global_excludes_file(nullptr), fs::path());
}

}  // namespace
}  // namespace torvanel::ignore
