// The agent's file tools through the dispatcher, on real folders with a real registry: reading
// (revisions, line ranges, limits, binary and non-UTF-8 files, FIFOs), listing, finding by
// glob in a real git repository against ripgrep's listing, skills, and the write pipeline
// (telemetry, modes, revisions, the failure seam, tracked changes, rollback).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/sha256.hpp"
#include "modules/fs/tracking.hpp"
#include "modules/harness/tools/gate.hpp"
#include "modules/harness/tools/tool_workspace.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/walk/glob_set.hpp"
#include "support/real_git.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Fixture behind every test here. Calls go through the inherited run(), and the two wrappers below
// turn its outcome into either a result or an error text, so a test states in one word which of
// the two it expects.
class FileTools : public testing_support::ToolWorkspace {
 protected:
  // Uses EXPECT, not ASSERT, so a failed call prints the tool's error and the test carries on with
  // whatever result it got; later checks on that result may then fail as well.
  json ok_result(std::string_view name, json args) {
    auto r = run(name, std::move(args));
    EXPECT_TRUE(r.success) << name << ": " << r.error.value_or("");
    return r.result;
  }
  // A missing error text becomes "", so comparing it with an expected message fails cleanly
  // instead of reading an empty optional.
  std::string error_of(std::string_view name, json args) {
    auto r = run(name, std::move(args));
    EXPECT_FALSE(r.success) << name;
    return r.error.value_or("");
  }
  // Absolute path as text, the form in which the tools report paths in results and errors even
  // when the call gave a relative one.
  std::string p(std::string_view rel) const { return (ws / rel).string(); }
  // Keeps only the edit events and leaves their order as telemetry_events gives it, so front() and
  // back() in the tests mean the first and last edit.
  std::vector<EditTelemetry> edits() {
    std::vector<EditTelemetry> out;
    for (const auto& e : telemetry_events(*ctx.harness.telemetry))
      if (auto* edit = std::get_if<EditTelemetry>(&e)) out.push_back(*edit);
    return out;
  }

  // Made anew for each test. The skills test places its second skill under this folder, and
  // discovery has to find it there.
  testing::TempHome home;
};

// Hashes with the system's program rather than the project's sha256_hex, so a mistake in the
// latter can't confirm itself. The output starts with the digest, 64 hex characters, followed by
// the file name.
std::string sha256sum_of(const fs::path& file) {
  auto run = testing::run_program({"/usr/bin/sha256sum", file.string()});
  return run.out.substr(0, 64);
}

// ---- read_file -----------------------------------------------------------------------------

TEST_F(FileTools, ReadFileRangesAndRevision) {
  // Line endings tell the two forms of content apart: a whole read returns the bytes as they are,
  // while a ranged read drops the terminators, numbers each line and joins them with "\n", with
  // none at the end.
  write_text(ws / "crlf.txt", "a\r\nb\r\n");
  write_text(ws / "five.txt", "1\n2\n3\n4\n5\n");
  write_text(ws / "empty.txt", "");
  struct Case {
    const char* what;
    const char* file;
    json range;
    std::string content;
    std::size_t total;
  };
  // totalLines counts the whole file whatever the range: start_line 9 in a five-line file gives
  // empty content but still 5. An unusable bound (-1, or "2" as text) counts as absent, and with
  // both bounds gone the read returns to the unnumbered whole form.
  const Case cases[] = {
      {"CRLF whole", "crlf.txt", json::object(), "a\r\nb\r\n", 2},
      {"CRLF with a range", "crlf.txt", {{"start_line", 1}}, "1: a\n2: b", 2},
      {"start_line 0 is 1", "five.txt", {{"start_line", 0}, {"end_line", 2}}, "1: 1\n2: 2", 5},
      {"past the end", "five.txt", {{"start_line", 9}}, "", 5},
      {"3 alone", "five.txt", {{"startLine", 3}}, "3: 3\n4: 4\n5: 5", 5},
      {"end_line 0", "five.txt", {{"end_line", 0}}, "", 5},
      {"a negative or text start is ignored", "five.txt", {{"start_line", -1}, {"endLine", "2"}}, "1\n2\n3\n4\n5\n", 5},
      {"empty file", "empty.txt", {{"start_line", 1}}, "", 0},
  };
  for (const Case& c : cases) {
    json args = c.range;
    args["path"] = c.file;
    json r = ok_result("read", args);
    EXPECT_EQ(r["content"], c.content) << c.what;
    EXPECT_EQ(r["totalLines"], c.total) << c.what;
    EXPECT_EQ(r["path"], p(c.file)) << c.what;
    // The revision covers the bytes of the entire file even when only some lines were asked for,
    // which lets a ranged read serve as the basis for a later edit.
    EXPECT_EQ(r["revision"], sha256sum_of(ws / c.file)) << c.what;
  }
}

TEST_F(FileTools, ReadFileLimitsBinaryAndNonText) {
  // 10 * 1024 * 1024 bytes. The limit is inclusive: a file of exactly this size is read, one byte
  // more is refused.
  const std::size_t limit = 10'485'760;
  write_text(ws / "at_limit.txt", std::string(limit, 'x'));
  write_text(ws / "over.txt", std::string(limit + 1, 'x'));
  // The two files differ only in where the NUL sits. At offset 100 it marks the file as binary; at
  // offset 8192, just past the first 8192 bytes, it no longer does, and since NUL is valid UTF-8
  // the file reads as one line of text.
  std::string nul_early(9000, 'a'), nul_late(9000, 'a');
  nul_early[100] = '\0';
  nul_late[8192] = '\0';
  write_text(ws / "nul_early.bin", nul_early);
  write_text(ws / "nul_late.txt", nul_late);
  // In UTF-8 the byte 0xe9 starts a three-byte sequence, so a newline right after it makes the
  // text invalid. There is no NUL, so this reaches the encoding check and not the binary one.
  write_text(ws / "latin1.txt", "caf\xe9\n");
  ASSERT_EQ(::mkfifo(p("pipe").c_str(), 0600), 0);

  EXPECT_EQ(ok_result("read_file", {{"path", "at_limit.txt"}, {"start_line", 1}})["totalLines"], 1);
  EXPECT_EQ(error_of("read_file", {{"path", "over.txt"}, {"start_line", 1}, {"end_line", 1}}),
            "File too large (10485761 bytes > 10485760 byte limit); use start_line/end_line or grep_search.");
  EXPECT_EQ(error_of("read_file", {{"path", "nul_early.bin"}}), "Binary file (9000 bytes): " + p("nul_early.bin"));
  EXPECT_EQ(ok_result("read_file", {{"path", "nul_late.txt"}})["totalLines"], 1);
  EXPECT_EQ(error_of("read_file", {{"path", "latin1.txt"}}), "File is not valid UTF-8 text.");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The time bound is generous so that a slow machine doesn't fail it.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of("read_file", {{"path", "pipe"}}), "Not a regular file: " + p("pipe"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // never waits on a writer
  EXPECT_EQ(error_of("read_file", json::object()), "read_file requires `path`.");
  EXPECT_EQ(error_of("read_file", {{"path", "missing.txt"}}),
            fmt::format("Failed to stat {}: No such file or directory (os error 2)", p("missing.txt")));
  // The test never creates .env, yet the answer is a refusal and not a stat failure: the path
  // itself is judged before the file is looked at.
  EXPECT_TRUE(error_of("read_file", {{"path", ".env"}}).starts_with("Refused"));
}

// ---- list_dir ------------------------------------------------------------------------------

TEST_F(FileTools, ListDirOrderHiddenAndLinks) {
  // The names are picked for the order: "A.txt" before "b.txt" holds both with and without regard
  // to case, ".hidden" comes before both, and the folder "src" leads although its name would sort
  // last.
  write_text(ws / "b.txt", "b");
  write_text(ws / "A.txt", "a");
  write_text(ws / ".env", "SECRET=1");
  write_text(ws / ".hidden", "h");
  fs::create_directories(ws / "src");
  write_text(dir.path() / "outside.txt", "o");
  // Three links with three fates: one to a file inside is listed as a symlink, while one that
  // leads outside the workspace and one that leads to .env are left out.
  fs::create_symlink(ws / "A.txt", ws / "link_in");
  fs::create_symlink(dir.path() / "outside.txt", ws / "link_out");
  fs::create_symlink(ws / ".env", ws / "link_secret");

  // Joins kind and name, as in "dir:src", so one vector comparison checks order, kind and the
  // absence of extra entries together.
  auto names = [](const json& r) {
    std::vector<std::string> out;
    for (const auto& e : r["entries"]) out.push_back(e["kind"].get<std::string>() + ":" + e["name"].get<std::string>());
    return out;
  };
  json plain = ok_result("list", json::object());
  EXPECT_EQ(plain["path"], ws.string());
  EXPECT_EQ(names(plain), (std::vector<std::string>{"dir:src", "file:A.txt", "file:b.txt", "symlink:link_in"}));
  // show_hidden brings in .hidden but not .env, link_out or link_secret; those are withheld for
  // what they are or lead to, not for being hidden.
  EXPECT_EQ(names(ok_result("list_dir", {{"path", "."}, {"show_hidden", true}})),
            (std::vector<std::string>{"dir:src", "file:.hidden", "file:A.txt", "file:b.txt", "symlink:link_in"}));
  EXPECT_EQ(error_of("list_files", {{"dir", "nope"}}),
            fmt::format("Failed to list {}: No such file or directory (os error 2)", p("nope")));
}

TEST_F(FileTools, ListDirKeepsTheFirstEntriesAndCountsTheRest) {
  // 2,100 files, three folders and a hidden file: more than the largest limit.
  for (int i = 0; i < 2100; ++i) write_text(ws / fmt::format("f{:04}.txt", i), "");
  for (const char* folder : {"zeta", "alpha", "mid"}) fs::create_directories(ws / folder);
  write_text(ws / ".hidden", "");
  // A null max leaves the argument out of the call, which tests the default.
  struct Case {
    json max;
    std::size_t listed;
  };
  // Omitted gives 500, 0 is raised to 1 and 100000 is cut to 2000; values in between are used as
  // given.
  for (const Case& c : {Case{nullptr, 500}, Case{0, 1}, Case{3, 3}, Case{10, 10}, Case{100000, 2000}}) {
    SCOPED_TRACE(c.max.dump());
    json args = json::object();
    if (!c.max.is_null()) args["max_results"] = c.max;
    const json r = ok_result("list_dir", args);
    ASSERT_EQ(r["entries"].size(), c.listed);
    EXPECT_EQ(r["truncated"], true);
    // 2103 is the 2100 files plus three folders; the hidden file isn't counted as omitted. With a
    // limit of 10 the answer is 2093.
    EXPECT_EQ(r["omitted"], 2103 - c.listed);
    // The first entries of the whole listing's order: folders, then files by name.
    const char* first[] = {"alpha", "mid", "zeta", "f0000.txt", "f0001.txt"};
    for (std::size_t i = 0; i < std::min<std::size_t>(c.listed, 5); ++i) EXPECT_EQ(r["entries"][i]["name"], first[i]);
    // Three folders come first, so the last entry is file number listed - 4, counting from zero:
    // with 10 listed, entry 9 is f0006.txt. This shows the kept part is the true beginning of the
    // sorted listing and not just the first names met on disk.
    if (c.listed > 3) {
      EXPECT_EQ(r["entries"][c.listed - 1]["name"], fmt::format("f{:04}.txt", c.listed - 4));
    }
  }
  fs::create_directories(ws / "small");
  write_text(ws / "small/a.txt", "");
  // A folder that fits the limit exactly, one entry with a limit of one, is complete and must not
  // be called truncated.
  const json small = ok_result("list", {{"path", "small"}, {"maxResults", 1}});
  EXPECT_EQ(small["entries"].size(), 1u);
  EXPECT_EQ(small["truncated"], false);
  EXPECT_EQ(small["omitted"], 0);
}

// ---- find_by_name --------------------------------------------------------------------------

TEST_F(FileTools, FindByNameMatchesRipgrepsListingInARealRepository) {
  testing::GitHome git_home;
  testing::real_git(ws, {"init", "-q"});
  // Each group is there for one rule: .gitignore at the root and in lib, .ignore,
  // .git/info/exclude, folders pruned by name though no ignore file mentions them, hidden names
  // that must still be found, and a markdown file the pattern must pass over.
  const char* files[] = {
      "src/main.rs",  "src/a/b.rs", "src/skip.rs",       "lib/keep.rs",     "lib/gen/out.rs", "lib/gen/keep_me.rs",
      ".hidden/h.rs", ".top.rs",    "node_modules/m.rs", "dist/d.rs",       "build/x.rs",     "notes/excluded.rs",
      "local/ig.rs",  ".env.rs",    "docs/readme.md",    "deep/er/still.rs"};
  for (const char* f : files) write_text(ws / f, "x");
  write_text(ws / ".gitignore", "src/skip.rs\n");
  write_text(ws / "lib/.gitignore", "gen/*\n!gen/keep_me.rs\n");
  write_text(ws / ".ignore", "local/\n");
  write_text(ws / ".git/info/exclude", "notes/\n");

  // Collects into a set, so order plays no part in the comparison. The result is kept in a named
  // variable because looping over a member of the returned temporary could leave the loop with a
  // dangling reference.
  const auto hits_of = [&](json args) {
    std::set<std::string> rel;
    const json result = ok_result("find_by_name", std::move(args));
    for (const auto& h : result["hits"]) rel.insert(h["rel"].get<std::string>());
    return rel;
  };
  // The limit is far above the number of files, so truncation can't be what makes the two listings
  // differ.
  const std::set<std::string> ours = hits_of({{"pattern", "*.rs"}, {"max_results", 300}});

  // --hidden is needed because the tool reports .hidden/h.rs and .top.rs too. The workspace is
  // passed as an absolute path, so each printed line is absolute and is cut to a relative one
  // below.
  auto rg = testing::run_program({"/usr/bin/rg", "--files", "--hidden", "--no-follow", ws.string()});
  ASSERT_EQ(rg.exit_code, 0) << rg.err;
  auto glob = walk::GlobSet::build({*walk::glob_to_regex("**/*.rs")});
  ASSERT_TRUE(glob);
  std::set<std::string> expected;
  std::istringstream lines(rg.out);
  for (std::string line; std::getline(lines, line);) {
    // The extra 1 drops the slash after the workspace: with a root of "/t/ws", the line
    // "/t/ws/src/main.rs" becomes "src/main.rs".
    const std::string rel = line.substr(ws.string().size() + 1);
    // ripgrep knows nothing of the folders the tool skips by name, so they are taken out here,
    // both at the root ("dist/d.rs") and deeper down ("x/dist/d.rs"). The added slashes keep a
    // name such as "distant/" from matching.
    bool pruned = false;
    for (std::string_view dir_name : {".git", "dist", "build", "target", "node_modules"})
      pruned = pruned || rel.starts_with(std::string(dir_name) + "/") ||
               rel.find("/" + std::string(dir_name) + "/") != std::string::npos;
    // check_path_readable gives a value when it objects, so an empty answer means the file may
    // appear. It gets the absolute line, not the relative path. Names such as .env.rs therefore
    // follow the path policy on both sides.
    if (!pruned && glob->matches(rel) && !check_path_readable(line)) expected.insert(rel);
  }
  EXPECT_EQ(ours, expected);
  // Equality alone would also hold if both sets were wrong in the same way, or empty, so a few
  // known members are named outright.
  EXPECT_TRUE(ours.contains("src/main.rs"));
  EXPECT_TRUE(ours.contains("lib/gen/keep_me.rs"));
  EXPECT_FALSE(ours.contains("src/skip.rs"));

  EXPECT_TRUE(hits_of({{"glob", "src/*.rs"}}).contains("src/a/b.rs"));  // "*" crosses "/"
  json full = ok_result("find_by_name", {{"pattern", "*"}, {"path", "src"}});
  for (const auto& h : full["hits"]) EXPECT_TRUE(h["path"].get<std::string>().starts_with(p("src/")));
  // A `pattern` of the wrong type is an error; the tool doesn't fall through to the valid `glob`
  // beside it.
  EXPECT_EQ(error_of("find_by_name", {{"pattern", 5}, {"glob", "*.rs"}}), "find_by_name requires `pattern`.");
  EXPECT_TRUE(error_of("find_by_name", {{"pattern", "*.{rs,}"}}).starts_with("Invalid glob `*.{rs,}`: "));
}

TEST_F(FileTools, FindByNameLimits) {
  for (int i = 0; i < 310; ++i) write_text(ws / fmt::format("many/f{}.txt", i), "");
  struct Case {
    json max;
    std::size_t hits;
  };
  // 310 matches exceed every limit, so all four cases are truncated: 0 is raised to 1, 1000 is cut
  // to 300 and an omitted limit means 120.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{1000, 300}, Case{nullptr, 120}}) {
    json args = {{"pattern", "*.txt"}};
    if (!c.max.is_null()) args["max_results"] = c.max;
    json r = ok_result("glob", args);
    EXPECT_EQ(r["hits"].size(), c.hits) << c.max;
    EXPECT_EQ(r["truncated"], true) << c.max;
  }
  json few = ok_result("glob", {{"pattern", "f1.txt"}});
  EXPECT_EQ(few["hits"].size(), 1u);
  EXPECT_EQ(few["truncated"], false);
}

// ---- skills --------------------------------------------------------------------------------

TEST_F(FileTools, SkillsByNameOrIdInDiscoveryOrder) {
  // Both skills can answer to "deploy": this one by its name, with the id "alpha" taken from its
  // folder, and the one in the home folder by its id. The workspace is discovered first.
  write_text(ws / ".agents/skills/alpha/SKILL.md", "---\nname: Deploy\ndescription: ship it\n---\nsteps\n");
  write_text(home.home() / ".agents/skills/deploy/SKILL.md", "---\nname: other\ndescription: later\n---\nno\n");
  json listed = ok_result("list_skills", json::object());
  ASSERT_EQ(listed["skills"].size(), 2u);
  EXPECT_EQ(listed["skills"][0],
            (json{{"description", "ship it"}, {"id", "alpha"}, {"name", "Deploy"}, {"scope", "workspace"}}));
  // The lookup trims the blanks and ignores case, so "  dePLOY " finds "Deploy".
  json loaded = ok_result("load_skill", {{"name", "  dePLOY "}});
  EXPECT_EQ(loaded["id"], "alpha");  // the earlier name match beats the later id match
  EXPECT_NE(loaded["content"].get<std::string>().find("steps"), std::string::npos);
  EXPECT_EQ(ok_result("load_skill", {{"id", "ALPHA"}})["name"], "Deploy");
  // The message quotes the request untrimmed, as the caller wrote it.
  EXPECT_EQ(error_of("load_skill", {{"name", "  nope "}}), "Skill `  nope ` not found.");
  // As with find_by_name, a first argument of the wrong type isn't skipped in favour of a valid
  // alias.
  EXPECT_EQ(error_of("load_skill", {{"name", 3}, {"id", "alpha"}}), "load_skill requires `name`.");
}

// ---- writing -------------------------------------------------------------------------------

// An overwrite reports the lines it changed against the file it replaced, as a line diff
// counts them, not every line of the new text.
TEST_F(FileTools, OverwriteCountsTheLinesItChanged) {
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  struct Case {
    std::string before;
    std::string after;
    int additions;
    int deletions;
  };
  // A changed line counts once as added and once as deleted. Swapping x and y gives 1 and 1
  // because one of the lines can stay as common to both. "b" and "b\n" are different lines, hence
  // 1 and 1 for a newline gained at the end.
  const std::vector<Case> cases{
      {ten, "1\n2\nthree\n4\n5\n6\n7\neight\n9\n10\n", 2, 2},  // two lines apart
      {ten, ten, 0, 0},
      {ten, "0\n" + ten + "11\n", 2, 0},
      {ten, "1\n2\n3\n7\n8\n9\n10\n", 0, 3},
      {"a\nb", "a\nb\n", 1, 1},  // the last line gains its newline
      {ten, "", 0, 10},
      {"x\ny\n", "y\nx\n", 1, 1},
  };
  for (const Case& c : cases) {
    // Puts the old text in place outside the tool, so each case starts from its own content and is
    // always an overwrite, never a creation.
    write_text(ws / "count.txt", c.before);
    json written = ok_result("write_file", {{"path", "count.txt"}, {"content", c.after}});
    EXPECT_EQ(written["created"], false) << c.after;
    EXPECT_EQ(written["additions"], c.additions) << c.after;
    EXPECT_EQ(written["deletions"], c.deletions) << c.after;
  }
  // Bytes that are no text have no line counts.
  write_text(ws / "blob.bin", std::string("\xff\xfe\x00", 3));
  // The old content isn't valid text, so the count keys are absent altogether rather than zero,
  // which would claim that nothing changed. The write itself still succeeds.
  json blob = ok_result("write_file", {{"path", "blob.bin"}, {"content", "text\n"}});
  EXPECT_FALSE(blob.contains("additions"));
  EXPECT_EQ(blob["created"], false);
}

TEST_F(FileTools, WriteThenOverwriteWithTelemetryModesAndRevisions) {
  // The expected mode depends on the umask: 0666 with 022 masked out is 0644. The mask belongs to
  // the whole process, so it is put back right after the call, before any check.
  const mode_t old_mask = ::umask(022);
  json created = ok_result("write_file", {{"path", "new/dir/a.txt"}, {"content", "hello\n"}});
  ::umask(old_mask);
  // Compares the whole object, so an additional or missing key fails too. The call also had to
  // create both parent folders.
  EXPECT_EQ(created, (json{{"additions", 1},
                           {"bytes", 6},
                           {"created", true},
                           {"deletions", 0},
                           {"path", p("new/dir/a.txt")},
                           {"revision", sha256_hex("hello\n")}}));
  EXPECT_EQ(fs::status(p("new/dir/a.txt")).permissions(), fs::perms(0644));
  json again = ok_result("create_file", {{"file_path", "new/dir/a.txt"}, {"content", ""}});
  EXPECT_EQ(again["created"], false);
  EXPECT_EQ(again["bytes"], 0);
  EXPECT_EQ(again["deletions"], 1);
  EXPECT_EQ(again["additions"], 0);
  EXPECT_EQ(again["revision"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const auto events = edits();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].strategy, "create");
  EXPECT_EQ(events[1].strategy, "overwrite");
  // Telemetry carries only the last two parts of the path: new/dir/a.txt is recorded as dir/a.txt.
  EXPECT_EQ(events[1].path, "dir/a.txt");
  EXPECT_EQ(events[1].status, "applied");

  write_text(ws / "run.sh", "#!/bin/sh\necho one\n");
  // Content is replaced by renaming a new file into place, which would lose the executable bits
  // unless they were carried over; the mode is checked again after the edit.
  fs::permissions(p("run.sh"), fs::perms(0755));
  // The intended order for an edit: read, then pass the revision on. The edit returns the same
  // value as beforeRevision, and its afterRevision has to match what is on disk.
  json read = ok_result("read_file", {{"path", "run.sh"}});
  json edited = ok_result(
      "edit_file",
      {{"path", "run.sh"}, {"old_string", "one"}, {"new_string", "two"}, {"expected_revision", read["revision"]}});
  EXPECT_EQ(edited["strategy"], "exact");
  EXPECT_EQ(edited["firstChangedLine"], 2);
  EXPECT_EQ(edited["beforeRevision"], read["revision"]);
  EXPECT_EQ(edited["afterRevision"], sha256sum_of(ws / "run.sh"));
  EXPECT_EQ(fs::status(p("run.sh")).permissions(), fs::perms(0755));

  // Another program appends: the old revision no longer holds.
  auto shell = testing::run_program({"/bin/sh", "-c", "echo more >> " + p("run.sh")});
  ASSERT_EQ(shell.exit_code, 0);
  // The text after the foreign append, used twice: its hash is the "current" revision in the
  // error, and it must still be there unchanged once the edit is refused.
  const std::string outside = read_text(ws / "run.sh");
  // "two" is still in the file, so the replacement itself would succeed; only the stale revision
  // stops it.
  EXPECT_EQ(error_of("edit_file", {{"path", "run.sh"},
                                   {"old_string", "two"},
                                   {"new_string", "three"},
                                   {"expectedRevision", edited["afterRevision"]}}),
            fmt::format("Revision conflict: file changed since last read (expected {}, current {}). Re-read the "
                        "file before editing.",
                        edited["afterRevision"].get<std::string>(), sha256_hex(outside)));
  EXPECT_EQ(read_text(ws / "run.sh"), outside);
  // Refused edits are reported to telemetry as well, with a reason code in place of a strategy.
  EXPECT_EQ(edits().back().reason, "REVISION_MISMATCH");
  EXPECT_EQ(error_of("edit_file", {{"path", "run.sh"}, {"old_string", ""}, {"new_string", "x"}}),
            "old_string must not be empty when editing an existing file.");
  EXPECT_EQ(edits().back().reason, "EMPTY_TARGET");
}

TEST_F(FileTools, AFailedWriteKeepsTheOldContentAndLeavesNoTemporaryFile) {
  write_text(ws / "keep.txt", "old\n");
  // A process-wide switch that makes the final rename fail. It is turned off before the results
  // are checked, so the error texts are gathered first and compared later.
  fail_atomic_renames_for_tests(EIO);
  const std::string write_error = error_of("write_file", {{"path", "keep.txt"}, {"content", "new\n"}});
  const std::string edit_error =
      error_of("edit_file", {{"path", "keep.txt"}, {"old_string", "old"}, {"new_string", "x"}});
  fail_atomic_renames_for_tests(0);
  EXPECT_EQ(write_error, fmt::format("Failed to write {}: Input/output error (os error 5)", p("keep.txt")));
  EXPECT_EQ(edit_error, write_error);
  EXPECT_EQ(read_text(ws / "keep.txt"), "old\n");
  // The failed overwrite came first, so its event is at the front.
  EXPECT_EQ(edits().front().reason, "WRITE_FAILED");
  // The new content goes to a temporary file before the rename, so a failed rename has to remove
  // that file; a leftover would show up here under its .tmp prefix.
  for (const auto& e : fs::directory_iterator(ws)) EXPECT_FALSE(e.path().filename().string().starts_with(".tmp"));

  // A FIFO in the file's place stays a FIFO: nothing is written, nothing recorded.
  ASSERT_EQ(::mkfifo(p("pipe").c_str(), 0600), 0);
  EXPECT_EQ(error_of("write_file", {{"path", "pipe"}, {"content", "x"}}),
            fmt::format("Failed to write {}: not a regular file", p("pipe")));
  EXPECT_TRUE(fs::is_fifo(p("pipe")));
  // Recording a change that never happened would let a later rollback act on the pipe.
  for (const auto& turn : list_mutation_turns(*ctx.harness.mutation_history, "s1"))
    for (const auto& m : turn.mutations) EXPECT_NE(m.path, p("pipe"));

  EXPECT_EQ(error_of("write_file", {{"path", "x"}}), "write_file requires string `content`.");
  EXPECT_EQ(error_of("edit_file", {{"path", "x"}, {"old_string", "a"}}), "edit_file requires `new_string`.");
  EXPECT_EQ(error_of("delete_file", {{"path", "gone.txt"}}),
            fmt::format("Failed to delete {}: No such file or directory (os error 2)", p("gone.txt")));
  fs::create_directories(ws / "folder");
  EXPECT_EQ(error_of("delete_file", {{"path", "folder"}}),
            fmt::format("Failed to delete {}: Is a directory (os error 21)", p("folder")));
  // The workspace sits directly inside the temporary folder, so "../escape.txt" would land there
  // if the path were let through.
  EXPECT_TRUE(error_of("write_file", {{"path", "../escape.txt"}, {"content", "x"}}).starts_with("Refused"));
  EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
}

TEST_F(FileTools, ChangesAreTrackedAndATurnRollsBackByteForByte) {
  write_text(ws / "edit.txt", "one\r\ntwo\r\n");
  write_text(ws / "doomed.txt", "bye");
  {
    // Indexing creates an empty session to record into. The block ends before any tool runs,
    // because the tools add to this same table, which the mutex guards.
    std::unique_lock lock(torvanel::fs::tracked_changes().mutex);
    torvanel::fs::tracked_changes().sessions["track"];
  }
  // Changes are grouped by turn, and the id must reach the context before the first write;
  // otherwise the rollback below would find nothing under it.
  const std::string turn = begin_mutation_turn(*ctx.harness.mutation_history, "s1");
  ctx.turn_id = turn;
  ok_result("write_file", {{"path", "made.txt"}, {"content", "new"}});
  ok_result("edit_file", {{"path", "edit.txt"}, {"old_string", "two"}, {"new_string", "2"}});
  // Only the matched word changes; the CRLF endings around it survive.
  EXPECT_EQ(read_text(ws / "edit.txt"), "one\r\n2\r\n");
  ok_result("delete_file", {{"path", "doomed.txt"}});
  std::vector<std::string> tracked;
  {
    // Copies the entries out and erases the session under one lock, so that nothing stays behind
    // in the shared table for other tests.
    std::unique_lock lock(torvanel::fs::tracked_changes().mutex);
    for (const auto& c : torvanel::fs::tracked_changes().sessions["track"]) tracked.push_back(c.op + " " + c.path);
    torvanel::fs::tracked_changes().sessions.erase("track");
  }
  // The deletion leaves no entry here, although the mutation history does hold it, as the rollback
  // shows.
  EXPECT_EQ(tracked, (std::vector<std::string>{"write " + p("made.txt"), "write " + p("edit.txt")}));

  // Undoing takes three different forms: the created file is removed, the edited one gets its old
  // bytes back with CRLF intact, and the deleted one is written again.
  auto undone = rollback_mutation_turn(*ctx.harness.mutation_history, "s1", turn, *registry);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_FALSE(fs::exists(p("made.txt")));
  EXPECT_EQ(read_text(ws / "edit.txt"), "one\r\ntwo\r\n");
  EXPECT_EQ(read_text(ws / "doomed.txt"), "bye");
}

TEST_F(FileTools, EditsRefuseAFileOverTheReadLimitAndWriteNothing) {
  const std::uint64_t limit = 10'485'760;
  // Sparse files: a few bytes of text, then a hole up to the size.
  for (auto [name, size] : {std::pair{"over.txt", limit + 1}, std::pair{"at_limit.txt", limit}}) {
    write_text(ws / name, "old\n");
    // Growing a file this way adds a hole that reads as zeros and takes up almost no blocks, which
    // is why st_blocks can show below whether the file was written out in full.
    fs::resize_file(ws / name, size);
  }
  struct stat before;
  ASSERT_EQ(::stat(p("over.txt").c_str(), &before), 0);
  ctx.turn_id = begin_mutation_turn(*ctx.harness.mutation_history, "s1");
  const std::string too_large = "file too large to edit (10485761 bytes > 10485760 byte limit)";
  const std::string patch_refusal = fmt::format("apply_patch read `{}` failed: {}", p("over.txt"), too_large);
  struct Case {
    const char* what;
    const char* tool;
    json args;
    std::string error;
  };
  // The third case puts a valid Add File ahead of the oversized update. added.txt must not appear,
  // so the patch has to read all of its sources before it writes anything.
  const Case cases[] = {
      {"edit_file",
       "edit_file",
       {{"path", "over.txt"}, {"old_string", "old"}, {"new_string", "new"}},
       fmt::format("Failed to read {}: {}", p("over.txt"), too_large)},
      {"patch update",
       "apply_patch",
       {{"patch", "*** Begin Patch\n*** Update File: over.txt\n@@\n-old\n+new\n*** End Patch\n"}},
       patch_refusal},
      {"patch move after an add",
       "apply_patch",
       {{"patch",
         "*** Begin Patch\n*** Add File: added.txt\n+x\n*** Update File: over.txt\n*** Move to: "
         "moved.txt\n@@\n-old\n+new\n"
         "*** End Patch\n"}},
       patch_refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.tool, c.args), c.error);
    struct stat after;
    ASSERT_EQ(::stat(p("over.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_blocks, before.st_blocks);  // never rewritten in full
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read_text(ws / "over.txt").substr(0, 4), "old\n");
    EXPECT_FALSE(fs::exists(ws / "added.txt"));
    EXPECT_FALSE(fs::exists(ws / "moved.txt"));
  }
  // History and telemetry both stay empty: this refusal happens before the edit itself starts,
  // unlike a revision conflict, which does leave an event.
  for (const auto& turn : list_mutation_turns(*ctx.harness.mutation_history, "s1"))
    EXPECT_TRUE(turn.mutations.empty());  // nothing recorded that was not written
  EXPECT_TRUE(edits().empty());

  // At the limit the edit is made.
  EXPECT_EQ(ok_result("edit_file", {{"path", "at_limit.txt"}, {"old_string", "old"}, {"new_string", "new"}})["matches"],
            1);
  // "old" and "new" are equally long, so the file stays at exactly the limit. Zeros from offset 4
  // onwards don't stop the edit, although read_file treats an early NUL as binary.
  EXPECT_EQ(fs::file_size(ws / "at_limit.txt"), limit);
}

// Through the gate in "ask" mode: with approvals not enforced the writers run; with approvals
// enforced and no approval stream, a write is refused with the text naming the tool and the path,
// and nothing is written.
TEST_F(FileTools, TheGateAsksBeforeWritesOnlyWhereApprovalsAreEnforced) {
  ctx.permission_mode = PermissionMode::Ask;
  ToolGateSeams seams;
  // Points the permission rules at a file in the temporary folder that this test never writes, so
  // rules kept elsewhere can't decide the outcome.
  seams.rules_file = dir.path() / "ai-permissions.json";
  ctx.approvals_enforced = false;
  // Calls execute_tool_call directly instead of run(), so that the test can pass its own seams.
  auto patched = execute_tool_call(
      "c1", "apply_patch", {{"patch", "*** Begin Patch\n*** Add File: p.txt\n+x\n*** End Patch\n"}}, ctx, seams);
  EXPECT_TRUE(patched.success) << patched.error.value_or("");
  EXPECT_EQ(read_text(ws / "p.txt"), "x\n");

  ctx.approvals_enforced = true;
  auto written = execute_tool_call("c2", "write_file", {{"path", "w.txt"}, {"content", "y"}}, ctx, seams);
  // ASSERT rather than EXPECT, because the next lines dereference the error, which is only certain
  // to be there after a refusal.
  ASSERT_FALSE(written.success);
  EXPECT_TRUE(written.error->starts_with("Permission required to run `write_file` on `")) << *written.error;
  EXPECT_NE(written.error->find("w.txt"), std::string::npos) << *written.error;
  EXPECT_FALSE(fs::exists(ws / "w.txt"));
}

// The product's routing: each name and alias runs its tool.
// The path gate may answer from the registry's one-second cache of canonical paths; the
// change itself must not: a folder swapped for a link to outside just after the gate's last
// look is refused by every kind of change, and nothing outside is touched.
TEST_F(FileTools, AFolderSwappedForALinkIsNeverWrittenThrough) {
  // The clock always returns this one moment, so a path cached while the folder was real stays
  // valid after the swap. The gate then lets the call through, and the refusal must come from the
  // change itself.
  const auto frozen = std::chrono::steady_clock::now();
  registry->monotonic_clock = [frozen] { return frozen; };  // the cache never goes stale
  const fs::path outside = base / "outside";
  fs::create_directories(outside);
  write_text(outside / "victim.txt", "outside\n");

  // The folder named is the direct parent of the target: for sub/deeper/config it is sub/deeper,
  // even though the link is at sub.
  const auto refusal_for = [&](std::string_view folder) {
    return fmt::format("Refused: the way to `{}` now passes through a link; it was checked without one.", p(folder));
  };
  const std::string refusal = refusal_for("sub");
  // Each tool wraps the same refusal in its own words. edit_file reports "Failed to write" and not
  // "Failed to read", so it is the write step that refuses.
  const struct {
    std::string tool;
    json args;
    std::string error;
  } changes[] = {
      {"write_file",
       {{"path", "sub/config"}, {"content", "x"}},
       fmt::format("Failed to write {}: {}", p("sub/config"), refusal)},
      {"write_file",
       {{"path", "sub/deeper/config"}, {"content", "x"}},
       fmt::format("Failed to write {}: {}", p("sub/deeper/config"), refusal_for("sub/deeper"))},
      {"delete_file",
       {{"path", "sub/victim.txt"}},
       fmt::format("Failed to delete {}: {}", p("sub/victim.txt"), refusal)},
      {"edit_file",
       {{"path", "sub/victim.txt"}, {"old_string", "outside"}, {"new_string", "x"}},
       fmt::format("Failed to write {}: {}", p("sub/victim.txt"), refusal)},
      {"apply_patch",
       {{"patch", "*** Begin Patch\n*** Add File: sub/added.txt\n+x\n*** End Patch\n"}},
       fmt::format("apply_patch create_dir `{}` failed: {}", p("sub"), refusal)},
      {"apply_patch",
       {{"patch", "*** Begin Patch\n*** Delete File: sub/victim.txt\n*** End Patch\n"}},
       fmt::format("apply_patch delete `{}` failed: {}", p("sub/victim.txt"), refusal)},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.tool + " " + change.args.dump());
    // The gate looks while `sub` is a real folder, then it becomes a link to outside.
    fs::remove_all(ws / "sub");
    fs::create_directories(ws / "sub");
    // Same text as the victim outside, so an edit or delete that followed the link would find just
    // what it looks for and do visible harm.
    write_text(ws / "sub/victim.txt", "outside\n");
    // These two calls succeed and make the gate resolve paths under `sub` while it is still a real
    // folder, which is what fills the cache.
    ok_result("write_file", {{"path", "sub/x.txt"}, {"content", "inside"}});
    ok_result("read_file", {{"path", "sub/victim.txt"}});
    fs::remove_all(ws / "sub");
    fs::create_directory_symlink(outside, ws / "sub");
    EXPECT_EQ(error_of(change.tool, change.args), change.error);
    EXPECT_EQ(read_text(outside / "victim.txt"), "outside\n");
    std::set<std::string> names;
    // Listing the names catches a new file of any kind, including a temporary one left over from a
    // refused write.
    for (const auto& e : fs::directory_iterator(outside)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"victim.txt"});
    // Removes the link and not its target, so the write after the loop can create `sub` as a real
    // folder.
    fs::remove(ws / "sub");
  }
  // Without a swap the same changes go through.
  EXPECT_EQ(ok_result("write_file", {{"path", "sub/deeper/config"}, {"content", "x"}})["path"], p("sub/deeper/config"));
  EXPECT_EQ(read_text(ws / "sub/deeper/config"), "x");
}

TEST_F(FileTools, AliasesRunTheirTool) {
  write_text(ws / "a.txt", "a");
  // Besides the two tool names, this covers `target` as another spelling of `path`.
  for (std::string_view name : {"read", "read_file"}) EXPECT_EQ(ok_result(name, {{"target", "a.txt"}})["content"], "a");
  // With empty arguments, the error names the tool that actually ran, which shows where the call
  // was routed.
  EXPECT_EQ(error_of("read_image", json::object()), "read_image requires `file_path`.");
  EXPECT_EQ(error_of("apply_patch", json::object()), "apply_patch requires `patch`.");
}

}  // namespace
}  // namespace torvanel::harness
