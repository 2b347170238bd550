// One tool run outside a turn: the effective sandbox, the session's saved modes, which tools
// run unasked when the interface turns approvals off, call ids, and the answer's shape,
// through the rows and through torvanel-call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "core/app_dirs.hpp"
#include "core/text.hpp"
#include "host/invocation.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/permissions/rules.hpp"
#include "modules/harness/permissions/session_permissions.hpp"
#include "modules/harness/tools/direct_execution.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

// What the spy saw of its call.
struct Seen {
  // The spy holds this for its whole run, and the fixture and the assertions take it before they
  // touch the lists. The three lists grow together under one lock, so the same index in each
  // belongs to the same call.
  std::mutex mutex;
  std::vector<std::string> sessions;
  std::vector<SandboxMode> modes;
  std::vector<std::string> call_ids;
};
// The routes hold plain function pointers, so the spy cannot capture anything of a test. This one
// static record is how it hands back what it saw, and it lives on from test to test.
Seen& seen() {
  static Seen s;
  return s;
}

// Never looks at the arguments or touches a file. A success from any of the three tools therefore
// shows only that the call got as far as its handler.
ToolExecutionResult spy_tool(const ToolCall& call, ToolCallContext& ctx) {
  std::lock_guard lock(seen().mutex);
  seen().sessions.push_back(ctx.session_id);
  seen().modes.push_back(ctx.sandbox_mode);
  // Builds a string of its own, so the id can still be read after the call has ended.
  seen().call_ids.emplace_back(call.call_id);
  return tool_success("ran");
}

// One handler stands behind all three names. When apply_patch runs and write_file is refused, the
// difference comes from the name and its path, not from the handler.
constexpr std::array kSpyRoutes = {tool_route("apply_patch", &spy_tool), tool_route("write_file", &spy_tool),
                                   tool_route("read_file", &spy_tool)};
const ToolTable kSpyTable{kSpyRoutes, nullptr};

// Members are built in the order written, so the temporary home is there before the state and the
// journal are set up, and it is removed after them.
struct Fixture {
  testing::TempHome home;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  ToolGateSeams seams;
  Fixture() {
    seams.table = &kSpyTable;
    init_journal_dir(*state->journal);
    // The record is static, so calls from an earlier test would still be in it. The tests compare
    // whole lists and would count those calls as their own.
    std::lock_guard lock(seen().mutex);
    seen().sessions.clear();
    seen().modes.clear();
    seen().call_ids.clear();
  }
  // Each call goes to the same state, so saved session modes and repeat counts carry over from one
  // call to the next inside a test, but not between fixtures.
  ToolExecutionResult call(DirectToolRequest request) { return run_direct_tool_call(nullptr, *state, request, seams); }
};

TEST(DirectToolCall, TheSandboxIsNeverRaisedAboveTheSession) {
  using enum SandboxMode;
  // `root` says whether the call names a workspace root.
  struct Case {
    SandboxMode session, requested;
    bool root;
    SandboxMode expected;
  };
  // The rows follow two steps: take the stricter of the session's mode and the requested one, then
  // lower workspace-write to read-only when there is no root to write in. Full access with a
  // workspace-write request gives workspace-write with a root and read-only without one. Full
  // access on both sides needs no root and stays as it is.
  const std::vector<Case> cases = {
      {DangerFullAccess, WorkspaceWrite, false, ReadOnly},
      {DangerFullAccess, ReadOnly, false, ReadOnly},
      {DangerFullAccess, DangerFullAccess, false, DangerFullAccess},
      {ReadOnly, DangerFullAccess, false, ReadOnly},
      {ReadOnly, WorkspaceWrite, true, ReadOnly},
      {WorkspaceWrite, DangerFullAccess, true, WorkspaceWrite},
      {WorkspaceWrite, ReadOnly, true, ReadOnly},
      {WorkspaceWrite, WorkspaceWrite, true, WorkspaceWrite},
      {DangerFullAccess, WorkspaceWrite, true, WorkspaceWrite},
      {DangerFullAccess, DangerFullAccess, true, DangerFullAccess},
  };
  for (const auto& c : cases)
    EXPECT_EQ(direct_call_sandbox(c.session, c.requested, c.root), c.expected)
        << static_cast<int>(c.session) << " " << static_cast<int>(c.requested) << " " << c.root;

  // Through the call, with the session's saved mode and the spy seeing the result.
  Fixture f;
  set_session_sandbox_mode(*f.state->permission_states, *f.state->journal, "ws", WorkspaceWrite);
  set_session_sandbox_mode(*f.state->permission_states, *f.state->journal, "ro", ReadOnly);
  // Both sessions get the same approval policy, so the saved sandbox mode is the only setting in
  // which they differ.
  set_session_approval_policy(*f.state->permission_states, *f.state->journal, "ws", ApprovalPolicy::Never);
  set_session_approval_policy(*f.state->permission_states, *f.state->journal, "ro", ApprovalPolicy::Never);
  // Here the root is text, not a flag, and either optional may be left out of the request, which
  // the plain function above cannot show.
  struct Through {
    std::string session;
    std::optional<SandboxMode> requested;
    std::optional<std::string> root;
    SandboxMode expected;
  };
  // A root of three spaces counts as none: workspace-write asked of "ws" ends as read-only. With
  // no requested mode, "ws" ends at workspace-write, the mode saved for it.
  const std::vector<Through> through = {
      {"ws", DangerFullAccess, "/w", WorkspaceWrite},
      {"ro", DangerFullAccess, "/w", ReadOnly},
      {"ws", WorkspaceWrite, "   ", ReadOnly},
      {"ws", std::nullopt, "/w", WorkspaceWrite},
  };
  for (const auto& t : through) {
    DirectToolRequest r{.session_id = t.session, .tool = "read_file", .args = {{"path", "a"}}};
    r.sandbox_mode = t.requested;
    r.workspace_root = t.root;
    EXPECT_TRUE(f.call(r).success);
  }
  // Taken only after the last call. The spy locks the same mutex, which is not recursive, so
  // holding it across a call would leave the spy waiting forever.
  std::lock_guard lock(seen().mutex);
  // One mode for each row above, in the order of the calls.
  EXPECT_EQ(seen().modes, (std::vector<SandboxMode>{WorkspaceWrite, ReadOnly, ReadOnly, WorkspaceWrite}));
}

TEST(DirectToolCall, DefaultSessionCallIdsAndUnaskedTools) {
  Fixture f;
  // The default session's saved modes: workspace-write, ask before anything unsafe.
  auto r = f.call({.tool = "read_file", .args = {{"path", "a"}}});
  EXPECT_TRUE(r.success) << r.error.value_or("");
  f.call({.tool = "read_file", .args = {{"path", "a"}}});
  // The third identical call in the session brings the reminder. Changing the arguments or
  // dropping one of the two calls before it would break the count.
  EXPECT_EQ(f.call({.tool = "read_file", .args = {{"path", "a"}}}).reminder, std::string(kRepeatedCallReminder));
  {
    std::lock_guard lock(seen().mutex);
    // None of the requests names a session, and the handler still sees "default" rather than an
    // empty id.
    EXPECT_EQ(seen().sessions, (std::vector<std::string>(3, "default")));
    // A set drops duplicates, so a size of 3 means that no two calls shared an id.
    EXPECT_EQ(std::set<std::string>(seen().call_ids.begin(), seen().call_ids.end()).size(), 3u);
    for (const auto& id : seen().call_ids) EXPECT_TRUE(id.starts_with("ipc-")) << id;
  }
  // Repeats are kept by session id, and calls without one are counted under the same "default" the
  // handler saw.
  EXPECT_TRUE(f.state->tool_repeats->by_session.contains("default"));
  // Two ids taken in the same millisecond still differ.
  EXPECT_NE(next_direct_call_id(), next_direct_call_id());

  // With approvals off, apply_patch runs on "ask"; write_file is still refused. Under the
  // default mode a plain write is safe; one to CI configuration still needs its approval.
  const std::string workflow = ".github/workflows/ci.yml";
  auto patch = f.call({.tool = "apply_patch", .args = {{"path", "a.txt"}}, .enforce_permissions = false});
  EXPECT_TRUE(patch.success) << patch.error.value_or("");
  auto write = f.call({.tool = "write_file", .args = {{"path", workflow}}, .enforce_permissions = false});
  EXPECT_EQ(write.error,
            "Permission required to run `write_file` on `" + workflow + "` (interactive approval stream unavailable).");
  // The same tool that just ran unasked does not run here: the flag is left at its default and the
  // path is CI configuration.
  auto asked = f.call({.tool = "apply_patch", .args = {{"path", workflow}}});
  EXPECT_FALSE(asked.success);
  auto plain = f.call({.tool = "write_file", .args = {{"path", "a.txt"}}});
  EXPECT_TRUE(plain.success) << plain.error.value_or("");
  // A deny rule refuses whatever the flag says.
  ASSERT_TRUE(save_permission_rules(app_dirs::data_dir() / kRulesFileName,
                                    {PermissionRule{"apply_patch", "*", RuleAction::Deny, 1}}));
  // With the flag off, this very call succeeded earlier in the test, so the saved rule is what
  // changes the answer. The rule went straight to the file, and the existing state applies it
  // without being told to reload.
  for (bool enforce : {true, false})
    EXPECT_EQ(f.call({.tool = "apply_patch", .args = {{"path", "a.txt"}}, .enforce_permissions = enforce}).error,
              "Blocked by a saved deny rule.");
}

// Starts a new process for each command. Only what is on disk passes from one call to the next, so
// the repeat tracker needs the single --stdio process further down.
testing::ProgramRun call(const std::string& command, const std::string& args) {
  return testing::run_program({testing::built_program("torvanel-call"), command, args});
}

TEST(DirectToolCall, ThroughTorvanelCall) {
  testing::TempHome home;
  // A refusal: success false, result null, an error, no reminder key.
  auto refused = call("harness_execute_tool", R"({"tool":"write_file","args":{"path":".github/workflows/ci.yml"}})");
  // A refused tool is still an answered command: the exit code is 0 and the refusal is read from
  // the JSON.
  ASSERT_EQ(refused.exit_code, 0) << refused.out << refused.err;
  json answer = json::parse(refused.out);
  EXPECT_EQ(answer["success"], false);
  EXPECT_TRUE(answer["result"].is_null());
  EXPECT_EQ(answer["error"],
            "Permission required to run `write_file` on `.github/workflows/ci.yml` (interactive approval stream "
            "unavailable).");
  EXPECT_TRUE(answer.contains("durationMs"));
  EXPECT_FALSE(answer.contains("reminder"));

  // Approvals off: apply_patch passes the gate and runs (here to its own missing-argument text).
  auto unasked = call("harness_execute_tool",
                      R"({"tool":"apply_patch","args":{"path":"a.txt"},"enforcePermissions":false,"sessionId":null})");
  ASSERT_EQ(unasked.exit_code, 0) << unasked.err;
  EXPECT_EQ(json::parse(unasked.out)["error"], "apply_patch requires `patch`.");
  auto deny = call("harness_save_permission_rule", R"({"tool":"apply_patch","pattern":"*","action":"deny"})");
  ASSERT_EQ(deny.exit_code, 0) << deny.err;
  // The arguments lack `patch`, which the tool itself complained about above. Getting the deny
  // text instead shows that the gate answers before the tool reads its arguments.
  auto denied = call("harness_execute_tool", R"({"tool":"apply_patch","args":{},"enforcePermissions":false})");
  EXPECT_EQ(json::parse(denied.out)["error"], "Blocked by a saved deny rule.");

  // The read_spill tool and the spill command on one spill folder.
  auto missing = call("harness_execute_tool", R"({"tool":"read_spill","args":{"spillId":"x"},"sessionId":"s"})");
  EXPECT_EQ(json::parse(missing.out)["error"], "spill `x` not found for session `s`");
  auto command = call("harness_read_spill", R"({"sessionId":"s","spillId":"x"})");
  // Unlike the tool, the command reports a missing spill by its exit code. The text is looked for
  // in both streams joined, so the test does not depend on which one carries it.
  EXPECT_NE(command.exit_code, 0);
  EXPECT_NE((command.out + command.err).find("spill `x` not found for session `s`"), std::string::npos);

  // One process keeps its repeat tracker: of three identical calls, one is the third.
  std::string lines;
  // Each request is one JSON object on a line of its own. The ids differ but the tool and its
  // arguments do not, and it is those that make the calls count as repeats.
  for (int id = 1; id <= 3; ++id)
    lines += json{{"id", id},
                  {"command", "harness_execute_tool"},
                  {"args", {{"tool", "read_spill"}, {"args", {{"spillId", "x"}}}}}}
                 .dump() +
             "\n";
  auto stdio = testing::run_program({testing::built_program("torvanel-call"), "--stdio"}, lines);
  ASSERT_EQ(stdio.exit_code, 0) << stdio.err;
  std::vector<json> reminders;
  std::size_t answers = 0;
  for (const auto& line : split_lines(stdio.out)) {
    // Parsing an empty line would throw.
    if (line.empty()) continue;
    json answer = json::parse(line);
    ++answers;
    if (answer["result"].contains("reminder")) reminders.push_back(answer["result"]["reminder"]);
  }
  // Counting the answers makes a lost one show up, which the reminder check alone could miss.
  EXPECT_EQ(answers, 3u) << stdio.out;
  EXPECT_EQ(reminders, std::vector<json>{std::string(kRepeatedCallReminder)}) << stdio.out;

  const std::string text = "Authorization: Bearer abc\nexport DB_PASS=pw\n";
  // The bearer token is hidden in each row that has this text. The DB_PASS assignment is hidden
  // only when commandOutput is true, and leaving the key out gives the same as false.
  for (const auto& [args, expected] : std::vector<std::pair<json, std::string>>{
           {{{"text", text}}, "Authorization: Bearer [REDACTED]\nexport DB_PASS=pw\n"},
           {{{"text", text}, {"commandOutput", false}}, "Authorization: Bearer [REDACTED]\nexport DB_PASS=pw\n"},
           {{{"text", text}, {"commandOutput", true}}, "Authorization: Bearer [REDACTED]\nexport DB_PASS=[REDACTED]\n"},
           {{{"text", ""}}, ""}}) {
    auto run = call("harness_redact_sensitive", args.dump());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The command prints a JSON string, so parsing it removes the quotes and turns the escaped
    // line breaks back into real ones before comparing.
    EXPECT_EQ(json::parse(run.out), expected);
  }
}

// A page can send what it is handed anywhere: an upload the tool would refuse is blocked before
// any question, in every mode (were it asked, the answer would be the missing approval stream).
TEST(DirectToolCall, ABrowserUploadOfASecretIsBlockedUnasked) {
  testing::TempHome home;
  const std::filesystem::path key = home.home() / ".ssh" / "id_ed25519";
  std::filesystem::create_directories(key.parent_path());
  // The unnamed stream closes at the end of this statement, so the content is written before the
  // first process starts.
  std::ofstream(key) << "secret";
  // The text holds the file name only, not the full path that was sent.
  const std::string refusal = R"(upload: Refused: "id_ed25519" matches a sensitive-file pattern.)";
  // Three modes times two argument shapes, six runs. The file list is sent once inside `params`
  // and once beside `action`, and both shapes must meet the same refusal.
  for (const char* mode : {"ask", "approve-safe", "full"})
    for (const json& args : {json{{"action", "upload"}, {"params", {{"index", 0}, {"filePaths", {key.string()}}}}},
                             json{{"action", "upload"}, {"index", 0}, {"filePaths", {key.string()}}}}) {
      auto run =
          call("harness_execute_tool", json{{"tool", "browser"}, {"args", args}, {"permissionMode", mode}}.dump());
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_EQ(json::parse(run.out)["error"], refusal) << mode << " " << args.dump();
    }
}

}  // namespace
}  // namespace torvanel::harness
