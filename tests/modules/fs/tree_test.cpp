/*
 * Builds real folders, links and git repositories on disk and checks what the `fs_read_dir` and
 * `list_subdirs` commands answer for them. Tests lay out files with `touch`, go through
 * `tree_call` or `read_dir`, and compare the JSON entries. Ignore marks are not written out by
 * hand: `expect_marks_match_git` asks git about the same paths, so git has to be installed. The
 * home folder and command context come from the shared fixture, and the user-wide git settings are
 * written into that home.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include <fmt/format.h>

#include "fs_fixture.hpp"
#include "modules/fs/file.hpp"
#include "modules/fs/tree.hpp"
#include "modules/ignore/git_witness.hpp"
#include "support/command_call.hpp"

namespace torvanel::fs::testing {
namespace {

namespace stdfs = std::filesystem;

// Missing parent folders are made on the way, and an existing file is overwritten. The default
// content makes a file of one byte.
void touch(const stdfs::path& p, const std::string& content = "x") {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

class FsTreeTest : public FsCommandTest {
 protected:
  Result<json> tree_call(std::string_view name, json args) {
    return torvanel::testing::call_command(kTreeCommands, name, std::move(args), ctx_);
  }
  json read_dir(const stdfs::path& dir, bool hidden, std::optional<bool> decorations = std::nullopt) {
    json args{{"path", dir.string()}, {"showHidden", hidden}};
    // With no value the key is left out altogether, which exercises the command's own default.
    if (decorations) args["gitDecorations"] = *decorations;
    auto r = tree_call("fs_read_dir", args);
    EXPECT_TRUE(r) << r.error();
    // A failure has been reported by now; the empty array lets the caller's loops run over nothing
    // instead of reading a missing value.
    return r ? *r : json::array();
  }
  std::vector<std::string> names(const json& entries) {
    std::vector<std::string> out;
    // `list_subdirs` answers plain strings and `fs_read_dir` answers objects; both are accepted.
    for (const auto& e : entries) out.push_back(e.is_string() ? e.get<std::string>() : e["name"].get<std::string>());
    return out;
  }
  // Every entry's mark against `git check-ignore`, for a listing of `dir` inside `repo`.
  void expect_marks_match_git(const stdfs::path& repo, const stdfs::path& dir) {
    const json entries = read_dir(dir, true, true);
    // An empty listing would make the comparison below pass without comparing anything.
    ASSERT_FALSE(entries.empty()) << dir;
    std::vector<std::string> rels;
    std::map<std::string, bool> ours;
    for (const auto& e : entries) {
      const std::string name = e["name"];
      // Git's own folder must be unmarked and is kept out of the question put to git.
      if (name == ".git") {
        EXPECT_FALSE(e["gitignored"].get<bool>());
        continue;
      }
      // Git is asked about paths relative to the top of the repository, even when a folder further
      // down is listed.
      const std::string rel = (dir / name).lexically_relative(repo).string();
      rels.push_back(rel);
      ours[rel] = e["gitignored"];
    }
    const auto ignored = torvanel::testing::git_ignored(repo, rels);
    for (const auto& [rel, mark] : ours) EXPECT_EQ(mark, ignored.contains(rel)) << rel;
  }
};

TEST_F(FsTreeTest, GitIgnoredMarksEqualGitCheckIgnore) {
  const stdfs::path repo = dir() / "repo";
  torvanel::testing::git_init(repo);
  touch(dir() / "global-excludes", "from-global\n*.bak\n");
  // The user-wide patterns count only if git and the listing both follow this setting in the
  // test's home.
  std::ofstream(home_.home() / ".gitconfig")
      << "[core]\n\texcludesFile = " << (dir() / "global-excludes").string() << "\n";
  touch(repo / ".git/info/exclude", "from-exclude\n");
  touch(repo / ".gitignore", "*.log\n!keep.log\nbuild/\n/rootonly\n**/gen\nsub/fixed.txt\n");
  // A .gitignore outranks the user-wide file, so sub/notes.bak is not ignored although "*.bak"
  // matches it.
  touch(repo / "sub/.gitignore", "!notes.bak\nlocal/\n");
  for (const char* p :
       {"a.log", "keep.log", "build/inner/file.c", "rootonly", "sub/rootonly", "gen/x", "sub/gen", "sub/deeper/gen/y",
        "sub/fixed.txt", "fixed.txt", "from-exclude", "sub/from-exclude", "from-global", "x.bak", "sub/notes.bak",
        "sub/local/inner", "plain.txt", ".hidden.log", "sub/deeper/z.log"})
    touch(repo / p);
  // build/inner/file.c matches no pattern by its own name; listing inside ignored folders checks
  // that the mark is inherited from a parent.
  for (const char* d : {"", "sub", "sub/deeper", "build", "build/inner", "sub/local"})
    expect_marks_match_git(repo, repo / d);

  // Without decorations nothing is marked.
  for (const auto& e : read_dir(repo, true)) EXPECT_FALSE(e["gitignored"].get<bool>()) << e["name"];
}

TEST_F(FsTreeTest, LinkedWorktreeIsARepository) {
  const stdfs::path main = dir() / "main";
  // Git needs a commit to check out before it can add a worktree in this way.
  torvanel::testing::git_init_with_commit(main);
  torvanel::testing::git_ok(main, {"worktree", "add", "-q", (dir() / "wt").string()});
  const stdfs::path wt = dir() / "wt";
  // In a linked worktree .git is a file pointing to the main repository, so code that expects a
  // folder there would find no repository.
  ASSERT_TRUE(stdfs::is_regular_file(wt / ".git"));
  // The exclude file is shared with linked worktrees: written in the main repository, it must
  // still mark "excluded" in this one.
  touch(main / ".git/info/exclude", "excluded\n");
  touch(wt / ".gitignore", "*.tmp\n");
  for (const char* p : {"a.tmp", "excluded", "kept", "sub/b.tmp"}) touch(wt / p);
  expect_marks_match_git(wt, wt);
  expect_marks_match_git(wt, wt / "sub");
}

TEST_F(FsTreeTest, OutsideARepositoryNothingIsMarked) {
  // The pattern "*" would match everything, but a .gitignore has no force where there is no
  // repository around it.
  touch(dir() / "plain/.gitignore", "*\n");
  touch(dir() / "plain/file.o");
  for (const auto& e : read_dir(dir() / "plain", true, true)) EXPECT_FALSE(e["gitignored"].get<bool>()) << e["name"];
}

TEST_F(FsTreeTest, FoldersFirstThenUnicodeLowerCaseOrder) {
  // Some names are split into two literals because a hex escape takes in every hex digit that
  // follows, and "a" and "b" are hex digits; "x" is not, so that name needs no split.
  for (const char* f : {"b", "A", "a.txt", "zeta",
                        "\xC3\x89"
                        "a",
                        "\xC3\xA9"
                        "b",
                        "\xC4\xB0x", "ix", "\xC3\x9F", "ss"})
    touch(dir() / "list" / f);
  stdfs::create_directories(dir() / "list/Z");
  stdfs::create_directories(dir() / "list/m");
  // Names are compared by their lower-case characters, not by a language's alphabet. U+0130
  // becomes "i" plus a combining dot, which sorts after the plain "x" in "ix". U+00DF is not
  // expanded to "ss" and lands behind "zeta", and both cases of U+00E9 sort alike, leaving the
  // second letter to decide.
  const std::vector<std::string> expected = {"m",
                                             "Z",
                                             "A",
                                             "a.txt",
                                             "b",
                                             "ix",
                                             "\xC4\xB0x",
                                             "ss",
                                             "zeta",
                                             "\xC3\x9F",
                                             "\xC3\x89"
                                             "a",
                                             "\xC3\xA9"
                                             "b"};
  EXPECT_EQ(names(read_dir(dir() / "list", false)), expected);
}

TEST_F(FsTreeTest, KindsSizesAndTimes) {
  const stdfs::path d = dir() / "kinds";
  touch(d / "file.txt", "12345");
  stdfs::create_directories(d / "folder");
  // The relative target is resolved from the link's own folder, not from the current one.
  stdfs::create_symlink("folder", d / "to-folder");
  stdfs::create_symlink("file.txt", d / "to-file");
  stdfs::create_symlink("nowhere/at/all", d / "dangling");
  // UTIME_OMIT leaves the access time alone. The 123,456,789 nanoseconds are cut to 123
  // milliseconds in the expected time.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "file.txt").c_str(), times, 0), 0);
  // 5000 seconds before 1970 would be negative; the listing is expected to answer 0.
  const timespec before_1970[2] = {{0, UTIME_OMIT}, {-5000, 0}};
  touch(d / "old");
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "old").c_str(), before_1970, 0), 0);

  std::map<std::string, json> by_name;
  for (const auto& e : read_dir(d, false)) by_name[e["name"]] = e;
  // A link to a folder sorts among the folders, while a dangling link sorts among the files.
  EXPECT_EQ(names(read_dir(d, false)),
            (std::vector<std::string>{"folder", "to-folder", "dangling", "file.txt", "old", "to-file"}));
  EXPECT_EQ(by_name["file.txt"]["kind"], "file");
  EXPECT_EQ(by_name["file.txt"]["size"], 5);
  EXPECT_EQ(by_name["file.txt"]["mtime"], 1'600'000'000'123);
  EXPECT_EQ(by_name["old"]["mtime"], 0);
  EXPECT_EQ(by_name["to-folder"]["kind"], "dir");
  EXPECT_EQ(by_name["to-file"]["kind"], "file");
  // The size is that of the target, 5 bytes, and not the 8 characters of the link's text
  // "file.txt".
  EXPECT_EQ(by_name["to-file"]["size"], 5);
  // A dangling link is described by the link itself: its size is the length of its target.
  EXPECT_EQ(by_name["dangling"]["kind"], "symlink");
  EXPECT_EQ(by_name["dangling"]["size"], std::string("nowhere/at/all").size());
  struct stat link {};
  // `lstat` reads the link itself; `stat` would follow it and fail because the target does not
  // exist.
  ASSERT_EQ(::lstat((d / "dangling").c_str(), &link), 0);
  EXPECT_EQ(by_name["dangling"]["mtime"], unix_ms(link.st_mtim));
  for (const auto& [name, e] : by_name) EXPECT_FALSE(e["gitignored"].get<bool>());
}

// A folder large enough to be examined by several threads reads the same as a small one:
// every entry once, sizes from its own file, folders and links where they belong.
TEST_F(FsTreeTest, ALargeFolderListsEveryEntryOnceWithItsOwnFacts) {
  const stdfs::path d = dir() / "large";
  constexpr int kFiles = 20'000;
  // Sizes cycle from 0 to 6, so neighbouring files differ and a size attached to the wrong entry
  // shows. Five padded digits make name order equal number order.
  for (int i = 0; i < kFiles; ++i)
    touch(d / fmt::format("f{:05}", i), std::string(static_cast<std::size_t>(i % 7), 'x'));
  stdfs::create_directories(d / "zz-folder");
  stdfs::create_symlink("nowhere", d / "dangling");
  const json entries = read_dir(d, false);
  // The 20,000 files plus one folder and one link.
  ASSERT_EQ(entries.size(), kFiles + 2u);
  // "zz-folder" comes first only because it is a folder, and "dangling" next because "d" sorts
  // before "f"; file i is therefore at index i + 2.
  EXPECT_EQ(entries[0]["name"], "zz-folder");
  EXPECT_EQ(entries[0]["kind"], "dir");
  EXPECT_EQ(entries[1]["name"], "dangling");
  EXPECT_EQ(entries[1]["kind"], "symlink");
  for (int i = 0; i < kFiles; ++i) {
    const json& e = entries[static_cast<std::size_t>(i) + 2];
    // ASSERT stops at the first wrong entry, since one shift would otherwise report thousands of
    // failures.
    ASSERT_EQ(e["name"], fmt::format("f{:05}", i));
    ASSERT_EQ(e["size"], i % 7) << e["name"];
  }
}

TEST_F(FsTreeTest, SubfolderNamesIncludeLinksToFoldersOnly) {
  const stdfs::path d = dir() / "subs";
  stdfs::create_directories(d / "real");
  stdfs::create_directories(d / "Beta");
  stdfs::create_directories(d / ".hidden");
  touch(d / "file");
  stdfs::create_symlink("real", d / "link-to-dir");
  stdfs::create_symlink("file", d / "link-to-file");
  stdfs::create_symlink("missing", d / "dangling");
  auto r = tree_call("list_subdirs", {{"path", d.string()}, {"showHidden", false}});
  ASSERT_TRUE(r) << r.error();
  // Links are judged by what they lead to, so the link to a file and the dangling one are left out
  // with the plain file.
  EXPECT_EQ(names(*r), (std::vector<std::string>{"Beta", "link-to-dir", "real"}));
  r = tree_call("list_subdirs", {{"path", d.string()}, {"showHidden", true}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names(*r), (std::vector<std::string>{".hidden", "Beta", "link-to-dir", "real"}));
}

TEST_F(FsTreeTest, HiddenEntriesAndNamesThatAreNotUtf8) {
  const stdfs::path repo = dir() / "hid";
  torvanel::testing::git_init(repo);
  touch(repo / ".env");
  touch(repo / "shown");
  // The byte 0xFF never occurs in UTF-8. Such an entry is left out of the listing, even when
  // hidden entries are shown.
  touch(repo / "bad-\xFF-name");
  EXPECT_EQ(names(read_dir(repo, false, true)), (std::vector<std::string>{"shown"}));
  EXPECT_EQ(names(read_dir(repo, true)), (std::vector<std::string>{".git", ".env", "shown"}));
}

TEST_F(FsTreeTest, FailuresAnswerTheSystemText) {
  stdfs::create_directories(dir() / "empty");
  // An empty folder is a success with an empty array, unlike the missing one below.
  EXPECT_EQ(read_dir(dir() / "empty", true, true), json::array());
  touch(dir() / "a-file");
  for (const char* cmd : {"fs_read_dir", "list_subdirs"}) {
    auto r = tree_call(cmd, {{"path", at("a-file")}, {"showHidden", true}});
    ASSERT_FALSE(r);
    // The message carries the system's error number: 20 is ENOTDIR and 2, further down, is ENOENT.
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
    r = tree_call(cmd, {{"path", at("missing")}, {"showHidden", true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    // `showHidden` has no default, so leaving it out is an error even for a folder that can be
    // read.
    r = tree_call(cmd, {{"path", at("empty")}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("command ") + cmd + " missing required key showHidden");
    r = tree_call(
        cmd, {{"path", at("empty")}, {"showHidden", true}, {"workspace", {{"kind", "wsl"}, {"distro", "Ubuntu"}}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "WSL workspaces are not available on Linux");
  }
}

TEST_F(FsTreeTest, EntriesKeepTheirMemberOrder) {
  touch(dir() / "f");
  // The ordered call is needed because plain `json` keeps its keys sorted by name and would lose
  // the order being checked.
  auto answer = torvanel::testing::call_command_ordered(kTreeCommands, "fs_read_dir",
                                                        {{"path", dir().string()}, {"showHidden", false}}, ctx_);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : (*answer)[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "kind", "size", "mtime", "gitignored"}));
}

}  // namespace
}  // namespace torvanel::fs::testing
