// The repository map: line format, option clamps, scoring with query terms, ties, the
// entry-point line and the character budget, and the command over a real tree.
#include <gtest/gtest.h>

#include "modules/harness/area.hpp"
#include "modules/harness/repo_map/repo_map.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

using V = std::vector<std::string>;

// Renders small indexes built by hand, so that the expected lines, their order and the point where
// the map is cut can be worked out from the numbers in each test. The file helper makes an index
// entry from a path and symbol names, and lines splits a map again where only the first line or
// the count matters. The last test goes the whole way, from files on disk through the
// harness_build_repo_map command.
RepoIndexFile file(std::string path, V names) {
  RepoIndexFile f{.path = std::move(path)};
  for (std::size_t i = 0; i < names.size(); ++i) f.symbols.push_back({names[i], "function", i + 1});
  return f;
}

// Empty text gives no lines rather than one empty line, so an empty map counts as 0. A line feed
// at the end would add an empty last line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size() && !text.empty()) {
    // Without another line feed the end is the text's size, which takes the last line and moves at
    // past the end of the loop.
    auto end = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(RepoMap, LinesClampsAndScores) {
  RepoIndex index;
  EXPECT_EQ(render_repo_map(index, {.max_files = 500, .max_chars = 100'000}), "");
  index.files.push_back(file("src/store.ts", {"a", "b", "c", "d", "e", "f", "g", "h"}));
  index.files.push_back(file("src/a.ts", {}));
  index.files.push_back(file("src/B.ts", {}));
  index.importers["src/store.ts"] = {"x", "y", "z"};
  // The imported file comes first. The other two tie and follow byte order, in which "B" comes
  // before "a".
  EXPECT_EQ(render_repo_map(index, {}), "- src/store.ts (3x imported): a, b, c, d, e, f, +2\n- src/B.ts\n- src/a.ts");
  // Zero is raised to one file, and below to one symbol, instead of giving an empty map.
  EXPECT_EQ(render_repo_map(index, {.max_files = 0}), "- src/store.ts (3x imported): a, b, c, d, e, f, +2");
  EXPECT_EQ(lines(render_repo_map(index, {.max_symbols_per_file = 0}))[0], "- src/store.ts (3x imported): a, +7");
  EXPECT_EQ(lines(render_repo_map(index, {.max_symbols_per_file = 99}))[0],
            "- src/store.ts (3x imported): a, b, c, d, e, f, g, h");

  RepoIndex wide;
  for (int i = 0; i < 100; ++i) wide.files.push_back(file(fmt::format("f{:03}", i), {}));
  EXPECT_EQ(lines(render_repo_map(wide, {.max_files = 500, .max_chars = 100'000})).size(), 80u);
  EXPECT_EQ(lines(render_repo_map(wide, {.max_chars = 100'000})).size(), 30u);
  // 200 characters at least: 40 lines of "- f000" take 7 bytes each with their line feeds.
  EXPECT_EQ(lines(render_repo_map(wide, {.max_files = 80, .max_chars = 50})).size(), 28u);

  RepoIndex queried;
  queried.files.push_back(file("src/auth-token.ts", {}));
  queried.files.push_back(file("src/db.ts", {"dbConnect", "Auth_Token_Store"}));
  queried.files.push_back(file("src/other.ts", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  // Without a query, the file with more symbols ranks higher here: nine, two, none.
  EXPECT_EQ(
      lines(render_repo_map(queried, {})),
      (V{"- src/other.ts: a, b, c, d, e, f, +3", "- src/db.ts: dbConnect, Auth_Token_Store", "- src/auth-token.ts"}));
  // One term: auth-token (db is too short); +40 for the path, +25 per symbol (none matches).
  EXPECT_EQ(lines(render_repo_map(queried, {.query = "Auth-Token db"}))[0], "- src/auth-token.ts");
  // Commas, spaces and "!" separate terms, while the underscore stays inside one. Case is ignored,
  // so auth_token and store both match the symbol Auth_Token_Store.
  EXPECT_EQ(lines(render_repo_map(queried, {.query = "auth_token, STORE!"}))[0],
            "- src/db.ts: dbConnect, Auth_Token_Store");
}

TEST(RepoMap, EntryPointLineAndBudget) {
  RepoIndex index;
  index.files.push_back(file("src/main.ts", {"main"}));
  index.files.push_back(file("src/lib.ts", {}));
  for (int i = 0; i < 8; ++i)
    index.entry_points.push_back(fmt::format("entry/number/{:02}/a-much-longer-folder/index.ts", i));
  // Eight entry points are in the index, but the line names the first six.
  std::string six = "Entry points: " + index.entry_points[0];
  for (int i = 1; i < 6; ++i) six += ", " + index.entry_points[i];
  ASSERT_GT(six.size(), 200u);
  EXPECT_EQ(render_repo_map(index, {.max_chars = 50}), six);  // shown alone, whatever the budget
  index.entry_points.resize(1);
  // The budget of 0 becomes 200, which holds all three lines.
  EXPECT_EQ(render_repo_map(index, {.max_chars = 0}),
            "Entry points: " + index.entry_points[0] + "\n- src/main.ts: main\n- src/lib.ts");
  index.entry_points.clear();
  index.files.push_back(file(std::string(195, 'p'), {"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  EXPECT_EQ(render_repo_map(index, {.max_chars = 200}), "");  // the first line is too long: it ends the map
  // 219 bytes and its line feed: 220 holds it, 240 the next line ("- src/main.ts: main") too.
  EXPECT_EQ(render_repo_map(index, {.max_chars = 219}), "");
  EXPECT_EQ(lines(render_repo_map(index, {.max_chars = 220})).size(), 1u);
  // The second line takes 19 bytes and its line feed, 220 + 20 = 240, which leaves nothing for
  // src/lib.ts.
  EXPECT_EQ(lines(render_repo_map(index, {.max_chars = 240})).size(), 2u);
}

TEST(RepoMap, CommandReadsTheCachedIndex) {
  testing::TempHome home;
  testing::TempDir work;
  work.write("src/index.ts", "import './util';\nexport function start() {}\n");
  work.write("src/util.ts", "export const util = 1;\n");
  host::AppContext ctx;
  // Done before the call, because the context is all that the command gets besides its arguments.
  ASSERT_TRUE(ctx.states.manage(std::make_shared<HarnessState>()));
  static constexpr auto kRows = commands();
  // A null option counts as not given, and the unknown key x is ignored.
  auto map = testing::call_command(
      kRows, "harness_build_repo_map",
      {{"workspaceRoot", work.path().string()}, {"options", {{"maxFiles", nullptr}, {"x", 1}}}}, ctx);
  ASSERT_TRUE(map) << map.error();
  // With one symbol each, the import puts util.ts first, although index.ts is the entry point.
  EXPECT_EQ(*map, "Entry points: src/index.ts\n- src/util.ts (1x imported): util\n- src/index.ts: start");
  // A negative count is an error, unlike 0, which the renderer raises to 1.
  auto bad = testing::call_command(kRows, "harness_build_repo_map",
                                   {{"workspaceRoot", work.path().string()}, {"options", {{"maxFiles", -1}}}}, ctx);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `options`")) << bad.error();
}

}  // namespace
}  // namespace torvanel::harness
