// The exact-string edit engine: its cascade of strategies, line endings, re-indentation,
// ambiguity and replace_all over overlapping line windows, on small fixture strings.
#include <gtest/gtest.h>

#include <variant>

#include "modules/harness/patch/edit_engine.hpp"

namespace torvanel::harness {
namespace {

// Feeds small strings to the edit function and compares every field of the outcome with a table
// row. The outcome is a variant holding either a result or an error, so each loop first asks for
// the alternative it expects and then checks its fields. One test covers edits that succeed and
// names the strategy that found the match; the other covers refusals with their code, count and
// exact message.
struct Case {
  const char* what;
  std::string content, old_string, new_string;
  bool replace_all = false;
  // Success: the new text, strategy, matches, first line. Failure: the code and matches.
  std::string expected;
  std::string strategy_or_code;
  // Counts the places replaced, not every window that would match.
  std::uint64_t matches = 0;
  // Lines count from 1.
  std::uint64_t first_line = 0;
};

// A looser strategy is reported only where the stricter ones find nothing. Stray blanks at line
// ends defeat the exact search but not the trimmed one, while a doubled space inside a line
// defeats both and needs normalising.
TEST(EditEngine, CasesOfTheCascade) {
  const std::string not_found = "NOT_FOUND";
  const std::vector<Case> cases = {
      {"exact, one place", "a\nb\nc\n", "b", "B", false, "a\nB\nc\n", "exact", 1, 2},
      {"CRLF file, LF quote: all CRLF after, bare LF lines too", "a\r\nb\nc\r\n", "a\nb", "x\ny", false,
       "x\r\ny\r\nc\r\n", "exact", 1, 1},
      {"LF file keeps LF even when new_string has CRLF", "a\nb\n", "b", "x\r\ny", false, "a\nx\ny\n", "exact", 1, 2},
      {"two exact places, replace_all", "x=1\ny\nx=1\n", "x=1", "x=2", true, "x=2\ny\nx=2\n", "exact", 2, 1},
      {"trailing blanks differ: line_trimmed", "  a  \n  b\t\nc\n", "a\nb", "A\nB", false, "  A\n  B\nc\n",
       "line_trimmed", 1, 1},
      {"doubled inner spaces: whitespace_normalized keeps new spacing", "f(a,  b)\n", "f(a, b)", "g(a,   b)", false,
       "g(a,   b)\n", "whitespace_normalized", 1, 1},
      {"quote indented 4, file 8: re-indented to 8", "x\n        if a:\n            b\n", "    if a:\n        b",
       "    if c:\n        d\n\n        e", false, "x\n        if c:\n            d\n\n            e\n", "line_trimmed",
       1, 2},
      {"same indentation: new lines unchanged", "  a \n  b\n", "  a\n  b", "  x\n      y", false, "  x\n      y\n",
       "line_trimmed", 1, 1},
      {"several empty lines at the end leave one line ending", "a \nb\n\n\n", "a\t", "c", false, "c\nb\n",
       "line_trimmed", 1, 1},
      {"empty new_string leaves one empty line", "a\n b \nc\n", "b\t", "", false, "a\n\nc\n", "line_trimmed", 1, 2},
      {"three equal lines inside four, replace_all: one window from the top", "k \nk \nk \nk \nz\n", "k\nk\nk", "N",
       true, "N\nk \nz\n", "line_trimmed", 1, 1},
      {"two windows apart, replace_all from the top", "p \nq\np \nq\n", "p\nq", "R", true, "R\nR\n", "line_trimmed", 2,
       1},
      {"blank quote matches a blank line of an empty file", "", "  ", "x", false, "x", "line_trimmed", 1, 1},
      {"only CRLF is a newline, not empty", "a\n\nb", "\r\n", "-", true, "a--b", "exact", 2, 1},
  };
  for (const Case& c : cases) {
    EditOutcome out = apply_exact_edit(c.content, c.old_string, c.new_string, c.replace_all);
    auto* r = std::get_if<EditResult>(&out);
    // Stops the test before the null pointer is used. The error is read only on failure, when the
    // variant does hold one.
    ASSERT_NE(r, nullptr) << c.what << ": " << std::get<EditError>(out).message;
    EXPECT_EQ(r->content, c.expected) << c.what;
    EXPECT_EQ(strategy_name(r->strategy), c.strategy_or_code) << c.what;
    EXPECT_EQ(r->matches, c.matches) << c.what;
    EXPECT_EQ(r->first_changed_line, c.first_line) << c.what;
  }
}

TEST(EditEngine, FailuresCarryTheirCodeCountAndMessage) {
  struct Failure {
    const char* what;
    std::string content, old_string;
    std::string code;
    std::uint64_t matches;
    std::string message;
  };
  // In the trimmed row, "a " occurs nowhere exactly, but both lines trim to "a", so the count is
  // 2. Several matches end the search with an ambiguity instead of passing on to a looser
  // strategy.
  const std::vector<Failure> cases = {
      {"empty old_string whatever the file", "abc", "", "EMPTY_TARGET", 0,
       "old_string must not be empty when editing an existing file."},
      {"empty file", "", "x", "NOT_FOUND", 0,
       "old_string not found in file (tried exact, trimmed, whitespace-normalized, and indentation-tolerant "
       "matching)."},
      {"whitespace-only file", " \n\t\n", "x", "NOT_FOUND", 0,
       "old_string not found in file (tried exact, trimmed, whitespace-normalized, and indentation-tolerant "
       "matching)."},
      {"two exact places", "x\nx\n", "x", "AMBIGUOUS_MATCH", 2,
       "Found 2 exact occurrences of old_string; pass replace_all=true or include more surrounding lines."},
      {"two trimmed windows", " a\n a\n", "a ", "AMBIGUOUS_MATCH", 2,
       "Found 2 line-trimmed matches for old_string; provide more context lines."},
      {"three normalised windows", "a  b\na  b\na  b\n", "a b", "AMBIGUOUS_MATCH", 3,
       "Found 3 whitespace-normalized matches; provide more context lines."},
      {"quote longer than the file", "a\n", "a\nb\nc", "NOT_FOUND", 0,
       "old_string not found in file (tried exact, trimmed, whitespace-normalized, and indentation-tolerant "
       "matching)."},
  };
  for (const Failure& c : cases) {
    // With replace_all off, more than one match must be refused rather than settled by taking the
    // first.
    EditOutcome out = apply_exact_edit(c.content, c.old_string, "new", false);
    auto* e = std::get_if<EditError>(&out);
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(e->code, c.code) << c.what;
    EXPECT_EQ(e->matches, c.matches) << c.what;
    EXPECT_EQ(e->message, c.message) << c.what;
  }
}

}  // namespace
}  // namespace torvanel::harness
