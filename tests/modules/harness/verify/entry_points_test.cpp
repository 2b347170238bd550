// The ways into project verification: the discovery and run commands and the verify_project
// tool through torvanel-call --stdio (the tool by the direct tool command, so through the gate),
// and the verification job body in process.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "host/invocation.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/verify/entry_points.hpp"
#include "modules/workspace/registry.hpp"
#include "support/run_program.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

class VerificationEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(work.path());
    call.emplace(root);
    ASSERT_TRUE(call->call("workspace_authorize", {{"path", root.string()}}).contains("result"));
  }
  json tool(const json& args, std::string_view sandbox = "workspace-write", std::optional<fs::path> folder = {}) {
    json line = call->call("harness_execute_tool", {{"tool", "verify_project"},
                                                    {"args", args},
                                                    {"workspaceRoot", folder.value_or(root).string()},
                                                    {"sandboxMode", sandbox},
                                                    {"permissionMode", "full"}});
    EXPECT_TRUE(line.contains("result")) << line;
    return line["result"];
  }
  json run(json args) {
    json line = call->call("harness_run_verification", args);
    EXPECT_TRUE(line.contains("result")) << line;
    return line["result"];
  }
  std::size_t verify_events() {
    json events = call->call("harness_get_telemetry_events", json::object())["result"];
    std::size_t n = 0;
    for (const json& e : events)
      if (e.value("type", "") == "verify") ++n;
    return n;
  }

  testing::TempHome home;
  testing::TempDir work;
  fs::path root;
  std::optional<testing::StdioCall> call;
};

TEST_F(VerificationEntry, CommandsDiscoverRunAndRefuse) {
  EXPECT_EQ(call->call("harness_discover_verification", {{"workspaceRoot", root.string()}})["result"],
            (json{{"project", "unknown"}, {"checks", json::array()}}));
  // Discovery reads any folder, authorised or not.
  testing::TempDir other;
  write_text(other.path() / "go.mod", "module x\n");
  EXPECT_EQ(
      call->call("harness_discover_verification", {{"workspaceRoot", other.path().string()}})["result"]["project"],
      "go");

  // Nothing to run: an inconclusive report, no telemetry.
  const json none = run({{"workspaceRoot", root.string()}});
  EXPECT_EQ(none, (json{{"overall", "inconclusive"},
                        {"project", "unknown"},
                        {"checks", json::array()},
                        {"reason", "no_verification_commands"}}));
  EXPECT_EQ(verify_events(), 0u);

  // A commands entry without id is the command layer's argument error.
  const json bad = call->call("harness_run_verification",
                              {{"workspaceRoot", root.string()}, {"commands", json::array({{{"command", "true"}}})}});
  ASSERT_TRUE(bad.contains("error")) << bad;
  EXPECT_NE(bad["error"].get<std::string>().find("invalid args `commands` for command `harness_run_verification`"),
            std::string::npos)
      << bad;

  // maxChecks 20 keeps 8; one event for the run; key order as declared.
  json many = json::array();
  for (int i = 0; i < 9; ++i) many.push_back({{"id", "c" + std::to_string(i)}, {"label", "C"}, {"command", "true"}});
  const json ran =
      call->call("harness_run_verification",
                 {{"workspaceRoot", root.string()}, {"commands", many}, {"maxChecks", 20}, {"cwd", nullptr}});
  ASSERT_TRUE(ran.contains("result")) << ran;
  EXPECT_EQ(ran["result"]["overall"], "passed");
  EXPECT_EQ(ran["result"]["checks"].size(), 8u);
  EXPECT_EQ(verify_events(), 1u);

  // The call's timeoutMs is raised to 1000 ms for a command without its own.
  const auto started = std::chrono::steady_clock::now();
  const json slow = run({{"workspaceRoot", root.string()},
                         {"timeoutMs", 500},
                         {"commands", json::array({{{"id", "s"}, {"label", "S"}, {"command", "sleep 5"}}})}});
  EXPECT_EQ(slow["checks"][0]["summary"], "Timed out");
  EXPECT_EQ(slow["checks"][0]["exitCode"], nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  // A folder outside the registry is the plan's refusal, with its canonical path.
  const json outside = run({{"workspaceRoot", root.string()},
                            {"cwd", other.path().string()},
                            {"commands", json::array({{{"id", "t"}, {"label", "T"}, {"command", "true"}}})}});
  EXPECT_EQ(outside["reason"], "cwd is outside the authorized workspace: " + fs::canonical(other.path()).string());
}

TEST_F(VerificationEntry, ToolThroughTheGate) {
  // Read-only is refused before the arguments are looked at.
  const json refused = tool(7, "read-only");
  EXPECT_FALSE(refused["success"].get<bool>());
  EXPECT_EQ(refused["error"], std::string(kVerifyReadOnlyRefusal));

  // No manifests: a success whose report says why nothing ran.
  const json nothing = tool(json::object());
  ASSERT_TRUE(nothing["success"].get<bool>()) << nothing;
  EXPECT_EQ(nothing["result"]["report"]["reason"], "no_verification_commands");
  EXPECT_EQ(nothing["result"]["markdown"],
            "## Verification: INCONCLUSIVE\nProject: unknown\nReason: no_verification_commands");

  // A commands list with an entry lacking id and label is ignored: the discovered checks run.
  write_text(root / "pyproject.toml", "");
  const json ignored = tool({{"commands", json::array({{{"command", "echo from-list"}}})}});
  ASSERT_TRUE(ignored["success"].get<bool>()) << ignored;
  EXPECT_EQ(ignored["result"]["report"]["project"], "python");
  EXPECT_EQ(ignored["result"]["report"]["checks"][0]["command"], "pytest");

  // A whole list runs as given, in the working folder the tool resolved.
  fs::create_directories(root / "sub");
  const json own = tool(
      {{"cwd", " sub "}, {"commands", json::array({{{"id", "w"}, {"label", "Where"}, {"command", "pwd; exit 3"}}})}});
  ASSERT_TRUE(own["success"].get<bool>()) << own;
  const json& check = own["result"]["report"]["checks"][0];
  EXPECT_EQ(check["stdoutTail"], (root / "sub").string());
  EXPECT_EQ(check["status"], "failed");
  EXPECT_EQ(own["result"]["report"]["overall"], "failed");
  EXPECT_NE(own["result"]["markdown"].get<std::string>().find("- Where [failed] exit=3 "), std::string::npos);

  // A cwd outside the workspace is the sandbox gate's refusal.
  testing::TempDir other;
  const json gated = tool({{"cwd", other.path().string()}});
  EXPECT_FALSE(gated["success"].get<bool>());
  EXPECT_NE(gated["error"].get<std::string>().find("escapes active workspace"), std::string::npos) << gated;
}

// In full access the sandbox lets any folder through; the plan's folder check still holds.
TEST(VerifyProjectTool, FullAccessMeetsThePlansFolderCheck) {
  testing::TempHome home;
  testing::TempDir work, other;
  const fs::path root = fs::canonical(work.path());
  host::AppContext app;
  auto registry = std::make_shared<workspace::WorkspaceRegistry>();
  ASSERT_TRUE(workspace::workspace_registry_register(*registry, root));
  ToolCallContext ctx;
  ctx.workspace_root = root.string();
  ctx.sandbox_mode = SandboxMode::DangerFullAccess;
  const json args{{"cwd", other.path().string()},
                  {"commands", json::array({{{"id", "t"}, {"label", "T"}, {"command", "true"}}})}};
  auto run = [&](const json& a) {
    return dispatch_tool("c1", "verify_project", a, ctx, std::chrono::steady_clock::now());
  };
  EXPECT_EQ(run(args).error, "verify_project requires app handle.");
  ASSERT_TRUE(app.states.manage(registry));
  ctx.app = &app;
  const auto full = run(args);
  ASSERT_TRUE(full.success) << full.error.value_or("");
  EXPECT_EQ(full.result["report"]["reason"],
            "cwd is outside the authorized workspace: " + fs::canonical(other.path()).string());
  ctx.workspace_root.reset();
  EXPECT_EQ(run(args).error, "verify_project requires an active workspace.");
}

TEST_F(VerificationEntry, ACallerThatGoesAwayDoesNotStopTheRun) {
  // The caller is killed while its run's command sleeps; the command still ends by itself.
  const std::string request =
      json{{"id", 1}, {"command", "workspace_authorize"}, {"args", {{"path", root.string()}}}}.dump() + "\n" +
      json{{"id", 2},
           {"command", "harness_run_verification"},
           {"args",
            {{"workspaceRoot", root.string()},
             {"commands",
              json::array({{{"id", "s"}, {"label", "S"}, {"command", "echo $$ > pid; sleep 2; touch done"}}})}}}}
          .dump() +
      "\n";
  const std::string program = testing::built_program("torvanel-call");
  // The caller answers its requests as each is done, not in turn: the run is asked for only
  // once the folder's authorization has been answered (else the run may be checked first and
  // refuse the folder). The caller's process group is killed once the command has started (a
  // fixed delay lost the race on a loaded machine: the caller could be gone before it had
  // started the run).
  const std::string answers = (root / "answers").string();
  const std::string wait_then_kill = "{ read -r first; printf '%s\\n' \"$first\"; until grep -q '\"id\":1' '" +
                                     answers + "' 2>/dev/null; do sleep 0.05; done; cat; until [ -e '" +
                                     (root / "pid").string() + "' ]; do sleep 0.05; done; kill -9 0; } | '" + program +
                                     "' --stdio | tee '" + answers + "'";
  // Generous limits: under the sanitizers on a loaded machine the caller can take many seconds
  // to start the run at all, and a caller killed by the limit before that starts nothing.
  const auto caller = testing::run_program({"/bin/sh", "-c", wait_then_kill}, request, 90000);
  // A run that never started its command says what the caller answered and wrote meanwhile.
  ASSERT_TRUE(fs::exists(root / "pid")) << "the command never started; the caller ended with " << caller.exit_code
                                        << ", answering:\n"
                                        << caller.out << "\nand writing:\n"
                                        << caller.err.substr(caller.err.size() > 4000 ? caller.err.size() - 4000 : 0);
  EXPECT_FALSE(fs::exists(root / "done")) << "the caller was gone before the command ended";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(root / "done") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(root / "done"));
  const std::string pid = testing::read_text(root / "pid");
  ASSERT_FALSE(pid.empty());
  const int shell = std::stoi(pid);
  for (int i = 0; i < 100 && !testing::process_ended(shell); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(testing::process_ended(shell))
      << "nothing of the run is left: " << testing::read_text("/proc/" + std::to_string(shell) + "/status");
}

TEST(VerificationJob, BodyRefusesWhatItCannotRun) {
  testing::TempHome home;
  testing::TempDir work;
  const fs::path root = fs::canonical(work.path());
  host::AppContext app;
  auto registry = std::make_shared<workspace::WorkspaceRegistry>();
  ASSERT_TRUE(workspace::workspace_registry_register(*registry, root));
  ASSERT_TRUE(app.states.manage(registry));
  ASSERT_TRUE(app.states.manage(std::make_shared<HarnessState>()));
  auto job = [&](std::optional<std::string> ws, std::optional<std::string> cwd = {}) {
    JobRecord record;
    record.id = "job-1-1";
    record.kind = JobKind::Verification;
    record.spec.workspace_root = std::move(ws);
    record.spec.cwd = std::move(cwd);
    return record;
  };
  EXPECT_EQ(run_verification_job(job(root.string()), nullptr).error(),
            "verification needs the app to authorize the workspace");
  for (auto blank : {std::optional<std::string>(), std::optional<std::string>("   ")})
    EXPECT_EQ(run_verification_job(job(blank), &app).error(), "verification job has no workspace root");
  EXPECT_EQ(run_verification_job(job(root.string()), &app).error(), "no_verification_commands");

  write_text(root / "sub/go.mod", "module x\n");
  write_text(root / "pytest.ini", "[pytest]\n");
  testing::TempDir outside;
  write_text(outside.path() / "pytest.ini", "[pytest]\n");
  EXPECT_EQ(run_verification_job(job(fs::canonical(outside.path()).string()), &app).error(),
            "cwd is outside the authorized workspace: " + fs::canonical(outside.path()).string());
  // A runnable plan runs on the calling thread and answers its report.
  write_text(root / "bin/pytest", "#!/bin/sh\necho '1 passed'\n");
  fs::permissions(root / "bin/pytest", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", (root / "bin").string() + ":" + std::string(std::getenv("PATH")));
  auto report = run_verification_job(job(root.string(), "  "), &app);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->project, "python");
  EXPECT_EQ(report->overall, "passed");
  EXPECT_EQ(report->checks[0].stdout_tail, "1 passed");
}

}  // namespace
}  // namespace torvanel::harness
