// The artifact index of a workspace and its three commands: path rules, kinds, titles, the
// exact file, refreshes, the 200 cap, deletes, refusals, damage and concurrent upserts.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/artifacts/artifact_index.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/workspace/registry.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// The kind is inferred from the relative path just computed, so a wrongly cut prefix can fail both
// checks of a row.
TEST(ArtifactPaths, RelativePathsKindsAndExactPrefix) {
  struct Case {
    const char* root;
    const char* path;
    const char* relative;
    ArtifactKind kind;
  };
  // A trailing slash on the root makes no difference: /w/proj/ and /w/proj/shots/A.PNG give
  // shots/A.PNG. The name keeps its case while the extension is matched without regard to it.
  // Leading ./ parts are dropped, however many, but one inside the path stays. A path outside the
  // root is kept whole. The bare name .md is a report, although std::filesystem sees no extension
  // in it.
  const Case cases[] = {
      {"/w/proj/", "/w/proj/shots/A.PNG", "shots/A.PNG", ArtifactKind::Image},
      {"/w/proj", "  /w/proj/notes.md ", "notes.md", ArtifactKind::Report},
      {"/w/Proj", "/w/proj/notes.md", "/w/proj/notes.md", ArtifactKind::Report},  // case differs: outside
      {"/w/proj", "./docs/./r.txt", "docs/./r.txt", ArtifactKind::Report},
      {"/w/proj", "././a", "a", ArtifactKind::File},
      {"/w/proj", "/out/page.html", "/out/page.html", ArtifactKind::Preview},
      {"/w/proj", "/w/project/x.htm", "/w/project/x.htm", ArtifactKind::Preview},  // a prefix of a name only
      {"/w/proj", "fix.PATCH", "fix.PATCH", ArtifactKind::Diff},
      {"/w/proj", "data.json", "data.json", ArtifactKind::File},
      {"/w/proj", ".md", ".md", ArtifactKind::Report},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string rel = artifact_relative_path(c.root, c.path);
    EXPECT_EQ(rel, c.relative);
    EXPECT_EQ(infer_artifact_kind(rel), c.kind);
  }
}

// Members are built from top to bottom, so now exists before the clock that reads it. The context
// and the tests share the state and the registry, which lets a test reach the locks or register a
// further root directly. Only work is registered; outside stands for a root that must be refused.
struct Artifacts : ::testing::Test {
  testing::TempHome home;
  testing::TempDir work, outside;
  // In milliseconds. It shows up in artifact ids, timestamps and the name of a damaged file set
  // aside, so it moves only when a test moves it.
  std::int64_t now = 1'700'000'000'000;
  ScopedTestClock clock{[this] { return now; }};
  host::AppContext ctx;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  std::shared_ptr<workspace::WorkspaceRegistry> registry = std::make_shared<workspace::WorkspaceRegistry>();
  static constexpr auto kRows = commands();
  std::string root;

  Artifacts() {
    EXPECT_TRUE(ctx.states.manage(state));
    EXPECT_TRUE(ctx.states.manage(registry));
    // Keeps the path in the form the registry returned, which the commands are then given as their
    // root.
    root = workspace::workspace_registry_register(*registry, work.path())->string();
  }
  fs::path index() const { return fs::path(root) / ".torvanel/artifacts/index.json"; }
  Result<json> call(std::string_view name, json args) {
    return testing::call_command(kRows, name, std::move(args), ctx);
  }
  // A failed call is recorded and the test goes on with a null value, so the error result is not
  // dereferenced.
  json ok(std::string_view name, json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : json();
  }
  // The root is set last and replaces any the caller put into the input.
  json record(json input) {
    input["workspaceRoot"] = root;
    return ok("harness_record_artifact", {{"input", std::move(input)}});
  }
};

TEST_F(Artifacts, ExactFileRefreshesAndKinds) {
  EXPECT_EQ(ok("harness_list_artifacts", {{"workspaceRoot", root}}), json::array());
  // Plain nlohmann json sorts its keys, which would hide a change in their order; the ordered call
  // keeps it. The input gives an absolute path, a root with a trailing slash and a null kind, and
  // the answer must hold the relative path and the inferred kind.
  auto answer = testing::call_command_ordered(
      kRows, "harness_record_artifact",
      {{"input",
        {{"workspaceRoot", root + "/"}, {"path", root + "/out/report.md"}, {"title", "Report"}, {"kind", nullptr}}}},
      ctx);
  ASSERT_TRUE(answer) << answer.error();
  // Fixes the file to the byte: indent of two, key order, no final newline, and optional fields
  // that were not given left out instead of written as null.
  EXPECT_EQ(testing::read_text(index()),
            "[\n  {\n    \"id\": \"art-1700000000000-1\",\n    \"path\": \"out/report.md\",\n"
            "    \"title\": \"Report\",\n    \"kind\": \"report\",\n"
            "    \"createdAt\": 1700000000000,\n    \"updatedAt\": 1700000000000\n  }\n]");
  EXPECT_EQ(answer->dump(), R"({"id":"art-1700000000000-1","path":"out/report.md","title":"Report","kind":"report",)"
                            R"("createdAt":1700000000000,"updatedAt":1700000000000})");

  // Same path and same kind, so the entry is refreshed: the id and createdAt stay, and updatedAt
  // moves from 1700000000000 to 1700000000005.
  now += 5;
  json again = record({{"path", "out/report.md"}, {"title", "   "}, {"summary", "s"}, {"tool", "agent"}});
  EXPECT_EQ(again["id"], "art-1700000000000-1");
  EXPECT_EQ(again["title"], "report.md");  // a blank title gives the file name
  EXPECT_EQ(again["createdAt"], 1700000000000);
  EXPECT_EQ(again["updatedAt"], 1700000000005);
  now += 5;
  json kept = record({{"path", "out/report.md"}});
  EXPECT_EQ(kept["summary"], "s");  // kept when not given
  // An artifact is identified by path and kind together. The same path as a plain file is a second
  // entry, so the list grows to two.
  json other = record({{"path", "out/report.md"}, {"kind", "file"}});
  EXPECT_NE(other["id"], kept["id"]);
  EXPECT_EQ(ok("harness_list_artifacts", {{"workspaceRoot", root}}).size(), 2u);
  auto bad_kind =
      call("harness_record_artifact", {{"input", {{"workspaceRoot", root}, {"path", "a"}, {"kind", "movie"}}}});
  ASSERT_FALSE(bad_kind);
  EXPECT_NE(bad_kind.error().find("unknown variant `movie`"), std::string::npos) << bad_kind.error();
  EXPECT_EQ(ok("harness_list_artifacts", {{"workspaceRoot", root}}).size(), 2u);
}

TEST_F(Artifacts, CapDeletesAndDamage) {
  // One record more than the cap of 200. The clock moves before each, so the newest-first order
  // has no ties: f200.txt leads, f1.txt is last and f0.txt has been dropped.
  for (int i = 0; i < 201; ++i) {
    now += 1;
    record({{"path", fmt::format("f{}.txt", i)}});
  }
  auto listed = ok("harness_list_artifacts", {{"workspaceRoot", root}});
  ASSERT_EQ(listed.size(), 200u);
  EXPECT_EQ(listed.front()["path"], "f200.txt");
  EXPECT_EQ(listed.back()["path"], "f1.txt");

  const std::string before = testing::read_text(index());
  EXPECT_EQ(ok("harness_delete_artifact", {{"workspaceRoot", root}, {"id", "art-none"}}), false);
  EXPECT_EQ(testing::read_text(index()), before);

  // An id present twice goes with one delete.
  auto twice = json::parse(before);
  // The second entry takes the id of the first, so 200 entries share 199 ids. One delete removes
  // both and leaves 198.
  twice[1]["id"] = twice[0]["id"];
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // command reads it.
  std::ofstream(index(), std::ios::trunc) << twice.dump(2);
  EXPECT_EQ(ok("harness_delete_artifact", {{"workspaceRoot", root}, {"id", twice[0]["id"]}}), true);
  EXPECT_EQ(ok("harness_list_artifacts", {{"workspaceRoot", root}}).size(), 198u);

  // A damaged index lists as empty and is kept aside by the next write.
  std::ofstream(index(), std::ios::trunc) << "[{\"id\":";
  EXPECT_EQ(ok("harness_list_artifacts", {{"workspaceRoot", root}}), json::array());
  now += 1;
  record({{"path", "fresh.md"}});
  // The name ends in the clock's value at the moment of the write, which is why now is not moved
  // between the two. The damaged text must be there unchanged, and the new index starts with
  // fresh.md alone.
  EXPECT_EQ(testing::read_text(index().string() + ".corrupt-" + std::to_string(now)), "[{\"id\":");
  EXPECT_EQ(ok("harness_list_artifacts", {{"workspaceRoot", root}}).size(), 1u);
}

TEST_F(Artifacts, RefusalsCreateNothing) {
  testing::TempDir fresh;
  // Comes before any record has been stored, so the folder's absence shows that a delete without a
  // match creates nothing.
  EXPECT_EQ(ok("harness_delete_artifact", {{"workspaceRoot", root}, {"id", "x"}}), false);
  EXPECT_FALSE(fs::exists(fs::path(root) / ".torvanel"));

  // The refusal rests on the name alone, since no such file exists in the workspace.
  auto env = call("harness_record_artifact", {{"input", {{"workspaceRoot", root}, {"path", ".env"}}}});
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error(), "Refused: \".env\" matches a sensitive-file pattern.");
  EXPECT_FALSE(fs::exists(fs::path(root) / ".torvanel"));

  // All three commands must repeat the root as it was passed, so they are held to one text.
  const std::string expected = "path is outside the authorized workspace: " + outside.path().string();
  const std::pair<const char*, json> calls[] = {
      {"harness_list_artifacts", {{"workspaceRoot", outside.path().string()}}},
      {"harness_delete_artifact", {{"workspaceRoot", outside.path().string()}, {"id", "x"}}},
      {"harness_record_artifact", {{"input", {{"workspaceRoot", outside.path().string()}, {"path", "a.md"}}}}},
  };
  for (const auto& [name, args] : calls) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), expected);
  }
  // A root that differs only in case is another folder.
  fs::create_directories(fresh.path() / "ws");
  fs::create_directories(fresh.path() / "WS");
  ASSERT_TRUE(workspace::workspace_registry_register(*registry, fresh.path() / "ws"));
  EXPECT_TRUE(call("harness_list_artifacts", {{"workspaceRoot", (fresh.path() / "ws").string()}}));
  auto upper = call("harness_list_artifacts", {{"workspaceRoot", (fresh.path() / "WS").string()}});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(), "path is outside the authorized workspace: " + (fresh.path() / "WS").string());
  EXPECT_FALSE(fs::exists(outside.path() / ".torvanel"));
}

TEST_F(Artifacts, ConcurrentUpsertsLoseNothing) {
  // The threads call the upsert directly, sharing this root and the lock object of the fixture's
  // state.
  auto artifact_root = *authorized_artifact_root(*registry, root);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // The thread number is captured by value because the loop changes it while threads run. The
      // rest is captured by reference and outlives them.
      for (int i = 0; i < 10; ++i) {
        // Each path is unique, so 8 threads with 10 upserts each must leave 80 entries, well under
        // the cap. Two overlapping read-and-write rounds without a lock would lose some.
        RecordArtifactInput in{root, fmt::format("t{}/{}.md", t, i), {}, {}, {}, {}, {}};
        EXPECT_TRUE(upsert_artifact(*state->artifact_locks, artifact_root, in));
      }
    });
  // Destroying a jthread joins it, so the list is read only after every upsert has finished.
  threads.clear();
  EXPECT_EQ(list_artifacts(artifact_root)->size(), 80u);
}

TEST_F(Artifacts, RecordArtifactTool) {
  // The workspace root and the session come from the tool context, not from the arguments, so the
  // root can be left out or blank while the arguments stay valid.
  auto run = [&](std::optional<std::string> ws, json args) {
    ToolCallContext tool_ctx;
    tool_ctx.app = &ctx;
    tool_ctx.session_id = "sess";
    tool_ctx.workspace_root = std::move(ws);
    tool_ctx.harness = *state;
    return dispatch_tool("c", "record_artifact", args, tool_ctx, std::chrono::steady_clock::now());
  };
  struct Case {
    const char* what;
    std::optional<std::string> ws;
    json args;
    std::optional<std::string> error;
  };
  // Blanks count as missing: a root of two spaces is refused like no root at all, and a path of
  // three spaces like an absent path.
  const Case refused[] = {
      {"no root", std::nullopt, {{"path", "a.md"}}, "record_artifact requires active workspace."},
      {"a blank root", "  ", {{"path", "a.md"}}, "record_artifact requires active workspace."},
      {"no path", root, {{"path", "   "}}, "record_artifact requires `path`."},
      {"a secret", root, {{"path", ".env"}}, "Refused: \".env\" matches a sensitive-file pattern."},
      {"an unauthorised root",
       outside.path().string(),
       {{"path", "a.md"}},
       "path is outside the authorized workspace: " + outside.path().string()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto r = run(c.ws, c.args);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
  }
  // A blank path falls back to the file argument. Its absolute value lies under the root, so
  // shot.png is stored and its extension gives the kind image.
  auto r = run(root, {{"path", " "}, {"file", root + "/shot.png"}, {"title", "Shot"}, {"summary", "s"}});
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.result["path"], "shot.png");
  EXPECT_EQ(r.result["kind"], "image");
  // Neither this nor the session id was among the arguments; the latter is taken from the context.
  EXPECT_EQ(r.result["tool"], "agent");
  EXPECT_EQ(r.result["sessionId"], "sess");
  // The tool and the list command must work on the same index.
  EXPECT_EQ(ok("harness_list_artifacts", {{"workspaceRoot", root}})[0]["id"], r.result["id"]);
  EXPECT_FALSE(fs::exists(outside.path() / ".torvanel"));
}

}  // namespace
}  // namespace torvanel::harness
