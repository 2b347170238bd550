// The verification output parser: each output style, the number rules, the pending compiler
// error, and the list's cap and duplicate rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/harness/verify/failures.hpp"

namespace torvanel::harness {
namespace {

using F = VerificationFailure;
using std::nullopt;

TEST(VerificationFailures, EachStyleAsTheExamplesShow) {
  struct Case {
    std::string output;
    std::vector<F> expected;
  };
  const std::vector<Case> cases = {
      {"src/app.ts(12,5): error TS2322: Type 'string' is not assignable to type 'number'.",
       {F{"src/app.ts", 12, 5, "TS2322", "Type 'string' is not assignable to type 'number'."}}},
      {"error[E0308]: mismatched types\n  --> src/main.rs:4:18",
       {F{"src/main.rs", 4, 18, "E0308", "mismatched types"}}},
      {"error: unused variable: x\n --> C:\\w\\lib.rs:9:1", {F{"C:\\w\\lib.rs", 9, 1, nullopt, "unused variable: x"}}},
      {"--- FAIL: TestParse (0.00s)", {F{nullopt, nullopt, nullopt, nullopt, "FAIL TestParse (0.00s)"}}},
      {"FAILED tests/test_api.py::test_login - AssertionError: 401",
       {F{"tests/test_api.py", nullopt, nullopt, nullopt, "AssertionError: 401"}}},
      {"FAILED tests/t.py", {F{"tests/t.py", nullopt, nullopt, nullopt, "tests/t.py"}}},
      // Coloured output parses as plain; carriage returns belong to no line.
      {"\x1b[31msrc/app.ts(1,2): error TS1: m\x1b[0m\r\n", {F{"src/app.ts", 1, 2, "TS1", "m"}}},
      {"a.ts(x,y): error TS1: m", {F{"a.ts", nullopt, nullopt, "TS1", "m"}}},
      {"a.ts(: error TS1: m", {F{"a.ts", nullopt, nullopt, "TS1", "m"}}},
      {"a.ts(+7,-1): error TS9 no colon", {F{"a.ts", 7, nullopt, nullopt, "TS9 no colon"}}},
      // Not diagnostics.
      {"src/a.ts:3:7 - error TS2304: Cannot find name", {}},
      {"error: could not compile", {}},
      {"errors: 3\nerror[E0308] without a colon\n--> a.rs:1:1", {}},
      // Two headings, one location: the second heading's message; a location without a line.
      {"error: first\nerror[E1]: second\n--> src/x.rs:3:4", {F{"src/x.rs", 3, 4, "E1", "second"}}},
      {"error: m\n--> main.rs:7", {F{nullopt, nullopt, 7, nullopt, "m"}}},
      {"FAILED t.py::a - boom\nFAILED t.py::a - boom", {F{"t.py", nullopt, nullopt, nullopt, "boom"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_verification_failures(c.output), c.expected) << c.output;
}

TEST(VerificationFailures, AtMostTwentyFiveDistinct) {
  std::string output;
  for (int i = 0; i < 30; ++i) output += "--- FAIL: Test" + std::to_string(i) + "\n";
  const auto list = parse_verification_failures(output);
  ASSERT_EQ(list.size(), kMaxVerificationFailures);
  EXPECT_EQ(list.back().message, "FAIL Test24");

  std::vector<F> same;
  push_verification_failure(same, F{"a", 1, 2, "X", "m"});
  push_verification_failure(same, F{"a", 1, 9, "Y", "m"});  // column and code are not compared
  push_verification_failure(same, F{"a", nullopt, 2, "X", "m"});
  EXPECT_EQ(same.size(), 2u);
}

}  // namespace
}  // namespace torvanel::harness
