// Project verification without outside tools: discovery over small manifest folders, the plan's
// limits and refusals, the run's classification of real `bash -c` outcomes (time-outs, signals,
// exit codes), the tails, the telemetry event and the report's text form.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/text.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/verify/discovery.hpp"
#include "modules/harness/verify/run.hpp"
#include "modules/security/shell_check.hpp"
#include "modules/workspace/registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using Commands = std::vector<VerificationCommand>;
using testing::write_text;

// Argument order follows the aggregate: id, label, command, timeout_ms. Leaving the timeout out
// keeps it unset rather than 0, so a command built this way takes the caller's fallback or the
// built-in default in verification_timeout_ms.
VerificationCommand cmd(std::string id, std::string label, std::string command,
                        std::optional<std::uint64_t> timeout = std::nullopt) {
  return {std::move(id), std::move(label), std::move(command), timeout};
}

// gtest builds a new fixture object for each TEST_F, so the folders, the registered workspace and
// the recorded telemetry start empty every time and one test's files cannot change another's
// discovery.
class Verification : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is made canonical because later tests compare working_folder and refusal texts with
    // root.string() as plain strings. With a temp folder reached through a symlink, a resolved
    // path would otherwise differ from the one the test holds.
    root = fs::canonical(dir.path()) / "ws";
    fs::create_directories(root);
    // Planning checks folders against this registry, so without the registration even root would
    // count as outside. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(workspace::workspace_registry_register(registry, root));
  }
  // A fresh folder under the workspace holding `files` (name -> content; a name ending in "/"
  // is a folder).
  fs::path fixture(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    // For a name ending in "/" the content is ignored and a folder is made, which lets a table
    // entry put a folder where a manifest or lock file is expected.
    for (const auto& [file, content] : files) {
      if (file.ends_with('/')) fs::create_directories(folder / file);
      else write_text(folder / file, content);
    }
    return folder;
  }
  // The variant tells how planning ended: a VerificationPlan is ready to run, a VerificationReport
  // is an early end that carries its reason. Omitted arguments stay unset, so the planner's own
  // defaults apply.
  std::variant<VerificationPlan, VerificationReport> plan(std::string_view r, std::optional<std::string> cwd = {},
                                                          std::optional<Commands> commands = {},
                                                          std::optional<std::uint64_t> max = {}) {
    return plan_verification(registry, r, cwd, commands, max);
  }
  // Builds the plan by hand and skips plan_verification, so neither the command limit nor the
  // shell check applies here. That is what allows ten commands in one run, commands that kill
  // their own shell, and an empty list. The run records its telemetry in the fixture's harness.
  VerificationReport run(const Commands& commands, std::optional<std::uint64_t> default_ms = {}) {
    return run_verification_commands(VerificationPlan{root.string(), {"unknown", std::nullopt, commands}}, harness,
                                     default_ms);
  }

  // Declared first and so destroyed last: the folder on disk outlives the registry and the harness
  // state that were used with it.
  testing::TempDir dir;
  fs::path root;
  workspace::WorkspaceRegistry registry;
  HarnessState harness;
};

// Each table row becomes a real folder, and discovery is compared on project, package manager and
// the exact command texts in order. The folders stay on disk, so the checks after the loop can
// look at "empty" and "bad-json" again.
TEST_F(Verification, DiscoveryByManifest) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string project;
    std::optional<std::string> manager;
    std::vector<std::string> commands;
  };
  // Three spellings of the type check compete here, and the two that are not strings must not
  // yield a command. A test script that is just "vitest" gets "-- --run" added, since plain vitest
  // may stay in watch mode and not end.
  const std::string checks = R"({"scripts":{"typecheck":"tsc","type-check":1,"check-types":null,"test":"vitest"}})";
  // Rules the rows pin down: " Vitest " is matched after trimming and without regard to case,
  // while "vitest run" is left as it is. A watch flag, or vitest inside a quoted shell call, drops
  // the test command. The build script is used when no other check was found: "lint-build" gives
  // lint alone. Broken JSON passes the turn to Cargo.toml, but valid JSON without scripts still
  // makes a node project with no commands. A folder named like a manifest does not count.
  const std::vector<Case> cases = {
      {"npm", {{"package.json", checks}}, "node", "npm", {"npm run typecheck", "npm run test -- --run"}},
      {"bun",
       {{"package.json", checks}, {"bun.lock", ""}},
       "node",
       "bun",
       {"bun run typecheck", "bun run test -- --run"}},
      {"bunb", {{"package.json", R"({"scripts":{"lint":"x"}})"}, {"bun.lockb", ""}}, "node", "bun", {"bun run lint"}},
      {"pnpm",
       {{"package.json", R"({"scripts":{"lint":"x"}})"}, {"pnpm-lock.yaml", ""}},
       "node",
       "pnpm",
       {"pnpm run lint"}},
      // A folder named like a lock file counts.
      {"yarn",
       {{"package.json", R"({"scripts":{"check-types":"tsc","test":" Vitest "}})"}, {"yarn.lock/", ""}},
       "node",
       "yarn",
       {"yarn check-types", "yarn test -- --run"}},
      {"watch", {{"package.json", R"({"scripts":{"test":"vitest --watch"}})"}}, "node", "npm", {}},
      {"jest",
       {{"package.json", R"({"scripts":{"test":"jest --WATCH","lint":"l"}})"}},
       "node",
       "npm",
       {"npm run lint"}},
      {"quoted", {{"package.json", R"({"scripts":{"test":"sh -c \"vitest\""}})"}}, "node", "npm", {}},
      {"plain-test", {{"package.json", R"({"scripts":{"test":"vitest run"}})"}}, "node", "npm", {"npm run test"}},
      {"number", {{"package.json", R"({"scripts":{"test":5}})"}}, "node", "npm", {}},
      {"build", {{"package.json", R"({"scripts":{"build":"vite build"}})"}}, "node", "npm", {"npm run build"}},
      {"lint-build", {{"package.json", R"({"scripts":{"lint":"l","build":"b"}})"}}, "node", "npm", {"npm run lint"}},
      {"bad-json",
       {{"package.json", "{nope"}, {"Cargo.toml", ""}},
       "rust",
       std::nullopt,
       {"cargo check --all-targets --locked", "cargo test --locked"}},
      {"no-scripts", {{"package.json", R"({"name":"x"})"}, {"Cargo.toml", ""}}, "node", "npm", {}},
      {"array", {{"package.json", "[1]"}}, "node", "npm", {}},
      {"go", {{"go.mod", "module x\n"}}, "go", std::nullopt, {"go test ./..."}},
      {"pyproject", {{"pyproject.toml", ""}}, "python", std::nullopt, {"pytest"}},
      {"pytest-ini", {{"pytest.ini", ""}}, "python", std::nullopt, {"pytest"}},
      {"folder-manifest", {{"Cargo.toml/", ""}, {"package.json/", ""}}, "unknown", std::nullopt, {}},
      {"empty", {}, "unknown", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const VerificationDiscovery d = discover_verification_commands(fixture(c.name, c.files).string());
    std::vector<std::string> got;
    for (const auto& command : d.commands) {
      got.push_back(command.command);
      // Discovery sets no time limit of its own; that choice is left to the run.
      EXPECT_FALSE(command.timeout_ms) << c.name;
    }
    EXPECT_EQ(d.project, c.project) << c.name;
    EXPECT_EQ(d.package_manager, c.manager) << c.name;
    EXPECT_EQ(got, c.commands) << c.name;
  }
  // Ids and labels, and the discovery answer's JSON form.
  const auto d = discover_verification_commands(
      fixture("all", {{"package.json", R"({"scripts":{"type-check":"t","lint":"l","test":"t"}})"}}).string());
  // The id stays "typecheck" although the script is named type-check; the spelling found shows up
  // in the command alone. The order is typecheck, lint, test, whatever the order in package.json.
  EXPECT_EQ(to_json(d).dump(), R"({"project":"node","packageManager":"npm","checks":[)"
                               R"({"id":"typecheck","label":"Typecheck","command":"npm run type-check"},)"
                               R"({"id":"lint","label":"Lint","command":"npm run lint"},)"
                               R"({"id":"test","label":"Tests","command":"npm run test"}]})");
  // With no package manager the key is left out, not written as null, while an empty list of
  // checks is still written.
  EXPECT_EQ(to_json(discover_verification_commands((root / "empty").string())).dump(),
            R"({"project":"unknown","checks":[]})");
  const auto rust = discover_verification_commands((root / "bad-json").string());
  EXPECT_EQ(rust.commands[0].id, "check");
  EXPECT_EQ(rust.commands[1].label, "Cargo test");
}

TEST_F(Verification, PlanLimitsRefusesAndChoosesTheFolder) {
  Commands nine;
  for (int i = 0; i < 9; ++i) nine.push_back(cmd("c" + std::to_string(i), "C", "true"));
  // The limit defaults to 4 and is clamped to 1..8: 0 gives 1 command, while 9 and 20 both give 8
  // of the nine.
  for (auto [max, kept] : std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>>{
           {std::nullopt, 4}, {0, 1}, {1, 1}, {9, 8}, {20, 8}}) {
    auto p = plan(root.string(), {}, nine, max);
    ASSERT_TRUE(std::holds_alternative<VerificationPlan>(p));
    // 99 merely labels the unset limit in a failure message.
    EXPECT_EQ(std::get<VerificationPlan>(p).discovery.commands.size(), kept) << max.value_or(99);
    EXPECT_EQ(std::get<VerificationPlan>(p).discovery.project, "unknown");
  }
  // Takes a temporary or a named result, checks what early reports have in common (inconclusive,
  // no checks) and hands back the reason. The early return avoids std::get on the wrong
  // alternative, which would throw and end the test instead of reporting a plain mismatch.
  auto reason = [&](auto&& planned) {
    EXPECT_TRUE(std::holds_alternative<VerificationReport>(planned));
    if (!std::holds_alternative<VerificationReport>(planned)) return std::string();
    const auto& r = std::get<VerificationReport>(planned);
    EXPECT_EQ(r.overall, "inconclusive");
    EXPECT_TRUE(r.checks.empty());
    return r.reason.value_or("");
  };
  // A refused command past the limit is dropped before the check; one within it ends the plan.
  Commands refused{cmd("a", "A", "true"), cmd("b", "B", "rm -rf /")};
  // With limit 1 the list is cut to "true" before the shell check looks at it, so a plan comes
  // back. With limit 2 the second command is still in the list and the whole plan is refused, not
  // just that command.
  EXPECT_TRUE(std::holds_alternative<VerificationPlan>(plan(root.string(), {}, refused, 1)));
  // The expected reason is asked from check_shell_command, so this holds the two texts equal
  // without fixing their wording here.
  EXPECT_EQ(reason(plan(root.string(), {}, refused, 2)), check_shell_command("rm -rf /").value());

  // A node project at the root, a Cargo one below, a folder with nothing, one outside.
  write_text(root / "package.json", R"({"scripts":{"lint":"eslint ."}})");
  const fs::path crate = fixture("crate", {{"Cargo.toml", ""}});
  const fs::path nothing = fixture("nothing", {});
  testing::TempDir outside;
  write_text(outside.path() / "go.mod", "module x\n");
  struct Case {
    std::optional<std::string> cwd;
    std::string folder;
    std::string project;
  };
  // A blank cwd counts as none. A cwd with its own manifest is used as it is, so crate gives rust
  // although root is a node project. A cwd without a manifest falls back to the root, and then
  // working_folder moves to the root as well, so the commands run where their manifest is.
  for (const Case& c : std::vector<Case>{{"   ", root.string(), "node"},
                                         {std::nullopt, root.string(), "node"},
                                         {crate.string(), crate.string(), "rust"},
                                         {nothing.string(), root.string(), "node"}}) {
    auto p = plan(root.string(), c.cwd);
    ASSERT_TRUE(std::holds_alternative<VerificationPlan>(p)) << c.folder;
    EXPECT_EQ(std::get<VerificationPlan>(p).working_folder, c.folder);
    EXPECT_EQ(std::get<VerificationPlan>(p).discovery.project, c.project);
  }
  // The limit also cuts discovered lists: the crate yields check and test, and limit 1 keeps the
  // check. Comparing whole commands covers the label and the unset timeout too.
  const auto cargo_one = std::get<VerificationPlan>(plan(crate.string(), {}, {}, 1));
  EXPECT_EQ(cargo_one.discovery.commands,
            (Commands{cmd("check", "Cargo check", "cargo check --all-targets --locked")}));
  // An empty caller list is no list; a caller's list wins over discovery.
  EXPECT_EQ(std::get<VerificationPlan>(plan(root.string(), {}, Commands{})).discovery.project, "node");
  // The root does hold a package.json, so "unknown" shows that discovery was not consulted for a
  // caller's list.
  EXPECT_EQ(std::get<VerificationPlan>(plan(root.string(), {}, Commands{cmd("x", "X", "make test")})).discovery.project,
            "unknown");

  // The call passes the path as the temp folder gives it, but the message names the resolved one,
  // so the expected text needs the canonical form.
  const std::string canonical_outside = fs::canonical(outside.path()).string();
  EXPECT_EQ(reason(plan(root.string(), outside.path().string())),
            "cwd is outside the authorized workspace: " + canonical_outside);
  // rfind with position 0 is a starts-with test. What follows the prefix is left open, so the
  // check does not depend on how the system words the error.
  EXPECT_EQ(reason(plan(root.string(), (root / "gone").string(), Commands{cmd("a", "A", "true")}))
                .rfind("cwd not accessible: ", 0),
            0u);
  // The file lies inside the workspace, so it passes the workspace check and is refused for its
  // kind.
  EXPECT_EQ(reason(plan((root / "package.json").string(), {}, Commands{cmd("a", "A", "true")})),
            "cwd is not a directory: " + (root / "package.json").string());
  // A blank root with commands is refused as outside, with the blank text itself.
  EXPECT_EQ(reason(plan("  ", {}, Commands{cmd("a", "A", "true")})), "cwd is outside the authorized workspace:   ");
  // Here the bare folder is itself the root, so there is no higher folder to fall back to. The
  // same folder given as cwd above ended in a plan for the root.
  const auto none = plan(nothing.string(), {});
  EXPECT_EQ(reason(none), "no_verification_commands");
  // The early report carries the discovery in hand.
  auto early = std::get<VerificationReport>(plan((root / "gone").string(), {}, Commands{cmd("a", "A", "true")}));
  EXPECT_EQ(early.project, "unknown");
  // The event list is shared state read under its mutex. The check comes last so that it covers
  // the plans and refusals made above.
  std::lock_guard lock(harness.telemetry->mutex);
  EXPECT_TRUE(harness.telemetry->events.empty()) << "a plan records nothing";
}

// A command's own limit wins over the caller's fallback, which wins over the default of 120000 ms.
// The floor of 1000 ms is applied to the value chosen: own 200 becomes 1000, fallback 50 becomes
// 1000, and own 30000 stays although the fallback is 500.
TEST_F(Verification, TimeoutRules) {
  struct Case {
    std::optional<std::uint64_t> own, fallback;
    std::uint64_t ms;
  };
  for (const Case& c : std::vector<Case>{{200, std::nullopt, 1000},
                                         {std::nullopt, 50, 1000},
                                         {30000, 500, 30000},
                                         {std::nullopt, 500, 1000},
                                         {std::nullopt, 2500, 2500},
                                         {std::nullopt, std::nullopt, 120000}})
    EXPECT_EQ(verification_timeout_ms(cmd("a", "A", "true", c.own), c.fallback), c.ms);
}

// Signal 0 delivers nothing and just checks that a target exists; the negative id addresses the
// whole process group, so children of the shell count too.
bool process_group_alive(pid_t pgid) { return ::kill(-pgid, 0) == 0; }

// The commands and the expected rows are matched by position, and later checks use fixed indexes
// such as 1, 5, 7 and 9. A new command has to go at the end of both lists, or those indexes must
// be moved.
TEST_F(Verification, RunClassifiesEachOutcome) {
  // The 7 bytes of "error: " plus 400 letters pass the 300 limit of a summary, which therefore
  // keeps the prefix and 293 letters. The two-byte character at the very end lies beyond the cut.
  const std::string long_line = "error: " + std::string(400, 'e') + "\u00e9";
  std::string twelve;
  // The codes run from TS230 to TS2311. The doubled backslash leaves \n in the shell text, and
  // printf turns it into the line break that separates the failures.
  for (int i = 0; i < 12; ++i)
    twelve += "src/a.ts(" + std::to_string(i + 1) + ",1): error TS23" + std::to_string(i) + ": m\\n";
  // Pairs to compare: exit 5 is inconclusive when the output says that no tests ran, and a failure
  // when it says nothing. A shell killed by a signal gives no exit code and is inconclusive,
  // unless its output already showed a failed test. Exit 0 passes even with "error:" in the
  // output.
  const Commands commands{
      cmd("ok", "Ok", "echo 'error: ignored'; true"),
      cmd("tsc", "Tsc", "printf 'src/app.ts(12,5): error TS2322: bad\\n'; exit 2"),
      cmd("none", "None", "echo 'no tests ran in 0.01s'; exit 5"),
      cmd("five", "Five", "exit 5"),
      cmd("quiet", "Quiet", "echo nothing to see; exit 1"),
      cmd("line", "Line", "echo 'x'; echo 'Build FAILED: \x1b[31mred\x1b[0m' >&2; exit 1"),
      cmd("long", "Long", "echo '" + long_line + "'; exit 1"),
      cmd("killed", "Killed", "kill -KILL $$"),
      cmd("killed-with-failures", "KilledF", "echo '--- FAIL: TestX'; kill -KILL $$"),
      cmd("twelve", "Twelve", "printf '" + twelve + "'; exit 1"),
  };
  const VerificationReport report = run(commands);
  // Fatal on purpose: the loop and the fixed indexes below would read past the end of a shorter
  // list.
  ASSERT_EQ(report.checks.size(), commands.size());
  struct Expect {
    std::string status;
    std::optional<int> exit;
    std::string summary;
    std::size_t failures;
  };
  const std::vector<Expect> expected = {
      {"passed", 0, "Passed", 0},
      {"failed", 2, "bad", 1},
      {"inconclusive", 5, "No tests ran", 0},
      {"failed", 5, "Command failed", 0},
      {"failed", 1, "Command failed", 0},
      {"failed", 1, "Build FAILED: red", 0},
      {"failed", 1, long_line.substr(0, 300), 0},
      {"inconclusive", std::nullopt, "Command did not report an exit code", 0},
      {"failed", std::nullopt, "FAIL TestX", 1},
      {"failed", 1, "m", 12},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& c = report.checks[i];
    EXPECT_EQ(c.status, expected[i].status) << c.id;
    EXPECT_EQ(c.exit_code, expected[i].exit) << c.id;
    EXPECT_EQ(c.summary, expected[i].summary) << c.id;
    EXPECT_EQ(c.failures.size(), expected[i].failures) << c.id;
  }
  // One compiler line is split into file, line, column, code and message; the summary of that
  // check is the message alone.
  EXPECT_EQ(report.checks[1].failures[0], (VerificationFailure{"src/app.ts", 12, 5, "TS2322", "bad"}));
  EXPECT_EQ(report.checks[0].stdout_tail, "error: ignored");
  // A stream without output leaves its tail unset instead of holding an empty string.
  EXPECT_FALSE(report.checks[0].stderr_tail);
  EXPECT_EQ(report.checks[5].stderr_tail, "Build FAILED: \x1b[31mred\x1b[0m") << "tails keep escapes";
  // The list mixes passed, failed and inconclusive checks, and a single failure decides the whole.
  EXPECT_EQ(report.overall, "failed");
  // Index 7 is the killed shell: its exit code is written as null, so a reader of the JSON still
  // finds the key.
  EXPECT_EQ(to_json(report)["checks"][7].dump().find(R"("exitCode":null)") != std::string::npos, true);

  // One event for the run, its checks in order, at most 10 codes each.
  std::lock_guard lock(harness.telemetry->mutex);
  ASSERT_EQ(harness.telemetry->events.size(), 1u);
  // std::get throws if the recorded event is of another kind, which fails the test.
  const auto& event = std::get<VerifyTelemetry>(harness.telemetry->events[0].event);
  EXPECT_EQ(event.overall, "failed");
  EXPECT_EQ(event.project, "unknown");
  ASSERT_EQ(event.checks.size(), commands.size());
  // The count stays at the full 12 while the list of codes stops at 10. The tenth is TS239, so the
  // first ten are kept in output order.
  EXPECT_EQ(event.checks[9].failure_count, 12u);
  EXPECT_EQ(event.checks[9].failure_codes.size(), 10u);
  EXPECT_EQ(event.checks[9].failure_codes[9], "TS239");
  EXPECT_EQ(event.checks[1].failure_codes, std::vector<std::string>{"TS2322"});
}

// Failed outranks inconclusive, which outranks passed; a run with no commands counts as passed.
TEST_F(Verification, OverallFromTheChecks) {
  struct Case {
    Commands commands;
    std::string overall;
  };
  // The third command kills its own shell, which leaves no exit code and so gives an inconclusive
  // check without waiting for a time limit.
  const auto pass = cmd("p", "P", "true"), fail = cmd("f", "F", "false"), odd = cmd("i", "I", "kill -KILL $$");
  for (const Case& c : std::vector<Case>{
           {{pass, pass}, "passed"}, {{}, "passed"}, {{fail, odd}, "failed"}, {{pass, odd}, "inconclusive"}})
    EXPECT_EQ(run(c.commands).overall, c.overall) << c.commands.size();
  // A folder that vanished: the runner's error, and the next command still runs.
  const auto gone = run_verification_commands(
      VerificationPlan{(root / "gone").string(), {"unknown", std::nullopt, {pass, pass}}}, harness, std::nullopt);
  // Two results for two commands show that the first trouble did not stop the run. The plan is
  // built by hand, since planning would refuse a folder it cannot access.
  ASSERT_EQ(gone.checks.size(), 2u);
  EXPECT_EQ(gone.checks[1].status, "inconclusive");
  EXPECT_EQ(gone.checks[0].summary.rfind("Could not run: ", 0), 0u) << gone.checks[0].summary;
  EXPECT_EQ(gone.overall, "inconclusive");
}

// The command's own 200 ms is raised to the floor of 1000 and still wins over the 30000 passed to
// the run. The shell writes its process id to a file in the working folder so that the test can
// look for it afterwards.
TEST_F(Verification, TimeOutKillsTheGroupWithinTheFloor) {
  const auto started = std::chrono::steady_clock::now();
  const auto report = run({cmd("slow", "Slow", "echo $$ > pid; sleep 5", 200)}, 30000);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(report.checks.size(), 1u);
  EXPECT_EQ(report.checks[0].status, "inconclusive");
  EXPECT_EQ(report.checks[0].summary, "Timed out");
  EXPECT_FALSE(report.checks[0].exit_code);
  // Well under the 5 seconds of the sleep, so the run did not wait for the child to end by itself.
  // The lower bound of 900 leaves a little slack under the 1000 ms limit.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_GE(took, std::chrono::milliseconds(900)) << "a limit below 1000 ms counts as 1000";
  // The shell's process id is used as the group id, which holds as long as the runner starts the
  // shell as leader of its own process group.
  const pid_t group = std::stoi(testing::read_text(root / "pid"));
  EXPECT_FALSE(process_group_alive(group));
  // A killed process that its parent has not yet waited for keeps its /proc entry, so this also
  // checks that the shell was reaped.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(group)));
}

TEST_F(Verification, TailsAndTheTextForm) {
  // Output of white space alone gives no tail at all; other output is trimmed at both ends.
  EXPECT_FALSE(output_tail(" \n\t "));
  EXPECT_EQ(output_tail("  ab \n"), "ab");
  // Alternating one-byte and two-byte characters make 5000 characters in 7500 bytes, so a cut
  // counted in bytes would land elsewhere than one counted in characters. A shortened tail starts
  // with a "..." line.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += (i % 2) ? "\u00e9" : "x";
  const auto tail = output_tail(big);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, "...\n" + std::string(utf8_substr(big, 2000)));

  VerificationReport report{"failed", "node", "pnpm", {}, std::nullopt};
  VerificationCheck tests{.id = "test",
                          .label = "Tests",
                          .command = "pnpm run test",
                          .status = "failed",
                          .exit_code = 1,
                          .duration_ms = 5321,
                          .summary = "AssertionError: 401"};
  // The remainders vary which parts a failure has: every third has no column and every second no
  // code. Number 4 has a column but no code, 9 a code but no column, 5 both and 6 neither. The
  // first three are then replaced by hand-written forms.
  for (int i = 1; i <= 12; ++i)
    tests.failures.push_back({"src/app.ts", static_cast<std::uint64_t>(i),
                              i % 3 ? std::optional<std::uint64_t>(5) : std::nullopt,
                              i % 2 ? std::optional<std::string>("TS2322") : std::nullopt, "m" + std::to_string(i)});
  tests.failures[0] = {"src/app.ts", 12, 5, "TS2322", "Type 'string' is not assignable to type 'number'."};
  tests.failures[1] = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "FAIL TestParse (0.00s)"};
  tests.failures[2] = {"tests/test_api.py", std::nullopt, std::nullopt, std::nullopt, "AssertionError: 401"};
  // No exit code is given, so the member stays unset; the last check of this test relies on that
  // to get null.
  VerificationCheck lint{.id = "lint",
                         .label = "Lint",
                         .command = "pnpm run lint",
                         .status = "inconclusive",
                         .duration_ms = 7,
                         .summary = "Command did not report an exit code"};
  VerificationCheck types{.id = "typecheck",
                          .label = "Typecheck",
                          .command = "pnpm run typecheck",
                          .status = "passed",
                          .exit_code = -3,
                          .duration_ms = 0,
                          .summary = "Passed"};
  report.checks = {tests, lint, types};
  // The path is joined from the source folder macro at compile time, so the test does not depend
  // on the folder it is started from.
  const std::string golden = testing::read_text(TORVANEL_SOURCE_DIR "/tests/modules/harness/verify/golden/report.txt");
  ASSERT_FALSE(golden.empty());
  // The formatter's text ends without a line break while the golden file ends with one, hence the
  // added "\n".
  EXPECT_EQ(format_verification_report(report) + "\n", golden);
  EXPECT_EQ(to_json(report)["checks"][0]["failures"].size(), 12u);

  EXPECT_EQ(format_verification_report(
                VerificationReport{"inconclusive", "rust", std::nullopt, {}, "no_verification_commands"}),
            "## Verification: INCONCLUSIVE\nProject: rust\nReason: no_verification_commands");
  // JSON keys in the declared order; absent members left out, a missing exit code as null.
  lint.failures.clear();
  // Package manager, reason and both tails are unset and leave no key behind, whereas the empty
  // failures list is still written as [].
  EXPECT_EQ(to_json(VerificationReport{"passed", "go", std::nullopt, {lint}, std::nullopt}).dump(),
            R"({"overall":"passed","project":"go","checks":[{"id":"lint","label":"Lint","command":"pnpm run lint",)"
            R"("status":"inconclusive","exitCode":null,"durationMs":7,"summary":"Command did not report an exit code",)"
            R"("failures":[]}]})");
}

}  // namespace
}  // namespace torvanel::harness
