// The repository index: ranking and budgets, importers and entry points, the 30 s cache under
// an injected clock, the five queries, their telemetry, and the commands against golden files.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/repo_index/repo_index.hpp"
#include "modules/harness/telemetry/telemetry_store.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

std::string golden(const char* name) {
  return testing::read_text(fs::path(TORVANEL_SOURCE_DIR "/tests/modules/harness/repo_index") / name);
}

// A scan built by hand: `symbols` names of `name_length` bytes each.
void add_file(RepoScan& scan, const std::string& path, std::size_t symbols = 0, V imports = {},
              std::size_t name_length = 1) {
  RepoScannedFile file{.path = path, .language = RepoLanguage::Go};
  for (std::size_t i = 0; i < symbols; ++i) {
    const char first = static_cast<char>(i < 26 ? 'A' + i : 'a' + (i - 26));
    file.symbols.push_back({first + std::string(name_length - 1, 'x'), "fn", i + 1});
  }
  for (const auto& target : imports) scan.importers[target].insert(path);
  file.imports = std::move(imports);
  scan.files.insert_or_assign(path, std::move(file));
  scan.scanned_files = scan.files.size();
}

std::string numbered(const char* prefix, int i) { return fmt::format("{}{:04}", prefix, i); }

std::size_t json_size(const RepoIndex& index) { return to_json(index).dump().size(); }

TEST(RepoIndexAssembly, FileSymbolImportAndSizeBudgets) {
  RepoScan files;
  for (int i = 0; i < 601; ++i) add_file(files, numbered("f", i));
  RepoIndex index = assemble_repo_index(files);
  EXPECT_EQ(index.files.size(), 600u);
  EXPECT_TRUE(index.truncated);
  files.files.erase("f0600");
  EXPECT_FALSE(assemble_repo_index(files).truncated);

  RepoScan symbols;
  for (int i = 0; i < 300; ++i) add_file(symbols, numbered("s", i), 40);
  index = assemble_repo_index(symbols, SIZE_MAX);
  EXPECT_EQ(index.files.size(), 200u);  // 8,000 symbols
  EXPECT_TRUE(index.truncated);
  // 8,000 symbols never fit 256 KiB of JSON: the list is then cut by fifths (300, 240, 192, 153).
  index = assemble_repo_index(symbols);
  EXPECT_EQ(index.files.size(), 153u);
  EXPECT_LE(json_size(index), kRepoIndexJsonBudget);

  RepoScan imports;
  for (int i = 0; i < 250; ++i) {
    V targets;
    for (int k = 0; k < 30; ++k) targets.push_back(numbered("t", k));
    add_file(imports, numbered("i", i), 0, targets);
  }
  index = assemble_repo_index(imports);
  EXPECT_EQ(index.files.size(), 200u);  // 6,000 imports; the 201st file would pass the budget
  EXPECT_TRUE(index.truncated);

  RepoScan long_names;
  for (int i = 0; i < 200; ++i) add_file(long_names, numbered("l", i), 40, {}, 40);
  const RepoIndex whole = assemble_repo_index(long_names, SIZE_MAX);
  ASSERT_EQ(whole.files.size(), 200u);
  EXPECT_FALSE(whole.truncated);
  EXPECT_GT(json_size(whole), kRepoIndexJsonBudget);
  index = assemble_repo_index(long_names);
  EXPECT_TRUE(index.truncated);
  EXPECT_LE(json_size(index), kRepoIndexJsonBudget);
  // The largest of 200, 160, 128, 102, 81 ... whose JSON fits.
  auto size_of_first = [&](std::size_t n) {
    RepoScan cut;
    for (std::size_t i = 0; i < n; ++i) add_file(cut, numbered("l", static_cast<int>(i)), 40, {}, 40);
    return json_size(assemble_repo_index(cut, SIZE_MAX));
  };
  std::size_t n = 200;
  while (n > 1 && size_of_first(n) > kRepoIndexJsonBudget) n = n * 4 / 5;
  EXPECT_LT(n, 200u);
  EXPECT_EQ(index.files.size(), n);
  EXPECT_EQ(index.files.front().path, "l0000");

  RepoScan single;
  add_file(single, "only", 40, {}, 10'000);
  EXPECT_EQ(assemble_repo_index(single).files.size(), 1u);  // one candidate stays however long
}

TEST(RepoIndexAssembly, RankImportersAndEntryPoints) {
  RepoScan scan;
  add_file(scan, "src/main.rs");
  add_file(scan, "src/lib.rs");
  add_file(scan, "index.test.ts");
  add_file(scan, "worker.js");
  add_file(scan, "Main.rs");
  add_file(scan, "util/apps.ts");
  add_file(scan, "three.ts");
  add_file(scan, "two.ts");
  add_file(scan, "a.ts", 2, {"three.ts", "two.ts"});
  add_file(scan, "b.ts", 1, {"three.ts", "two.ts"});
  add_file(scan, "c.ts", 1, {"three.ts"});
  RepoIndex index = assemble_repo_index(scan);
  V order;
  for (const auto& f : index.files) order.push_back(f.path);
  EXPECT_EQ(order, (V{"three.ts", "two.ts", "a.ts", "b.ts", "c.ts", "Main.rs", "index.test.ts", "src/lib.rs",
                      "src/main.rs", "util/apps.ts", "worker.js"}));
  EXPECT_EQ(index.importers.at("three.ts"), (V{"a.ts", "b.ts", "c.ts"}));
  EXPECT_EQ(index.entry_points, (V{"three.ts", "index.test.ts", "src/lib.rs", "src/main.rs", "worker.js"}));

  // Importers are only included files: with the file budget, c.ts and one of the others go.
  RepoScan wide;
  add_file(wide, "target.ts");
  add_file(wide, "lonely.ts");
  add_file(wide, "a0.ts", 40, {"target.ts"});
  add_file(wide, "zz_cut.ts", 0, {"target.ts", "lonely.ts"});
  for (int i = 0; i < 597; ++i) add_file(wide, numbered("m", i), 1);
  index = assemble_repo_index(wide);
  ASSERT_EQ(index.files.size(), 600u);
  EXPECT_EQ(index.files[0].path, "target.ts");  // ranked by its full count of two
  EXPECT_EQ(index.files[1].path, "lonely.ts");
  EXPECT_EQ(index.importers.at("target.ts"), (V{"a0.ts"}));
  EXPECT_FALSE(index.importers.contains("lonely.ts"));
  auto found = query_repo_index(index, {.operation = "search", .query = "lonely"});
  EXPECT_EQ(found["results"][0]["importers"], 0);

  RepoScan fifty;
  add_file(fifty, "hub.ts");
  for (int i = 0; i < 60; ++i) add_file(fifty, numbered("u", i), 0, {"hub.ts"});
  EXPECT_EQ(assemble_repo_index(fifty).importers.at("hub.ts").size(), 50u);
}

TEST(RepoIndexQueries, OperationsLimitsAndKeyOrder) {
  RepoScan scan;
  scan.generated_at = 7;
  for (int i = 0; i < 60; ++i) add_file(scan, numbered("src/router", i), 3);
  add_file(scan, "lib/app.ts", 2, {"src/router0001"});
  scan.files.at("lib/app.ts").language = RepoLanguage::Web;
  scan.files.at("lib/app.ts").symbols[0].name = "RouterOne";
  const RepoIndex index = assemble_repo_index(scan);

  const std::pair<std::optional<std::uint64_t>, std::size_t> limits[] = {{0, 1}, {500, 50}, {std::nullopt, 20}, {7, 7}};
  for (auto [limit, want] : limits) {
    json r = query_repo_index(index, {.operation = "search", .query = "  Router ", .limit = limit});
    EXPECT_EQ(r["query"], "router");
    EXPECT_EQ(r["results"].size(), want);
    EXPECT_EQ(r["total"], std::min<std::size_t>(3 * want, 61));
  }
  json r = query_repo_index(index, {.operation = "search", .query = "ROUTERONE"});
  EXPECT_EQ(
      r["results"],
      json::parse(R"([{"importers":0,"kind":"fn","line":1,"match":"symbol","name":"RouterOne","path":"lib/app.ts"}])"));
  r = query_repo_index(index, {.operation = "search", .query = "router0001"});
  EXPECT_EQ(r["results"][0]["match"], "path");
  EXPECT_EQ(r["results"][0]["importers"], 1);
  EXPECT_EQ(query_repo_index(index, {.operation = "Search", .query = " "}).dump(),
            R"({"generatedAt":7,"operation":"Search","query":"","results":[],"truncated":false})");
  EXPECT_EQ(query_repo_index(index, {.operation = ""})["query"], "");

  EXPECT_EQ(query_repo_index(index, {.operation = "file_symbols", .path = "/lib/app.ts"})["file"]["language"], "web");
  EXPECT_EQ(query_repo_index(index, {.operation = "file_symbols", .path = "/w/lib/app.ts"})["file"], nullptr);
  EXPECT_EQ(query_repo_index(index, {.operation = "file_symbols"})["path"], "");
  EXPECT_EQ(query_repo_index(index, {.operation = "importers", .path = "//src/router0001"})["importers"],
            json::array({"lib/app.ts"}));
  EXPECT_EQ(query_repo_index(index, {.operation = "importers", .path = "none"})["importers"], json::array());
  json summary = query_repo_index(index, {.operation = "summary"});
  EXPECT_EQ(summary["files"], 61);
  EXPECT_EQ(summary["symbols"], 182);
  EXPECT_EQ(summary["imports"], 1);
  EXPECT_EQ(summary["byLanguage"], json::parse(R"({"go":60,"web":1})"));
  EXPECT_EQ(summary["topFiles"].size(), 10u);
  EXPECT_EQ(summary["topFiles"][0], json::parse(R"({"importers":1,"path":"src/router0001","symbols":3})"));
  EXPECT_EQ(index_result_count(summary), 61u);
  EXPECT_EQ(index_result_count(r), 1u);
  EXPECT_EQ(index_result_count(query_repo_index(index, {.operation = "entry_points"})), std::nullopt);
}

struct IndexCommands : ::testing::Test {
  testing::TempHome home;
  testing::TempDir work, other;
  std::int64_t now = 1'700'000'000'000;
  ScopedTestClock clock{[this] { return now; }};
  host::AppContext ctx;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  static constexpr auto kRows = commands();
  std::string root;

  IndexCommands() {
    EXPECT_TRUE(ctx.states.manage(state));
    root = work.path().string();
    work.write("src/main.ts", "import { Router } from './router';\nimport './util';\nexport function main() {}\n");
    work.write("src/router.ts", "import { helper } from './util';\nexport class Router {}\nexport const route = 1;\n");
    work.write("src/util.ts", "export function helper() {}\n");
    work.write("pkg/server.go", "package pkg\n\nfunc (s *Server) Start() error {\ntype Server struct {\n");
    work.write("tools/gen.py", "class Gen:\n    def run(self):\n");
    work.write("crate/lib.rs", "pub(crate) fn build() {}\npub struct Config;\n");
    other.write("x.py", "def x(): pass\n");
  }
  Result<json> call(std::string_view name, json args) {
    return testing::call_command(kRows, name, std::move(args), ctx);
  }
  json ok(std::string_view name, json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : json();
  }
  std::uint64_t generated(const std::string& at, bool rebuild = false) {
    return ok("harness_build_repo_index", {{"workspaceRoot", at}, {"rebuild", rebuild}})["generatedAt"];
  }
  json query(json q) { return ok("harness_query_repo_index", {{"workspaceRoot", root}, {"query", std::move(q)}}); }
};

TEST_F(IndexCommands, GoldenIndexAndQueries) {
  auto built = testing::call_command_ordered(kRows, "harness_build_repo_index", {{"workspaceRoot", root}}, ctx);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->dump(2), golden("golden-index.json"));
  json answers = json::array();
  for (const char* q : {R"({"operation":"summary"})", R"({"operation":"entry_points"})",
                        R"({"operation":"file_symbols","path":"/src/router.ts"})",
                        R"({"operation":"importers","path":"src/util.ts","extra":1})",
                        R"({"operation":"search","query":" ROUTE ","limit":2})"})
    answers.push_back(query(json::parse(q)));
  EXPECT_EQ(answers.dump(2), golden("golden-queries.json"));
}

TEST_F(IndexCommands, CacheAgesFromTheScanStart) {
  const std::uint64_t first = generated(root);
  EXPECT_EQ(first, static_cast<std::uint64_t>(now));
  work.write("src/late.ts", "export const late = 1;\n");
  now += 29'999;
  EXPECT_EQ(generated(root + "/"), first);  // one entry for both spellings
  EXPECT_EQ(state->repo_index_cache->scans.size(), 1u);
  now -= 60'000;  // a scan from the future counts as new
  EXPECT_EQ(generated(root), first);
  ASSERT_TRUE(peek_repo_index(*state->repo_index_cache, root));
  now += 60'000 + 1;
  EXPECT_FALSE(peek_repo_index(*state->repo_index_cache, root));
  EXPECT_EQ(generated(root), static_cast<std::uint64_t>(now));
  EXPECT_EQ(query({{"operation", "file_symbols"}, {"path", "src/late.ts"}})["file"]["symbols"][0]["name"], "late");
  now += 5;
  EXPECT_EQ(generated(root, true), static_cast<std::uint64_t>(now));
  EXPECT_EQ(ok("harness_build_repo_index", {{"workspaceRoot", root}, {"rebuild", nullptr}})["generatedAt"],
            static_cast<std::uint64_t>(now));

  generated(other.path().string());
  EXPECT_EQ(state->repo_index_cache->scans.size(), 2u);
  EXPECT_EQ(ok("harness_invalidate_repo_index", {{"workspaceRoot", root + "//"}}), nullptr);
  EXPECT_EQ(state->repo_index_cache->scans.size(), 1u);
  EXPECT_TRUE(peek_repo_index(*state->repo_index_cache, other.path().string()));
  EXPECT_EQ(ok("harness_invalidate_repo_index", {{"workspaceRoot", "/never/built"}}), nullptr);
  EXPECT_EQ(ok("harness_invalidate_repo_index", json::object()), nullptr);
  EXPECT_TRUE(state->repo_index_cache->scans.empty());

  EXPECT_EQ(to_forward_slash_path("/"), "/");
  EXPECT_EQ(to_forward_slash_path("///"), "/");
  EXPECT_EQ(to_forward_slash_path("/w/app/"), "/w/app");
  EXPECT_EQ(to_forward_slash_path("a\\b\\"), "a\\b\\");
}

TEST_F(IndexCommands, OneTelemetryEventPerQuery) {
  query({{"operation", "search"}, {"query", "route"}});
  query({{"operation", "summary"}});
  query({{"operation", "entry_points"}});
  const std::string missing = root + "/nope";
  auto refused = call("harness_query_repo_index", {{"workspaceRoot", missing}, {"query", {{"operation", "summary"}}}});
  EXPECT_EQ(refused.error(), "workspace root is not a directory: " + missing);
  EXPECT_EQ(call("harness_build_repo_index", {{"workspaceRoot", missing}}).error(), refused.error());
  EXPECT_EQ(call("harness_build_repo_map", {{"workspaceRoot", missing}}).error(), refused.error());
  auto no_op = call("harness_query_repo_index", {{"workspaceRoot", root}, {"query", {{"query", "x"}}}});
  EXPECT_EQ(no_op.error(), "invalid args `query` for command `harness_query_repo_index`: missing field `operation`");

  const auto events = telemetry_events(*state->telemetry);
  ASSERT_EQ(events.size(), 3u);
  const auto& search = std::get<IndexTelemetry>(events[0]);
  EXPECT_EQ(search.operation, "search");
  EXPECT_EQ(search.result_count, 3u);  // route: src/router.ts's path, Router and route
  EXPECT_EQ(search.duration_ms, 0u);
  EXPECT_TRUE(search.id.starts_with("index-"));
  EXPECT_EQ(search.timestamp, static_cast<std::uint64_t>(now));
  EXPECT_EQ(std::get<IndexTelemetry>(events[1]).result_count, 6u);
  EXPECT_EQ(std::get<IndexTelemetry>(events[2]).result_count, std::nullopt);
  EXPECT_TRUE(fs::exists(home.data_home() / "app.torvanel/harness-telemetry.json"));
}

}  // namespace
}  // namespace torvanel::harness
