// The built-in self-test: all six pass on the real services (also through torvanel-call), and a
// service with a fault fails its fixture with the fixture's text, the later checks unrun.
#include <gtest/gtest.h>

#include <string>

#include "modules/harness/eval/eval_fixtures.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

// In the order the fixtures run. `Case::fixture` below is an index into this list, so reordering
// it means changing those numbers too.
const std::vector<std::string> kNames = {
    "grep: brace glob splitter & literal fallback",       "verify: parses tsc & rustc failures",
    "repo_index: indexes symbols and relative importers", "security: blocks secret paths and dangerous shell commands",
    "redact: strips vendor keys and bearer tokens",       "permissions: approve-safe allows read and asks write"};

TEST(EvalFixtures, AllSixPassThroughTorvanelCall) {
  testing::TempHome home;
  auto run = testing::run_program({testing::built_program("torvanel-call"), "harness_run_eval_fixtures", "{}"});
  // Stops here on a failed run, since parsing output that isn't JSON would throw and hide the
  // program's own error text.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["passed"], 6);
  EXPECT_EQ(report["total"], 6);
  ASSERT_EQ(report["results"].size(), 6u);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const json& r = report["results"][i];
    EXPECT_EQ(r["name"], kNames[i]);
    EXPECT_EQ(r["passed"], true);
    EXPECT_TRUE(r["durationMs"].is_number_unsigned());
    // A passed fixture leaves the `error` member out altogether.
    EXPECT_FALSE(r.contains("error")) << r;
  }
  // Looks at the raw output because a parsed `json` object sorts its keys and loses the order. The
  // compared prefix is 32 characters long.
  EXPECT_EQ(run.out.substr(0, 32), R"({"passed":6,"total":6,"results":)");  // members in this order
}

TEST(EvalFixtures, AFaultyServiceFailsItsFixtureOnly) {
  struct Case {
    std::size_t fixture;
    // Swaps one service for a faulty one. Where a later check uses another service, that one is
    // swapped for a counter.
    std::function<void(EvalServices&, int& later_calls)> inject;
    std::string error;
  };
  const std::vector<Case> cases = {
      {0,
       [](EvalServices& s, int& later) {
         // Splits at the comma inside the braces as well, which gives three globs where two are
         // expected.
         s.split_globs = [](std::string_view) { return std::vector<std::string>{"src/**/*.{ts", "tsx}", "!x"}; };
         s.plan_auto_case_sensitive = [&later](std::string_view) {
           ++later;
           return std::pair<std::string, bool>("literal", true);
         };
       },
       "expected 2 globs, got 3"},
      {0,
       [](EvalServices& s, int&) {
         // The glob splitter stays real here, so the fixture gets past its first check and fails
         // at this one.
         s.plan_auto_case_sensitive = [](std::string_view) { return std::pair<std::string, bool>("regex", false); };
       },
       "expected broken bracket query to escape as literal"},
      {1, [](EvalServices& s, int&) { s.count_verification_failures = [](std::string_view) { return 1; }; },
       "expected 2 failures, got 1"},
      {3,
       [](EvalServices& s, int& later) {
         // No value means that the path is allowed, so the `.env` read goes through.
         s.path_refusal = [](std::string_view) { return std::nullopt; };
         s.shell_refusal = [&later](std::string_view) {
           ++later;
           return std::optional<std::string>("no");
         };
       },
       "failed to block .env read"},
      {3, [](EvalServices& s, int&) { s.shell_refusal = [](std::string_view) { return std::nullopt; }; },
       "failed to block shell read of ~/.ssh/id_rsa"},
      {3,
       [](EvalServices& s, int&) {
         // Refusing everything satisfies the checks that want a refusal, so the fault shows up at
         // the harmless command.
         s.shell_refusal = [](std::string_view) { return std::optional<std::string>("refused"); };
       },
       "falsely blocked safe cargo test"},
      {4, [](EvalServices& s, int&) { s.redact = [](std::string_view text) { return std::string(text); }; },
       "secret leaked after redaction"},
      {5,
       [](EvalServices& s, int&) {
         // Asking every time is wrong for the read that approve-safe should allow.
         s.decide = [](PermissionMode, std::string_view, const json&) { return DecisionAction::Ask; };
       },
       "unexpected permission outcome"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Built anew for each case, so one fault doesn't carry over into the next.
    EvalServices services = product_eval_services();
    int later_calls = 0;
    c.inject(services, later_calls);
    const EvalReport report = run_eval_fixtures(services);
    // The other five still run and pass: a failure ends its own fixture, not the whole run.
    EXPECT_EQ(report.passed, 5u);
    ASSERT_EQ(report.results.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(report.results[i].name, kNames[i]);
      EXPECT_EQ(report.results[i].passed, i != c.fixture);
    }
    EXPECT_EQ(report.results[c.fixture].error, c.error);
    EXPECT_EQ(later_calls, 0);  // the fixture stopped at its first failed check
  }
}

}  // namespace
}  // namespace torvanel::harness
