// The query planner's table, the workspace grep against ripgrep on a tree full of ignore rules
// and odd files, its caps and globs, and the two commands in process and through torvanel-call.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "modules/harness/area.hpp"
#include "modules/harness/grep_query/grep_query.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using Mode = GrepQueryMode;

// Each row gives a requested mode, a query and the plan expected from them. The Auto rows show the
// fallback: "a.b" is kept as an expression, while "foo(" has an open group, so it is escaped to
// "foo\(" and reported as literal. A query without metacharacters, such as "Router", is literal
// from the start. Surrounding blanks are trimmed before anything else is decided.
TEST(GrepQueryPlan, ModesTimesQueries) {
  struct Case {
    Mode mode;
    const char* query;
    const char* pattern;
    // The mode the plan reports, which can differ from the one asked for: Auto resolves to one of
    // the other two, and a blank query comes back as literal even when regex was requested.
    Mode used;
    // True where escaping changed the text. "plain" in literal mode stays as it is and reports
    // false, "a.b" becomes "a\.b" and reports true.
    bool escaped;
    const char* error;
  };
  // The rows hold plain character pointers so that nullptr can mean "no error". Taking data() for
  // that relies on both constants ending in a NUL.
  const char* unbalanced = kUnbalancedRegexError.data();
  const char* empty = kEmptyQueryError.data();
  const Case cases[] = {
      {Mode::Auto, "a.b", "a.b", Mode::Regex, false, nullptr},
      {Mode::Auto, "foo(", "foo\\(", Mode::Literal, true, nullptr},
      {Mode::Auto, "*abc", "\\*abc", Mode::Literal, true, nullptr},  // balanced, but no expression
      {Mode::Auto, "items[0", "items\\[0", Mode::Literal, true, nullptr},
      {Mode::Auto, "a\\", "a\\\\", Mode::Literal, true, nullptr},
      {Mode::Auto, "[x", "\\[x", Mode::Literal, true, nullptr},
      {Mode::Auto, "a)", "a\\)", Mode::Literal, true, nullptr},
      {Mode::Auto, "   ", "", Mode::Literal, false, empty},
      {Mode::Auto, "a{", "a{", Mode::Regex, false, nullptr},  // RE2 reads a lone brace literally
      {Mode::Auto, "  Router\t", "Router", Mode::Literal, false, nullptr},
      {Mode::Auto, "[]", "\\[\\]", Mode::Literal, true, nullptr},  // balanced here, refused by RE2
      {Mode::Literal, "a.b", "a\\.b", Mode::Literal, true, nullptr},
      {Mode::Literal, "foo(", "foo\\(", Mode::Literal, true, nullptr},
      {Mode::Literal, "*abc", "\\*abc", Mode::Literal, true, nullptr},
      {Mode::Literal, "items[0", "items\\[0", Mode::Literal, true, nullptr},
      {Mode::Literal, "a\\", "a\\\\", Mode::Literal, true, nullptr},
      {Mode::Literal, "[x", "\\[x", Mode::Literal, true, nullptr},
      {Mode::Literal, "a)", "a\\)", Mode::Literal, true, nullptr},
      {Mode::Literal, "   ", "", Mode::Literal, false, empty},
      {Mode::Literal, "a{", "a\\{", Mode::Literal, true, nullptr},
      {Mode::Literal, "plain", "plain", Mode::Literal, false, nullptr},
      {Mode::Regex, "a.b", "a.b", Mode::Regex, false, nullptr},
      {Mode::Regex, "foo(", "foo(", Mode::Regex, false, unbalanced},
      {Mode::Regex, "*abc", "*abc", Mode::Regex, false, nullptr},  // not compiled by the planner
      {Mode::Regex, "items[0", "items[0", Mode::Regex, false, unbalanced},
      {Mode::Regex, "a\\", "a\\", Mode::Regex, false, unbalanced},
      {Mode::Regex, "[x", "[x", Mode::Regex, false, unbalanced},
      {Mode::Regex, "a)", "a)", Mode::Regex, false, unbalanced},
      {Mode::Regex, "   ", "", Mode::Literal, false, empty},
      {Mode::Regex, "a{", "a{", Mode::Regex, false, nullptr},
  };
  for (const auto& c : cases) {
    // The mode's numeric value indexes the name table, so the table has to keep the order of the
    // enumerators, or a failure would be traced under the wrong mode.
    SCOPED_TRACE(std::string(kGrepQueryModeNames[static_cast<int>(c.mode)]) + " " + c.query);
    const GrepQueryPlan plan = build_grep_query_plan(c.query, c.mode, false);
    EXPECT_EQ(plan.pattern, c.pattern);
    EXPECT_EQ(plan.mode, c.used);
    EXPECT_EQ(plan.escaped, c.escaped);
    // A nullptr row becomes nullopt, so rows without an error also check that the plan carries
    // none. A null pointer must not reach the std::string constructor, hence the test before it.
    EXPECT_EQ(plan.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
  }
}

// The check follows escapes and character classes instead of counting brackets. In "[(]" the
// parenthesis is inside a class and needs no partner; in "[\]]" the escaped bracket leaves the
// class open and the last one closes it. ")(" has equal counts but closes before it opens, so it
// fails, as does a lone trailing backslash. Braces are not looked at: "a{2" passes.
TEST(GrepQueryPlan, BalanceCheckAndEscaping) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},    {"(a)", true},   {"[(]", true}, {"[\\]]", true}, {"\\(", true}, {"a{2", true},
      {")(", false}, {"((a)", false}, {"[a", false}, {"\\", false},   {"[]", true},  {"(?:x|[)])", true},
  };
  for (const auto& [text, balanced] : cases) EXPECT_EQ(regex_syntax_is_balanced(text), balanced) << text;
  // Each metacharacter gets one backslash, the backslash itself included. Space, letters, hyphen,
  // slash and hash pass through unchanged, so a literal path or word stays readable in the plan.
  EXPECT_EQ(escape_regex_metachars("\\.+*?()|[]{}^$ a-z/#"), "\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$ a-z/#");
}

// ---- the tree against ripgrep ------------------------------------------------------------------

using HitKey = std::tuple<std::string, std::uint64_t, std::string>;

// Keeps the hits in the order the grep returned them, because the tests below check that order as
// well as the contents. The absolute path is left out, since ripgrep's output has no such column
// to compare with.
std::vector<HitKey> keys(const WorkspaceGrepResult& r) {
  std::vector<HitKey> out;
  for (const auto& h : r.hits) out.emplace_back(h.rel, h.line, h.text);
  return out;
}

// Every rule source hides a file of its own, so a source the walk failed to honour shows up as one
// extra, easily named hit. The remaining files test the limits of those rules: hidden folders that
// must be searched, a file that shares its name with a skipped folder, size, encoding, NUL bytes
// and links.
struct OracleTree : ::testing::Test {
  testing::TempHome home;
  testing::TempDir top;
  fs::path root;

  OracleTree() {
    // The workspace sits one level below the temporary folder so that an ignore file can be placed
    // in its parent; rules from above the search root have to apply too.
    root = top.path() / "ws";
    auto put = [&](const std::string& rel, const std::string& text) { testing::write_text(root / rel, text); };
    fs::create_directories(root / ".git/info");
    put(".git/info/exclude", "excluded.txt\n");
    put(".git/HEAD.txt", "needle in the repository folder\n");
    // git's default global ignore file is git/ignore in the user's config folder. It goes into the
    // temporary home, so the developer's own rules play no part.
    testing::write_text(home.config_home() / "git/ignore", "globalignored.txt\n");
    testing::write_text(top.path() / ".ignore", "parentignored.txt\n");
    put(".gitignore", "*.log\n");
    put(".ignore", "dotignored.txt\n");
    // Carriage returns must not appear in the hit texts. The third line matches only when case is
    // ignored.
    put("src/main.ts", "const a = 1;\r\nlet needle = 2;\r\nNEEDLE again\r\n");
    put("src/nested/.gitignore", "ignored_sub.txt\n");
    put("src/nested/ignored_sub.txt", "needle\n");
    put("src/nested/kept.txt", "a needle here\n");
    put("excluded.txt", "needle\n");
    put("globalignored.txt", "needle\n");
    put("parentignored.txt", "needle\n");
    put("dotignored.txt", "needle\n");
    put("run.log", "needle\n");
    put(".github/workflows/ci.yml", "run: needle\n");
    put(".env", "SECRET=needle\n");
    put("build/out.txt", "needle\n");
    // A regular file named like a skipped folder. It must be found, which shows that the folder
    // names apply to directories alone.
    put("sub/build", "needle in a file named build\n");
    put("node_modules/x/index.js", "needle\n");
    put("lib/target/t.rs", "needle\n");
    put("py/__pycache__/m.pyc", "needle\n");
    put("py/.venv/lib.py", "needle\n");
    put("binary.dat", std::string("needle one\nneedle two") + '\0' + "needle after\n");
    put("latin.txt", "needle first\nbad \xff needle\nneedle after\n");
    put("multi.txt", "x\nneedle\ny\nNeedle\n");
    // "needle\n" is seven bytes and replaces seven, so the file stays at exactly 5,242,880 bytes,
    // the limit also given to ripgrep. The second file is one byte longer: the first must be
    // searched and the second must not.
    std::string big(5'242'880, 'x');
    big.replace(0, 7, "needle\n");
    put("big_exact.txt", big);
    put("big_over.txt", big + "x");
    fs::create_directories(root / "real");
    put("real/inside.txt", "needle inside\n");
    // Both links lead to content that is also reachable directly. Following them would report
    // real/inside.txt and multi.txt a second time under the link names.
    fs::create_directory_symlink(root / "real", root / "linkdir");
    fs::create_symlink(root / "multi.txt", root / "linkfile.txt");
  }
};

// ripgrep's hits for the same search, as (rel, line, text) with carriage returns dropped.
std::set<HitKey> ripgrep_hits(const fs::path& root) {
  // Changing into the root makes the printed paths relative. --no-config keeps a personal ripgrep
  // configuration out, --hidden lets .github be searched, and -i -F match the plain,
  // case-insensitive query used by the test. --null ends the path with a NUL, so a colon in a file
  // name cannot be taken for the separator after it. The root is put in single quotes and
  // therefore must not contain one.
  std::string cmd = "cd '" + root.string() + "' && rg --no-config --hidden -n -i -F --no-heading --null " +
                    "--max-filesize 5242880 --no-messages";
  // The leading "!" excludes and the trailing slash limits the glob to folders, so the file
  // sub/build stays in ripgrep's result.
  for (auto dir : kSkippedSearchDirs) cmd += " -g '!" + std::string(dir) + "/'";
  cmd += " needle .";
  auto run = testing::run_program({"/bin/sh", "-c", cmd});
  // ripgrep exits with 1 when nothing matched, so 0 also means there is output to parse.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::set<HitKey> out;
  std::size_t at = 0;
  while (at < run.out.size()) {
    // A record reads path, NUL, line number, colon, text, newline. "./multi.txt", NUL, "2:needle"
    // becomes ("multi.txt", 2, "needle"). The colon is searched from the NUL onward and only the
    // first one is used, so colons within the text, as in "run: needle", stay part of it.
    const auto nul = run.out.find('\0', at);
    const auto colon = run.out.find(':', nul);
    const auto end = run.out.find('\n', colon);
    std::string rel = run.out.substr(at, nul - at);
    if (rel.starts_with("./")) rel.erase(0, 2);
    std::string text = run.out.substr(colon + 1, end - colon - 1);
    while (!text.empty() && text.back() == '\r') text.pop_back();
    out.emplace(rel, std::stoull(run.out.substr(nul + 1, colon - nul - 1)), text);
    at = end + 1;
  }
  return out;
}

TEST_F(OracleTree, SameHitsAsRipgrepMinusTheDialect) {
  if (testing::run_program({"/bin/sh", "-c", "command -v rg"}).exit_code != 0) GTEST_SKIP() << "ripgrep missing";
  std::set<HitKey> expected = ripgrep_hits(root);
  ASSERT_FALSE(expected.empty());
  // The differences of this grep: sensitive files are skipped, a NUL ends the text (what came
  // before it is searched here; ripgrep drops the binary file), and a matching line that is not
  // UTF-8 ends its file.
  std::erase_if(expected, [](const HitKey& k) {
    const auto& rel = std::get<0>(k);
    return rel == ".env" || rel == "binary.dat" || (rel == "latin.txt" && std::get<1>(k) >= 2);
  });
  expected.emplace("binary.dat", 1, "needle one");
  expected.emplace("binary.dat", 2, "needle two");

  std::vector<HitKey> first;
  // The same search is repeated because the result must not depend on timing: the first run is
  // compared with ripgrep, the other 19 with the first, order included.
  for (int run = 0; run < 20; ++run) {
    auto result = run_workspace_grep(root.string(), "needle", Mode::Auto, false, {}, 2000);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->truncated);
    const auto got = keys(*result);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    if (run == 0) {
      first = got;
      EXPECT_EQ(std::set<HitKey>(got.begin(), got.end()), expected);
      // Comparing sets hides duplicates. The size check catches a hit that was reported twice.
      EXPECT_EQ(got.size(), expected.size());
      for (const auto& h : result->hits) EXPECT_EQ(h.path, root.string() + "/" + h.rel);
    } else {
      EXPECT_EQ(got, first) << "run " << run;
    }
  }
}

TEST_F(OracleTree, CountsFilesTheWalkReached) {
  auto result = run_workspace_grep(root.string(), "needle", Mode::Literal, true, {}, 200);
  ASSERT_TRUE(result) << result.error();
  // Every regular file the walk reached, skipped ones (.env, big_over.txt) included; ignored
  // files, links and the heavy folders are never reached.
  EXPECT_EQ(result->files_scanned, 14u);
  const auto got = keys(*result);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const HitKey& k) { return std::get<0>(k) == "multi.txt"; }), 1);
  EXPECT_TRUE(std::count(got.begin(), got.end(), HitKey{"big_exact.txt", 1, "needle"}));
}

// ---- caps and globs ----------------------------------------------------------------------------

std::string lines_of(int n, const std::string& word) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word + " " + std::to_string(i) + "\n";
  return out;
}

TEST(WorkspaceGrep, HitCapsAndLimits) {
  testing::TempDir dir;
  dir.write("one.txt", lines_of(250, "hit"));
  auto all = run_workspace_grep(dir.path().string(), "hit", Mode::Auto, false, {}, 2000);
  ASSERT_TRUE(all) << all.error();
  // One file yields at most 200 hits. The 50 lines beyond that are dropped without setting
  // truncated; the flag belongs to the overall limit, as the next search shows with 150.
  EXPECT_EQ(all->hits.size(), 200u);
  EXPECT_FALSE(all->truncated);
  EXPECT_EQ(all->hits.back().line, 200u);

  auto some = run_workspace_grep(dir.path().string(), "hit", Mode::Auto, false, {}, 150);
  ASSERT_TRUE(some);
  EXPECT_EQ(some->hits.size(), 150u);
  EXPECT_TRUE(some->truncated);
  EXPECT_EQ(some->hits.back().line, 150u);

  // Eleven files of 200 hits plus the 200 from one.txt offer 2,400, more than the highest limit,
  // so each search below has to end truncated.
  for (int i = 0; i < 11; ++i) dir.write("many/f" + std::to_string(i) + ".txt", lines_of(200, "hit"));
  // The requested limit is brought into the range 1 to 2000: 0 still returns one hit and 5000
  // returns 2000.
  const std::pair<std::uint64_t, std::size_t> limits[] = {{0, 1}, {1, 1}, {5000, 2000}, {2000, 2000}};
  for (auto [max, want] : limits) {
    auto r = run_workspace_grep(dir.path().string(), "hit", Mode::Auto, false, {}, max);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hits.size(), want) << max;
    EXPECT_TRUE(r->truncated) << max;
    EXPECT_TRUE(std::is_sorted(r->hits.begin(), r->hits.end(), [](const GrepHit& a, const GrepHit& b) {
      // Paths are ordered as text, so many/f10.txt comes before many/f2.txt; lines within a file
      // are ordered as numbers.
      return std::tie(a.rel, a.line) < std::tie(b.rel, b.line);
    }));
  }
}

TEST(WorkspaceGrep, GlobsAndErrors) {
  testing::TempDir dir;
  // d.tsx and x/a.TS are near misses for "*.ts": one has a longer extension, the other differs in
  // case.
  for (const char* rel : {"a.ts", "deep/er/b.ts", "types/c.d.ts", "d.tsx", "e.js", "x/a.TS"}) dir.write(rel, "word\n");
  auto rels = [&](std::vector<std::string> globs) {
    auto r = run_workspace_grep(dir.path().string(), "word", Mode::Auto, false, globs, 200);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    if (r)
      for (const auto& h : r->hits) out.push_back(h.rel);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(rels({"**/*.ts", "!**/*.d.ts"}), (V{"a.ts", "deep/er/b.ts"}));
  // A glob is matched against the whole relative path and a star also crosses slashes, which is
  // how "*.ts" reaches deep/er/b.ts.
  EXPECT_EQ(rels({"*.ts"}), (V{"a.ts", "deep/er/b.ts", "types/c.d.ts"}));
  // Blank entries are dropped and the others trimmed. With exclusions alone, everything not
  // excluded is searched.
  EXPECT_EQ(rels({"  ", "!*.ts", " !*.tsx "}), (V{"e.js", "x/a.TS"}));
  // x/a.TS is absent because the match starts at the beginning of the path, and that path begins
  // with "x/".
  EXPECT_EQ(rels({"{a,e}.*"}), (V{"a.ts", "e.js"}));

  // The message quotes the glob after trimming but with its "!", in the form the user would
  // recognise.
  auto bad = run_workspace_grep(dir.path().string(), "word", Mode::Auto, false, {" !a[ "}, 200);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid exclude glob !a[: ")) << bad.error();
  // Both globs are broken; the include is the one reported.
  bad = run_workspace_grep(dir.path().string(), "word", Mode::Auto, false, {"b[", "!c["}, 200);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid include glob b[: ")) << bad.error();

  const std::string missing = (dir.path() / "nope").string();
  EXPECT_EQ(run_workspace_grep(missing, "word", Mode::Auto, false, {}, 200).error(),
            "search root does not exist: " + missing);
  // The query is checked before the root, so a blank query on a missing folder gives the query's
  // error.
  EXPECT_EQ(run_workspace_grep(missing, "  ", Mode::Auto, false, {}, 200).error(), "Empty search query.");
  // The planner accepts "*abc" because its brackets balance. The failure comes when the grep
  // compiles the expression.
  auto regex = run_workspace_grep(dir.path().string(), "*abc", Mode::Regex, false, {}, 200);
  ASSERT_FALSE(regex);
  EXPECT_TRUE(regex.error().starts_with("regex build error: ")) << regex.error();
}

TEST(WorkspaceGrep, FileCapCountsTheFileThatHitsIt) {
  testing::TempDir dir;
  // Fifty folders of 1000 empty files and one folder with a single file make 50,001, one more than
  // the cap.
  for (int d = 0; d < 51; ++d) {
    const fs::path sub = dir.path() / ("d" + std::to_string(d));
    fs::create_directory(sub);
    for (int f = 0; f < (d == 50 ? 1 : 1000); ++f) std::ofstream(sub / std::to_string(f));
  }
  auto r = run_workspace_grep(dir.path().string(), "word", Mode::Auto, false, {}, 200);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->files_scanned, 50'001u);

  // With that one file gone the tree holds exactly 50,000, which is still a complete search.
  fs::remove(dir.path() / "d50/0");
  r = run_workspace_grep(dir.path().string(), "word", Mode::Auto, false, {}, 200);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->files_scanned, 50'000u);
}

// ---- the commands ------------------------------------------------------------------------------

struct GrepCommands : ::testing::Test {
  testing::TempHome home;
  testing::TempDir work;
  host::AppContext ctx;
  static constexpr auto kRows = commands();

  GrepCommands() {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(ctx.states.manage(std::make_shared<HarnessState>()));
    work.write("src/router.ts", "export class Router {}\n");
  }
  Result<json> call(std::string_view name, json args) {
    return testing::call_command(kRows, name, std::move(args), ctx);
  }
};

TEST_F(GrepCommands, DefaultsKeysAndErrors) {
  auto plan = testing::call_command_ordered(kRows, "harness_plan_grep_query", {{"query", "router"}}, ctx);
  ASSERT_TRUE(plan);
  // The two commands differ in their default: a plan made alone is case-sensitive, while the grep
  // below ignores case and so finds "Router" for "router". Comparing the dumped text pins the
  // order of the keys too.
  EXPECT_EQ(plan->dump(), R"({"pattern":"router","mode":"literal","escaped":false,"caseSensitive":true})");
  auto grep =
      testing::call_command_ordered(kRows, "harness_grep", {{"root", work.path().string()}, {"query", "router"}}, ctx);
  ASSERT_TRUE(grep) << grep.error();
  const std::string path = (work.path() / "src/router.ts").string();
  EXPECT_EQ(grep->dump(), R"({"hits":[{"path":")" + path +
                              R"(","rel":"src/router.ts","line":1,"text":"export class Router {}"}],)" +
                              R"("truncated":false,"filesScanned":1,"plan":{"pattern":"router","mode":"literal",)" +
                              R"("escaped":false,"caseSensitive":false}})");
  auto sensitive = call("harness_grep", {{"root", work.path().string()}, {"query", "router"}, {"caseSensitive", true}});
  ASSERT_TRUE(sensitive);
  EXPECT_EQ((*sensitive)["hits"], json::array());
  // The mode may also be an object with the variant as its key. Auto would have kept "a.b" as an
  // expression, so the escaped dot proves that literal was taken.
  auto object_mode = call("harness_plan_grep_query", {{"query", "a.b"}, {"mode", {{"literal", nullptr}}}});
  ASSERT_TRUE(object_mode);
  EXPECT_EQ((*object_mode)["pattern"], "a\\.b");
  // A null mode counts as not given. The blank query is reported inside a successful result, not
  // as a failed call.
  EXPECT_EQ((*call("harness_plan_grep_query", {{"query", " "}, {"mode", nullptr}}))["error"], "Empty search query.");

  const std::string names = "unknown variant `{}`, expected one of `auto`, `literal`, `regex`";
  // The object form and the string form of an unknown mode must give the same message, each naming
  // the variant it was given.
  for (const auto& [mode, got] : {std::pair{json{{"bogus", 1}}, "bogus"}, std::pair{json("x"), "x"}}) {
    for (const char* command : {"harness_grep", "harness_plan_grep_query"}) {
      auto r = call(command, {{"root", work.path().string()}, {"query", "a"}, {"mode", mode}});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(),
                fmt::format("invalid args `mode` for command `{}`: ", command) + fmt::format(fmt::runtime(names), got));
    }
  }
  EXPECT_EQ(
      call("harness_grep",
           {{"root", work.path().string()}, {"query", "a"}, {"workspace", {{"kind", "wsl"}, {"distro", "Ubuntu"}}}})
          .error(),
      "WSL workspaces are not available on Linux");
}

TEST_F(GrepCommands, ThroughTorvanelCall) {
  const std::string call = testing::built_program("torvanel-call");
  auto plan = testing::run_program({call, "harness_plan_grep_query", R"({"query":"router"})"});
  ASSERT_EQ(plan.exit_code, 0) << plan.out << plan.err;
  EXPECT_EQ(json::parse(plan.out)["caseSensitive"], true);

  auto grep =
      testing::run_program({call, "harness_grep", json{{"root", work.path().string()}, {"query", "router"}}.dump()});
  ASSERT_EQ(grep.exit_code, 0) << grep.out << grep.err;
  EXPECT_EQ(json::parse(grep.out)["hits"][0]["text"], "export class Router {}");

  auto regex = testing::run_program({call, "harness_plan_grep_query", R"({"query":"*abc","mode":"regex"})"});
  ASSERT_EQ(regex.exit_code, 0);
  // The same query succeeds here and fails in the grep below, since planning does not compile the
  // expression.
  EXPECT_FALSE(json::parse(regex.out).contains("error"));
  auto failed = testing::run_program(
      {call, "harness_grep", json{{"root", work.path().string()}, {"query", "*abc"}, {"mode", "regex"}}.dump()});
  EXPECT_EQ(failed.exit_code, 1);
  // A failed command exits with 1 and prints its error to standard output as a JSON string, which
  // is why it is parsed before it is compared.
  EXPECT_TRUE(json::parse(failed.out).get<std::string>().starts_with("regex build error: ")) << failed.out;

  auto bogus = testing::run_program({call, "harness_plan_grep_query", R"({"query":"a","mode":{"bogus":1}})"});
  EXPECT_EQ(bogus.exit_code, 1);
  EXPECT_NE(bogus.out.find("expected one of `auto`, `literal`, `regex`"), std::string::npos) << bogus.out;
}

}  // namespace
}  // namespace torvanel::harness
