// The memory commands as the page calls them, the remembered-context text and its budget, and
// two torvanel-call processes sharing one memory file.
#include <gtest/gtest.h>

#include "core/app_dirs.hpp"
#include "core/clock.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/context/section_sources.hpp"
#include "modules/harness/memory/remembered_context.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

json input(std::string title, std::string content) {
  return {{"kind", "fact"}, {"scope", "global"},  {"projectKey", "global"},
          {"title", title}, {"content", content}, {"sessionId", "s1"}};
}

struct MemoryCommands : ::testing::Test {
  testing::TempHome home;
  ScopedTestClock clock{[] { return kNow; }};
  host::AppContext ctx;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  static constexpr auto kRows = commands();
  MemoryCommands() { EXPECT_TRUE(ctx.states.manage(state)); }

  Result<json> call(std::string_view name, json args = json::object()) {
    return testing::call_command(kRows, name, std::move(args), ctx);
  }
  json ok(std::string_view name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : json();
  }
  json upsert(json in) { return ok("harness_memory_upsert", {{"input", std::move(in)}}); }
};

TEST_F(MemoryCommands, UpsertDefaultsReinforcementAndKeyOrder) {
  auto answer = testing::call_command_ordered(kRows, "harness_memory_upsert", {{"input", input("Title", "Body")}}, ctx);
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (auto it = answer->begin(); it != answer->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "scope", "projectKey", "title", "content", "tags",
                                            "sessionId", "messageIds", "hash", "createdAt", "updatedAt",
                                            "reinforcements", "importance", "source"}));
  EXPECT_EQ((*answer)["tags"], ordered_json::array());
  EXPECT_EQ((*answer)["messageIds"], ordered_json::array());
  EXPECT_EQ((*answer)["importance"], 0.6);
  EXPECT_EQ((*answer)["source"], "manual");
  EXPECT_EQ((*answer)["id"], fmt::format("mem-{}-1", kNow));

  json nulls = input("Title", "Body");
  for (const char* k : {"projectName", "tags", "messageIds", "importance", "source"}) nulls[k] = nullptr;
  json again = upsert(nulls);
  EXPECT_EQ(again["id"], (*answer)["id"]);
  EXPECT_EQ(again["reinforcements"], 2);
  EXPECT_EQ(again["reinforcedAt"], kNow);
  EXPECT_FALSE(again.contains("projectName"));
}

TEST_F(MemoryCommands, ArgumentErrorsSaveNothing) {
  auto without = [](json in, const char* key) {
    in.erase(key);
    return in;
  };
  auto with = [](json in, const char* key, json value) {
    in[key] = std::move(value);
    return in;
  };
  const std::string upsert_error = "invalid args `input` for command `harness_memory_upsert`: ";
  const std::tuple<std::string, json, std::string> refused[] = {
      {"harness_memory_upsert", json::object(), "command harness_memory_upsert missing required key input"},
      {"harness_memory_upsert",
       {{"input", without(input("t", "c"), "sessionId")}},
       upsert_error + "missing field `sessionId`"},
      {"harness_memory_upsert",
       {{"input", with(input("t", "c"), "kind", "note")}},
       upsert_error + "unknown variant `note`, expected one of `decision`, `fact`, `preference`, `task`, `insight`"},
      {"harness_memory_upsert",
       {{"input", with(input("t", "c"), "scope", "team")}},
       upsert_error + "unknown variant `team`, expected `global` or `project`"},
      {"harness_memory_upsert",
       {{"input", with(input("t", "c"), "tags", "deploy")}},
       upsert_error + "invalid type: string \"deploy\", expected a sequence"},
      {"harness_memory_upsert",
       {{"input", with(input("t", "c"), "importance", "high")}},
       upsert_error + "invalid type: string \"high\", expected f64"},
      {"harness_memory_search",
       {{"query", "x"}, {"limit", -1}},
       "invalid args `limit` for command `harness_memory_search`: invalid value: integer `-1`, expected u64"},
      {"harness_memory_build_context",
       {{"query", "x"}, {"charBudget", 1.5}},
       "invalid args `charBudget` for command `harness_memory_build_context`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"harness_memory_set_opt_in",
       {{"spaceId", "/a"}},
       "command harness_memory_set_opt_in missing required key allowed"},
      {"harness_memory_set_enabled",
       {{"enabled", "no"}},
       "invalid args `enabled` for command `harness_memory_set_enabled`: invalid type: string \"no\", expected a "
       "boolean"},
      {"harness_memory_delete", json::object(), "command harness_memory_delete missing required key id"},
  };
  for (const auto& [name, args, error] : refused) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name << " " << args.dump();
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(ok("harness_memory_get_state"), json::parse(R"({"enabled":true,"items":[],"optIn":{}})"));
  EXPECT_FALSE(std::filesystem::exists(app_dirs::local_data_dir() / "harness-memory.json"));
}

TEST_F(MemoryCommands, DeleteOptInEnabledAndSearch) {
  std::string first;
  for (int i = 0; i < 12; ++i) {
    json item = upsert(input(fmt::format("deploy note {}", i), "steps"));
    if (i == 0) first = item["id"];
  }
  EXPECT_EQ(ok("harness_memory_search", {{"query", "deploy"}}).size(), 10u);
  EXPECT_EQ(ok("harness_memory_search", {{"query", "deploy"}, {"limit", nullptr}, {"spaceId", nullptr}}).size(), 10u);
  EXPECT_EQ(ok("harness_memory_search", {{"query", "deploy"}, {"limit", 0}}), json::array());
  json hit = ok("harness_memory_search", {{"query", "deploy"}, {"limit", 1}})[0];
  EXPECT_EQ(hit["item"]["title"], "deploy note 11");
  EXPECT_NEAR(hit["score"].get<double>(), 0.15 + 0.12 + 0.65 + 0.15 * std::log(2.0), 1e-9);

  EXPECT_EQ(ok("harness_memory_delete", {{"id", "mem-0-0"}}), false);
  EXPECT_EQ(ok("harness_memory_delete", {{"id", first}}), true);
  json items = ok("harness_memory_get_state")["items"];
  EXPECT_EQ(items.size(), 11u);
  for (const auto& item : items) EXPECT_NE(item["id"], first);

  EXPECT_EQ(ok("harness_memory_set_opt_in", {{"spaceId", "/a"}, {"allowed", true}}), nullptr);
  EXPECT_EQ(ok("harness_memory_set_opt_in", {{"spaceId", "/a"}, {"allowed", false}}), nullptr);
  EXPECT_EQ(ok("harness_memory_get_state")["optIn"], json({{"/a", false}}));

  EXPECT_EQ(ok("harness_memory_set_enabled", {{"enabled", false}}), nullptr);
  EXPECT_EQ(ok("harness_memory_search", {{"query", "deploy"}}), json::array());
  EXPECT_EQ(ok("harness_memory_build_context", {{"query", "deploy"}}), "");
  upsert(input("saved", "while disabled"));
  EXPECT_EQ(ok("harness_memory_get_state")["items"].size(), 12u);
}

TEST_F(MemoryCommands, AnEditReachesTheFileAndAFreshProcessReadsIt) {
  const json item = upsert(input("Deploy", "Run the script"));
  const std::string id = item["id"];
  json edited = ok("harness_memory_edit", {{"id", id}, {"edit", {{"title", "  "}, {"content", " Run make deploy "}}}});
  EXPECT_EQ(edited["title"], "Deploy");  // a blank text keeps the old one
  EXPECT_EQ(edited["content"], "Run make deploy");
  EXPECT_EQ(edited["source"], "manual");
  EXPECT_NE(edited["hash"], item["hash"]);
  EXPECT_EQ(ok("harness_memory_edit", {{"id", "mem-0-0"}, {"edit", {{"content", "x"}}}}), nullptr);

  // Another process's store, as after a restart, reads the edit from the file.
  host::AppContext other;
  auto fresh = std::make_shared<HarnessState>();
  ASSERT_TRUE(other.states.manage(fresh));
  auto state_now = testing::call_command(kRows, "harness_memory_get_state", json::object(), other);
  ASSERT_TRUE(state_now) << state_now.error();
  ASSERT_EQ((*state_now)["items"].size(), 1u);
  EXPECT_EQ((*state_now)["items"][0]["content"], "Run make deploy");
  // The old text found again is a note of its own, not a reinforcement of the edit.
  EXPECT_NE(upsert(input("Deploy", "Run the script"))["id"], id);
}

TEST_F(MemoryCommands, RememberedContextBudgetAndLabels) {
  // Lines of 1,000, 1,000 and 500 bytes, ranked in that order by importance.
  const std::string prefix = "- **t1** (global): ";
  const std::pair<std::size_t, double> lines[] = {{1000, 0.9}, {1000, 0.8}, {500, 0.7}};
  std::vector<std::string> expected;
  int n = 0;
  for (const auto& [size, importance] : lines) {
    ++n;
    json in = input(fmt::format("t{}", n), std::string(size - prefix.size(), char('a' + n)));
    in["importance"] = importance;
    upsert(in);
    expected.push_back(fmt::format("- **t{}** (global): {}", n, in["content"].get<std::string>()));
  }
  const std::string two = "## Remembered Context\n" + expected[0] + "\n" + expected[1];
  const std::pair<json, std::string> cases[] = {
      {nullptr, two},
      {2400, two},
      {2000, two},
      {1999, "## Remembered Context\n" + expected[0]},
      {999, ""},  // the first line does not fit, so none does, though the third would
      {4000, two + "\n" + expected[2]},
  };
  for (const auto& [budget, text] : cases) {
    json args = {{"query", ""}, {"charBudget", budget}};
    EXPECT_EQ(ok("harness_memory_build_context", args), text) << budget;
  }
  EXPECT_EQ(ok("harness_memory_build_context", {{"query", ""}, {"maxItems", 1}}),
            "## Remembered Context\n" + expected[0]);
  EXPECT_EQ(ok("harness_memory_build_context", {{"query", "nothing matches"}}), "");
  // As the prompt assembly calls it: the turn's 2,000 bytes and 6 items.
  ContextSectionSources sources;
  sources.remembered_context = build_remembered_context;
  EXPECT_EQ(sources.remembered_context(*state->memory, "", std::nullopt, kRememberedContextTurnBudget,
                                       kRememberedContextTurnItems),
            two);
}

TEST_F(MemoryCommands, RememberedContextLabel) {
  json named = input("Build", "line one\nline two");
  named["scope"] = "project";
  named["projectKey"] = "/w";
  named["projectName"] = "Workspace";
  upsert(named);
  json keyed = input("Test", "ctest");
  keyed["scope"] = "project";
  keyed["projectKey"] = "/w";
  keyed["importance"] = 0;
  upsert(keyed);
  EXPECT_EQ(ok("harness_memory_build_context", {{"query", "build test"}, {"spaceId", "/w"}}),
            "## Remembered Context\n- **Build** (Workspace): line one\nline two\n- **Test** (/w): ctest");
  EXPECT_EQ(build_remembered_context(*state->memory, "build test", "/elsewhere"), "");
}

TEST(MemoryProcesses, ASecondProcessReadsTheFirstOnesItems) {
  testing::TempHome home;
  const std::string call = testing::built_program("torvanel-call");
  auto saved = testing::run_program(
      {call, "harness_memory_upsert", json{{"input", input("Shared", "across processes")}}.dump()});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  auto item = json::parse(saved.out);
  json no_session = input("x", "y");
  no_session.erase("sessionId");
  auto refused = testing::run_program({call, "harness_memory_upsert", json{{"input", no_session}}.dump()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out + refused.err,
            "\"invalid args `input` for command `harness_memory_upsert`: missing field `sessionId`\"\n");
  auto read = testing::run_program({call, "harness_memory_search", R"({"query":"shared"})"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  auto hits = json::parse(read.out);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["item"], item);
}

}  // namespace
}  // namespace torvanel::harness
