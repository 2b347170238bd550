// The content search, repository index and map, and memory tools: their argument shaping in
// process, and the whole call through torvanel-call --stdio (the direct tool command), where the
// search is held against ripgrep and a memory saved by one process is found by the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "modules/harness/grep_query/grep_query.hpp"
#include "modules/harness/memory/memory_store.hpp"
#include "modules/harness/telemetry/telemetry_store.hpp"
#include "modules/harness/tools/memory_tools.hpp"
#include "modules/harness/tools/search_tools.hpp"
#include "modules/harness/tools/tool_workspace.hpp"
#include "support/run_program.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Every test starts from the same four files, chosen so that letter case and file type change the
// answer: the word items is on one line of notes.md, two lines of src/app.ts and, in capitals
// only, one line of src/view.tsx, while src/util.ts has none.
class SearchTools : public testing_support::ToolWorkspace {
 protected:
  // The base SetUp runs first because the writes below go under ws, which the base class holds.
  void SetUp() override {
    ToolWorkspace::SetUp();
    write_text(ws / "src/app.ts",
               "import { helper } from './util';\nexport const items = [1];\nitems[0] = helper();\n");
    write_text(ws / "src/util.ts", "export function helper() { return 1; }\n");
    write_text(ws / "src/view.tsx", "const ITEMS = 2;\n");
    write_text(ws / "notes.md", "items in notes\n");
  }
  // Gives one entry per hit, not per file, in the order of the result. A file with two matching
  // lines appears twice, and comparing the list also checks the order. The result must hold a hits
  // array, so callers use it on searches that succeed.
  std::vector<std::string> rels(const ToolExecutionResult& r) {
    std::vector<std::string> out;
    for (const json& hit : r.result["hits"]) out.push_back(hit["rel"].get<std::string>());
    return out;
  }
};

TEST_F(SearchTools, IncludeGlobsFromTextOrArray) {
  using V = std::vector<std::string>;
  // A text is split at commas, an array is taken entry by entry. In the array the number and the
  // null are skipped without an error, and " c " keeps its spaces. A number or an object gives no
  // globs at all.
  const std::vector<std::tuple<json, V>> cases = {
      {json("*.{ts,tsx},src/**"), V{"*.{ts,tsx}", "src/**"}},  // the comma inside braces does not split
      {json::array({"a/**", 3, nullptr, "!b/*.md", " c "}), V{"a/**", "!b/*.md", " c "}},  // kept as given
      {json(7), V{}},
      {json::object(), V{}},
  };
  for (const auto& [include, expected] : cases) EXPECT_EQ(grep_include_globs(&include), expected) << include;
  // A null pointer stands for an absent argument and gives the same empty list as an unusable one.
  EXPECT_EQ(grep_include_globs(nullptr), V{});
}

TEST_F(SearchTools, GrepSearchShapesItsArguments) {
  // This plain search is the reference that the aliases are compared with, so it carries no option
  // besides the query.
  auto all = run("grep_search", {{"query", "items"}});
  ASSERT_TRUE(all.success) << all.error.value_or("");
  // The 16 characters are the brace, the quoted 12-letter name (14) and the colon.
  EXPECT_EQ(all.result.dump().substr(0, 16), R"({"filesScanned":)");  // keys in byte order
  // The ITEMS line of view.tsx is among the hits because a search ignores case unless told
  // otherwise.
  EXPECT_EQ(rels(all), (std::vector<std::string>{"notes.md", "src/app.ts", "src/app.ts", "src/view.tsx"}));
  // Comparing the whole object also fails on an added member. Lines count from 1, and the text
  // comes without its line break.
  const json& hit = all.result["hits"][0];
  EXPECT_EQ(hit,
            (json{{"line", 1}, {"path", (ws / "notes.md").string()}, {"rel", "notes.md"}, {"text", "items in notes"}}));
  EXPECT_EQ(all.result["plan"],
            (json{{"caseSensitive", false}, {"escaped", false}, {"mode", "literal"}, {"pattern", "items"}}));

  // The aliases run the same search; case sensitivity, include globs and the limit are read.
  for (std::string_view alias : {"grep", "torvgrep"}) EXPECT_EQ(run(alias, {{"pattern", "items"}}).result, all.result);
  // Only the capital ITEMS of view.tsx drops out, taking four hits to three.
  EXPECT_EQ(rels(run("grep_search", {{"query", "items"}, {"caseSensitive", true}})),
            (std::vector<std::string>{"notes.md", "src/app.ts", "src/app.ts"}));
  // The text splits into two globs. The first lets in the .ts and .tsx files and so leaves out
  // notes.md, the second takes app.ts away again, and util.ts passes but has no match.
  EXPECT_EQ(rels(run("grep_search", {{"query", "items"}, {"include", "*.{ts,tsx},!**/app.ts"}})),
            (std::vector<std::string>{"src/view.tsx"}));
  // The 5 is dropped and the search goes on with "*.md" alone.
  EXPECT_EQ(rels(run("grep_search", {{"query", "items"}, {"include", json::array({"*.md", 5})}})),
            (std::vector<std::string>{"notes.md"}));
  // Four lines match, so a limit of two must both shorten the list and set the truncated flag.
  auto limited = run("grep_search", {{"query", "items"}, {"max_results", 2}});
  EXPECT_EQ(limited.result["hits"].size(), 2u);
  EXPECT_TRUE(limited.result["truncated"].get<bool>());
  EXPECT_EQ(rels(run("grep_search", {{"query", "helper"}, {"path", "src"}})).size(), 3u);

  // Only the exact "regex" selects a regular expression: "Regex" plans automatically, so the
  // unbalanced bracket falls back to an escaped literal instead of failing.
  auto auto_mode = run("grep_search", {{"query", "items[0"}, {"mode", "Regex"}});
  ASSERT_TRUE(auto_mode.success);
  EXPECT_EQ(auto_mode.result["plan"]["mode"], "literal");
  // The flag is what tells this fallback from a plain literal: the search for items above has the
  // same mode but escaped false.
  EXPECT_TRUE(auto_mode.result["plan"]["escaped"].get<bool>());
  // Only the third line of app.ts holds the text items[0, so the bracket was matched as a
  // character.
  EXPECT_EQ(rels(auto_mode), (std::vector<std::string>{"src/app.ts"}));
  // The same query under an explicit regex mode is an error, with no fallback.
  EXPECT_EQ(run("grep_search", {{"query", "items[0"}, {"mode", "regex"}}).error, std::string(kUnbalancedRegexError));
  // A query of spaces is present but empty, and has its own message, apart from the one for a
  // missing query below.
  EXPECT_EQ(run("grep_search", {{"query", "  "}}).error, std::string(kEmptyQueryError));

  // The query must be a text; a present `query` decides alone.
  for (const json& args : {json::object(), json{{"query", 5}, {"pattern", "items"}}, json("items")}) {
    // The three shapes are no query, a number as query beside a usable pattern, and arguments that
    // are not an object. The second shows that pattern does not step in for a bad query.
    auto missing = run("grep_search", args);
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.error, "grep_search requires `query`.") << args;
  }
}

TEST_F(SearchTools, RepoIndexAnswersTheQueryAndRecordsTelemetry) {
  // Without an operation the tool answers with the summary, as the telemetry below confirms.
  auto summary = run("repo_index", json::object());
  ASSERT_TRUE(summary.success) << summary.error.value_or("");
  // SetUp writes four files, so at least one of them is not counted. The later checks rely on this
  // 3 as their base.
  EXPECT_EQ(summary.result["files"], 3);
  auto search = run("repo_index", {{"operation", "search"}, {"query", "helper"}, {"limit", 5}});
  ASSERT_TRUE(search.success);
  ASSERT_TRUE(search.result["results"].is_array());

  auto events = telemetry_events(*ctx.harness.telemetry);
  ASSERT_EQ(events.size(), 2u);
  // get_if gives null when an event is of another kind, so the assertion on both pointers must
  // come before they are read.
  const auto* first = std::get_if<IndexTelemetry>(&events[0]);
  const auto* second = std::get_if<IndexTelemetry>(&events[1]);
  ASSERT_TRUE(first && second);
  // A set leaves open in which order the store returns the events, yet still fails if both carry
  // the same operation.
  std::set<std::string> operations{first->operation, second->operation};
  EXPECT_EQ(operations, (std::set<std::string>{"summary", "search"}));
  for (const auto* event : {first, second}) {
    // The count means different things: the number of indexed files for a summary, the number of
    // results returned for a search.
    const std::uint64_t expected = event->operation == "summary" ? 3 : search.result["results"].size();
    EXPECT_EQ(event->result_count, expected);
  }

  // A write through the tools drops the cached scan: the next query sees the new file.
  auto wrote = run("write_file", {{"path", "src/extra.ts"}, {"content", "export const extra = 1;\n"}});
  ASSERT_TRUE(wrote.success) << wrote.error.value_or("");
  EXPECT_EQ(run("repo_index", json::object()).result["files"], 4);

  // A root of spaces is treated like no root. These checks come last because the context has no
  // usable workspace from here on.
  ctx.workspace_root = "  ";
  EXPECT_EQ(run("repo_index", json::object()).error, "repo_index requires an active workspace.");
  ctx.workspace_root.reset();
  EXPECT_EQ(run("repo_map", json::object()).error, "repo_map requires an active workspace.");
}

TEST_F(SearchTools, RepoMapReadsOnlyTheSnakeCaseCharacterBudget) {
  // Forty files with long names and symbols make the full map longer than 1000 characters, so that
  // a budget of 200 characters or of two files must visibly shorten it.
  for (int i = 0; i < 40; ++i)
    write_text(ws / ("lib/module_with_a_long_name_" + std::to_string(i) + ".ts"),
               "import { helper } from '../src/util';\nexport function exported_symbol_" + std::to_string(i) +
                   "() { return helper(); }\n");
  // The map without any budget is what each shortened one is measured against.
  auto plain = run("repo_map", json::object());
  ASSERT_TRUE(plain.success) << plain.error.value_or("");
  // This result is a bare text, not an object like the other tools' results.
  ASSERT_TRUE(plain.result.is_string());
  const std::string full = plain.result.get<std::string>();
  EXPECT_GT(full.size(), 1000u);
  EXPECT_EQ(run("repo_map", {{"maxChars", 200}}).result, plain.result);  // no camel-case name
  const std::string cut = run("repo_map", {{"max_chars", 200}}).result.get<std::string>();
  EXPECT_LE(cut.size(), 200u);
  EXPECT_LT(cut.size(), full.size());
  // Counts line breaks plus one, and 0 for an empty text: "a\nb" gives 2. The values are only
  // compared with each other, so a heading line in each map would not matter.
  auto count_lines = [](const json& text) {
    std::string s = text.get<std::string>();
    return s.empty() ? 0 : 1 + std::count(s.begin(), s.end(), '\n');
  };
  // The file budget takes either name, the snake-case one first.
  const auto two = count_lines(run("repo_map", {{"max_files", 2}}).result);
  EXPECT_LT(two, count_lines(plain.result));
  // One more file adds exactly one line, so three files give two + 1 without the test knowing what
  // else the map prints.
  EXPECT_EQ(count_lines(run("repo_map", {{"max_files", 3}}).result), two + 1);
  EXPECT_EQ(count_lines(run("repo_map", {{"maxFiles", 3}}).result), two + 1);
  // With both names present the result has the size for 2, not for 3.
  EXPECT_EQ(count_lines(run("repo_map", {{"max_files", 2}, {"maxFiles", 3}}).result), two);
}

// Runs the memory tools in process on one context per test, so saves pile up within a test. The
// context starts without a workspace root, which makes the first saves global.
class MemoryTools : public ::testing::Test {
 protected:
  ToolExecutionResult run(std::string_view name, const json& args) {
    return dispatch_tool("call-1", name, args, ctx, std::chrono::steady_clock::now());
  }
  // Declared before ctx, so the temporary home exists before the context is built and is removed
  // after it.
  testing::TempHome home;
  ToolCallContext ctx{.session_id = "s1"};
};

TEST_F(MemoryTools, SaveShapesTheItem) {
  auto saved =
      run("memory_save",
          {{"title", "Build"}, {"content", "Use ninja"}, {"kind", "Fact"}, {"tags", json::array({"tools", 3, "ci"})}});
  ASSERT_TRUE(saved.success) << saved.error.value_or("");
  const json& item = saved.result;
  // With no workspace root in the context, both the scope and the key fall back to global.
  EXPECT_EQ(item["scope"], "global");
  EXPECT_EQ(item["projectKey"], "global");
  EXPECT_EQ(item["kind"], "fact");  // kinds are compared exactly
  // Importance and source were not passed, so these are the defaults.
  EXPECT_EQ(item["importance"], 0.8);
  EXPECT_EQ(item["source"], "manual");
  EXPECT_EQ(item["sessionId"], "s1");
  // The number among the tags is skipped, and the texts keep their order.
  EXPECT_EQ(item["tags"], json::array({"tools", "ci"}));
  // An unknown project name is left out, not written as null.
  EXPECT_FALSE(item.contains("projectName"));

  // Saving the same title and content again strengthens the first item: same id, a count of 2 and
  // still one item in the store, although this call gives neither kind nor tags.
  auto again = run("memory_save", {{"title", "Build"}, {"content", "Use ninja"}});
  EXPECT_EQ(again.result["id"], item["id"]);
  EXPECT_EQ(again.result["reinforcements"], 2);
  EXPECT_EQ(ctx.harness.memory->items.size(), 1u);

  // "Decision" is the telling case. The "Fact" above would end as fact even if letter case were
  // ignored, but this one would then become decision.
  const std::vector<std::pair<json, std::string>> kinds = {
      {"decision", "decision"}, {"preference", "preference"}, {"task", "task"}, {"insight", "insight"},
      {"fact", "fact"},         {"Decision", "fact"},         {5, "fact"}};
  int n = 0;
  for (const auto& [kind, expected] : kinds) {
    // A fresh title each round, k1 to k7, keeps a save from landing on an earlier item as the
    // repeat above did.
    auto r = run("memory_save", {{"title", "k" + std::to_string(++n)}, {"content", "c"}, {"kind", kind}});
    EXPECT_EQ(r.result["kind"], expected) << kind;
  }

  // From here on the root decides the scope, and its path serves as the project key.
  ctx.workspace_root = "/work/project";
  auto project = run("memory_save", {{"title", "P"}, {"content", "in project"}});
  EXPECT_EQ(project.result["scope"], "project");
  EXPECT_EQ(project.result["projectKey"], "/work/project");

  EXPECT_EQ(run("memory_save", {{"content", "c"}}).error, "memory_save requires `title`.");
  // A title that is not a text counts as missing and gets the same message.
  EXPECT_EQ(run("memory_save", {{"title", 1}, {"content", "c"}}).error, "memory_save requires `title`.");
  EXPECT_EQ(run("memory_save", {{"title", "t"}}).error, "memory_save requires `content`.");
}

TEST_F(MemoryTools, SearchRanksWithinTheLimit) {
  ASSERT_TRUE(run("memory_save", {{"title", "Ninja builds"}, {"content", "ninja is fast"}}).success);
  ASSERT_TRUE(run("memory_save", {{"title", "Editor"}, {"content", "tabs not spaces"}}).success);
  // Zero is a real limit and gives an empty list. It is not replaced by the default, unlike the
  // text "1" further down.
  EXPECT_EQ(run("memory_search", {{"query", "ninja"}, {"limit", 0}}).result, (json{{"hits", json::array()}}));
  auto found = run("memory_search", {{"query", "ninja"}});
  ASSERT_TRUE(found.success);
  // The Editor item has no match and is left out, not listed with a low score.
  ASSERT_EQ(found.result["hits"].size(), 1u);
  EXPECT_EQ(found.result["hits"][0]["item"]["title"], "Ninja builds");
  EXPECT_GT(found.result["hits"][0]["score"].get<double>(), 0.0);
  // No query: every visible item; a limit that is not a whole number counts as the default.
  EXPECT_EQ(run("memory_search", {{"limit", "1"}}).result["hits"].size(), 2u);
  EXPECT_EQ(run("memory_search", {{"limit", 1}}).result["hits"].size(), 1u);
}

// ---- through torvanel-call ------------------------------------------------------------------

json direct(testing::StdioCall& call, const json& request) {
  // Works on a copy, since the request is const and the mode has to be added.
  json r = request;
  r["permissionMode"] = "full";
  json line = call.call("harness_execute_tool", r);
  // ASSERT_TRUE needs a function that returns void, so a failure here is only recorded. The lookup
  // below then yields null, and the caller's own checks stop the test.
  EXPECT_TRUE(line.contains("result")) << line;
  return line["result"];
}

// ripgrep's hits as (rel, line, text), searching case-insensitively for a literal.
std::set<std::tuple<std::string, std::uint64_t, std::string>> ripgrep_hits(const fs::path& root,
                                                                           const std::string& query) {
  // Root and query are placed inside single quotes, so neither may contain one. The --null option
  // ends the file name with a NUL byte, which keeps a colon in a path from being taken for the
  // separator, and --no-config keeps a user's settings out.
  auto run = testing::run_program(
      {"/bin/sh", "-c",
       "cd '" + root.string() + "' && rg --no-config -n -i -F --no-heading --null -e '" + query + "' ."});
  std::set<std::tuple<std::string, std::uint64_t, std::string>> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // A line reads "./src/a.ts", NUL, "1:const Needle = 1;" and becomes (src/a.ts, 1, const Needle
    // = 1;). Only the first colon after the NUL separates, so later ones stay in the text.
    auto nul = line.find('\0');
    auto colon = line.find(':', nul + 1);
    std::string rel = line.substr(0, nul);
    // Searching "." puts "./" before each path, which the tool's rel does not have.
    if (rel.starts_with("./")) rel.erase(0, 2);
    out.emplace(rel, std::stoull(line.substr(nul + 1, colon - nul - 1)), line.substr(colon + 1));
  }
  return out;
}

TEST(SearchToolsThroughTorvanelCall, GrepMatchesRipgrepAndIndexFollowsWrites) {
  testing::TempHome home;
  testing::TempDir work;
  // Resolves symbolic links in the temporary path, so the root authorized and the root sent with
  // each request are the same resolved path.
  const fs::path root = fs::canonical(work.path());
  write_text(root / "src/a.ts", "const Needle = 1;\nno match\nneedle again\n");
  write_text(root / "src/deep/b.rs", "fn needle() {}\n");
  write_text(root / "README.md", "A needle in a haystack\n");
  testing::StdioCall call(root);
  // The workspace is authorized before any tool call names it as its root.
  ASSERT_TRUE(call.call("workspace_authorize", {{"path", root.string()}}).contains("result"));

  json grep =
      direct(call, {{"tool", "grep_search"}, {"args", {{"query", "needle"}}}, {"workspaceRoot", root.string()}});
  ASSERT_TRUE(grep["success"].get<bool>()) << grep;
  std::set<std::tuple<std::string, std::uint64_t, std::string>> ours;
  // A set drops the order, because ripgrep promises none across files.
  for (const json& h : grep["result"]["hits"]) ours.emplace(h["rel"], h["line"], h["text"]);
  // Where rg is not installed the comparison is skipped, and the count below still checks the
  // search.
  if (testing::run_program({"/bin/sh", "-c", "command -v rg"}).exit_code == 0) {
    EXPECT_EQ(ours, ripgrep_hits(root, "needle"));
  }
  EXPECT_EQ(ours.size(), 4u);
  json missing = direct(call, {{"tool", "grep_search"}, {"args", json::object()}, {"workspaceRoot", root.string()}});
  EXPECT_EQ(missing["error"], "grep_search requires `query`.");

  json index = direct(call, {{"tool", "repo_index"}, {"args", json::object()}, {"workspaceRoot", root.string()}});
  ASSERT_TRUE(index["success"].get<bool>()) << index;
  // The count is remembered, not fixed, so that only its growth by one matters.
  const auto files = index["result"]["files"].get<std::uint64_t>();
  json wrote = direct(call, {{"tool", "write_file"},
                             {"args", {{"path", "src/c.ts"}, {"content", "export const c = 1;\n"}}},
                             {"workspaceRoot", root.string()},
                             {"sandboxMode", "workspace-write"}});
  ASSERT_TRUE(wrote["success"].get<bool>()) << wrote;
  // Asked of the same running process, so an index kept from the first call would still show the
  // old count.
  index = direct(call, {{"tool", "repo_index"}, {"args", json::object()}, {"workspaceRoot", root.string()}});
  EXPECT_EQ(index["result"]["files"], files + 1);
  // Authorizing a root earlier does not supply one: a request without workspaceRoot is refused.
  json map = direct(call, {{"tool", "repo_map"}, {"args", json::object()}});
  EXPECT_EQ(map["error"], "repo_map requires an active workspace.");
}

TEST(MemoryToolsThroughTorvanelCall, TheStoreIsLoadedBeforeTheTool) {
  testing::TempHome home;
  testing::TempDir work;
  {
    // The block ends the first process object before the second is built, so what the second finds
    // cannot come from the first one's memory.
    testing::StdioCall first(work.path());
    json saved = direct(
        first, {{"tool", "memory_save"}, {"args", {{"title", "Deploy"}, {"content", "deploys go through staging"}}}});
    ASSERT_TRUE(saved["success"].get<bool>()) << saved;
    EXPECT_EQ(saved["result"]["projectKey"], "global");
  }
  testing::StdioCall second(work.path());
  // The word staging is only in the content, not in the title, so the search must have read the
  // stored content.
  json found = direct(second, {{"tool", "memory_search"}, {"args", {{"query", "staging"}}}});
  ASSERT_TRUE(found["success"].get<bool>()) << found;
  ASSERT_EQ(found["result"]["hits"].size(), 1u) << found;
  EXPECT_EQ(found["result"]["hits"][0]["item"]["title"], "Deploy");
  EXPECT_EQ(direct(second, {{"tool", "memory_search"}, {"args", {{"limit", 0}}}})["result"],
            (json{{"hits", json::array()}}));
}

}  // namespace
}  // namespace torvanel::harness
