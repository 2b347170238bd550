// Bots as the rest of the program meets them: the commands through torvanel-call, the tool
// gate of a session that runs as a bot, and a schedule that names a bot.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "host/invocation.hpp"
#include "modules/bots/editing.hpp"
#include "modules/bots/prompt.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/jobs/schedule_runner.hpp"
#include "modules/harness/jobs/store_loading.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::bots {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// Checks that bots keep their rules when used from outside their module. Two tests send commands
// through StdioCall, with bots.json in a temporary home as the state behind them; they read that
// file directly or start a second StdioCall to see what was kept. The last test stays in process:
// it joins a BotStore to a harness state through the application context and replaces the turn
// itself with a function that records the request.
fs::path bots_file(const testing::TempHome& home) { return home.data_home() / "app.torvanel/torvanel/bots.json"; }

// A refused command records a failure and yields null instead of stopping, so the checks after it
// still run.
json result_of(const json& line) {
  EXPECT_TRUE(line.contains("result")) << line;
  return line.value("result", json());
}

TEST(BotCommands, TheRegistryThroughTorvanelCall) {
  testing::TempHome home;
  testing::TempDir work;
  testing::StdioCall call(work.path());
  const json loaded = result_of(call.call("bots_load", json::object()));
  ASSERT_EQ(loaded["bots"].size(), 7u);
  EXPECT_FALSE(loaded.contains("schemaVersion"));
  // The first load writes the starting registry, and the file must match the golden one byte for
  // byte.
  EXPECT_EQ(read_text(bots_file(home)),
            read_text(fs::path(TORVANEL_SOURCE_DIR) / "tests/modules/bots/golden/bots.json"));
  // An unknown bot is a null result and not an error.
  EXPECT_TRUE(result_of(call.call("bots_get", {{"botId", "custom:none-1"}})).is_null());

  const json ada = result_of(call.call("bots_create", {{"patch", {{"name", "Ada"}, {"approvalMode", "edits"}}}}));
  EXPECT_EQ(ada["name"], "Ada");
  const std::string id = ada["id"];
  EXPECT_EQ(call.call("bots_create", {{"patch", {{"name", "  "}}}})["error"], "A bot needs a name.");
  EXPECT_EQ(call.call("bots_delete", {{"botId", "builtin:torv"}})["error"], "The orchestrator can't be deleted.");
  // The approval mode "edits" turns into the permission mode approveSafe, the same mapping the
  // schedule test relies on.
  EXPECT_EQ(result_of(call.call("bots_resolve_capabilities", {{"botId", id}}))["permissionMode"], "approveSafe");
  EXPECT_EQ(result_of(call.call("bots_set_shared_memory", {{"text", " both "}})), json(nullptr));
  // The text is stored with its blanks and trimmed when the prompt is built: " both " becomes
  // "both" here, while the restarted process below still reads " both ".
  const std::string prompt = result_of(call.call("bots_prompt_prefix", {{"botId", id}, {"threadId", "t9"}}));
  EXPECT_TRUE(prompt.ends_with("<shared-memory>\nboth\n</shared-memory>")) << prompt;

  // A change that cannot be written is refused and not shown; the file stays as it was.
  const std::string before = read_text(bots_file(home));
  const fs::path aside = bots_file(home).string() + ".moved";
  fs::rename(bots_file(home), aside);
  // A folder standing in the file's place makes the write fail for root as well, which taking away
  // permissions would not.
  fs::create_directory(bots_file(home));
  const json refused = call.call("bots_create", {{"patch", {{"name", "Lost"}}}});
  EXPECT_TRUE(refused.value("error", "").starts_with("could not persist registry: ")) << refused;
  // The seven starting bots and Ada: the refused bot is not kept in memory either, and the file is
  // still out of place at this point.
  EXPECT_EQ(result_of(call.call("bots_load", json::object()))["bots"].size(), 8u);
  fs::remove(bots_file(home));
  fs::rename(aside, bots_file(home));
  // A second process has nothing in memory, so its answer shows what reached the disk.
  testing::StdioCall restarted(work.path());
  const json again = result_of(restarted.call("bots_load", json::object()));
  EXPECT_EQ(again["bots"].size(), 8u);
  EXPECT_EQ(again["sharedMemory"], " both ");
  EXPECT_EQ(read_text(bots_file(home)), before);
}

TEST(BotCommands, TheToolGateActsOnRealBots) {
  testing::TempHome home;
  testing::TempDir work;
  testing::write_text(work.path() / "notes.txt", "hello\n");
  testing::StdioCall call(work.path());
  ASSERT_TRUE(call.call("workspace_authorize", {{"path", work.path().string()}}).contains("result"));
  auto make = [&](const json& patch) {
    return result_of(call.call("bots_create", {{"patch", patch}}))["id"].get<std::string>();
  };
  const std::string deny_bash = make({{"name", "A"}, {"toolScope", {{"deny", {"native:bash_run"}}}}});
  // An empty allow list permits nothing by itself, yet a tool in alwaysAllow still runs. The next
  // bot adds a deny entry for that same tool, and the denial wins.
  const std::string read_only =
      make({{"name", "B"}, {"toolScope", {{"allow", json::array()}}}, {"alwaysAllow", {"native:read_file"}}});
  const std::string both = make({{"name", "C"},
                                 {"toolScope", {{"allow", json::array()}, {"deny", {"native:read_file"}}}},
                                 {"alwaysAllow", {"native:read_file"}}});
  // The id outlives its bot, as it would in a session that still names a deleted one.
  const std::string gone = make({{"name", "D"}});
  ASSERT_EQ(result_of(call.call("bots_delete", {{"botId", gone}})), true);

  auto run = [&](const std::string& bot, const std::string& tool, const json& args) {
    // Sandbox and permission mode are set to their widest, so that the bot's own tool selection
    // decides the outcome.
    return result_of(call.call("harness_execute_tool", {{"tool", tool},
                                                        {"args", args},
                                                        {"botId", bot},
                                                        {"workspaceRoot", work.path().string()},
                                                        {"sandboxMode", "danger-full-access"},
                                                        {"permissionMode", "full"}}));
  };
  const json read_args = {{"path", (work.path() / "notes.txt").string()}};
  const json list_args = {{"path", work.path().string()}};
  const json bash_args = {{"command", "true"}, {"cwd", work.path().string()}};
  struct Case {
    std::string bot, tool;
    json args;
    std::string refusal;  // empty: the call runs
  };
  const std::vector<Case> cases = {
      {deny_bash, "bash_run", bash_args, "The bot's tool selection does not allow `bash_run`."},
      {deny_bash, "read_file", read_args, ""},
      {read_only, "read_file", read_args, ""},
      {read_only, "list_dir", list_args, "The bot's tool selection does not allow `list_dir`."},
      {both, "read_file", read_args, "The bot's tool selection does not allow `read_file`."},
      {gone, "read_file", read_args, "This bot no longer exists."},
  };
  for (const auto& c : cases) {
    const json r = run(c.bot, c.tool, c.args);
    if (c.refusal.empty()) {
      // The fallback values are chosen against each expectation: an answer without a success field
      // fails here and in the other branch too.
      EXPECT_TRUE(r.value("success", false)) << c.tool << " " << r;
    } else {
      // A refusal arrives as a result with success false and an error text, which is why result_of
      // accepts it.
      EXPECT_FALSE(r.value("success", true)) << c.tool << " " << r;
      EXPECT_EQ(r.value("error", ""), c.refusal) << r;
    }
  }
}

TEST(BotSchedules, AScheduleNamingABotRunsWithItsModeAndPrompt) {
  testing::TempDir dir;
  host::AppContext ctx;
  auto store = std::make_shared<BotStore>();
  set_bots_dir(*store, dir.path());
  // The lookup made from ctx further down finds the bot through this registered store.
  ASSERT_TRUE(ctx.states.manage(store));
  BotPatch patch;
  patch.name = "Ada";
  patch.approval_mode = BotApprovalMode::Edits;
  patch.model_id = {true, "bot-model"};
  auto bot = create_bot(*store, patch);
  ASSERT_TRUE(bot);

  harness::HarnessState state;
  harness::ScheduleRecord schedule;
  schedule.id = "nightly";
  schedule.session_id = "s1";
  schedule.prompt = "check";
  // Lies before the fixed clock's 1000, so the schedule is due whatever the real time is.
  schedule.run_at = 1;
  schedule.bot_id = bot->id;
  state.schedules->schedules.push_back(schedule);
  harness::ScheduleRunnerDeps deps;
  std::vector<harness::HarnessStartTurnRequest> requests;
  // Stands in for a real turn: it keeps the request for the checks and reports success.
  deps.run_turn = [&](harness::HarnessStartTurnRequest r, host::AppContext*, harness::HarnessState, harness::TurnSink) {
    requests.push_back(std::move(r));
    return ok();
  };
  deps.find_bot = harness::registered_bot_lookup(ctx);
  ASSERT_TRUE(deps.find_bot);
  ScopedTestClock clock([] { return 1000; });
  EXPECT_EQ(harness::run_due_schedules(nullptr, state, deps), 1u);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].permission_mode, harness::PermissionMode::ApproveSafe);
  // The schedule's session id goes into the prompt, so the expected text is built with "s1" as
  // well.
  EXPECT_EQ(requests[0].system_prompt, *build_bot_system_prompt(*store, bot->id, "s1"));
  // The schedule sets no model of its own, so the request carries the bot's.
  EXPECT_EQ(requests[0].model_id, "bot-model");
}

}  // namespace
}  // namespace torvanel::bots
