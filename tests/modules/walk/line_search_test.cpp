// The line search: the SIMD literal scan against a plain search, the literal every match must
// hold, case folding that reaches outside ASCII, the Unicode classes, and reading files in
// blocks (lines across block ends, NUL, byte-order marks).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "modules/walk/line_searcher.hpp"
#include "modules/walk/literal_finder.hpp"
#include "modules/walk/regex_syntax.hpp"
#include "modules/walk/search_pattern.hpp"
#include "support/temp_home.hpp"

namespace torvanel::walk {
namespace {

using Lines = std::vector<std::pair<std::uint64_t, std::string>>;

// Collects every matching line with its number, counted from 1. The callback answers true each
// time so that the search goes on to the end, and copies the line because it receives a view. A
// pattern that does not compile fails the test and gives an empty list.
Lines search_text(std::string_view pattern, std::string_view text, PatternSettings settings = {}) {
  auto compiled = SearchPattern::compile(pattern, settings);
  EXPECT_TRUE(compiled) << compiled.error();
  Lines out;
  if (!compiled) return out;
  LineMatcher(*compiled).matching_lines(text, 0, [&](std::uint64_t n, std::string_view line) {
    out.emplace_back(n, std::string(line));
    return true;
  });
  return out;
}

// The slow reference for LiteralFinder, folding ASCII letters only. Writing the bound as i +
// n.size() <= h.size() avoids an unsigned subtraction that would wrap when the needle is longer
// than the text.
std::size_t naive_find(std::string_view h, std::string_view n, std::size_t from, bool fold) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; };
  for (std::size_t i = from; i + n.size() <= h.size(); ++i) {
    std::size_t k = 0;
    while (k < n.size() && (fold ? lower(h[i + k]) == lower(n[k]) : h[i + k] == n[k])) ++k;
    if (k == n.size()) return i;
  }
  return std::string_view::npos;
}

TEST(LiteralFinder, AgreesWithAPlainSearchAtEveryOffset) {
  // A fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  const std::string alphabet = "abAB_\n\xC3\xA9";
  for (int round = 0; round < 300; ++round) {
    // From 0 to 199 bytes, so the text may be empty or shorter than the needle of 1 to 5 bytes;
    // both must give npos.
    std::string hay(static_cast<std::size_t>(rng() % 200), ' ');
    for (char& c : hay) c = alphabet[rng() % alphabet.size()];
    std::string needle(1 + rng() % 5, ' ');
    // Index 0 to 5 leaves out the last two bytes of the alphabet, so needles are pure ASCII while
    // the text also holds bytes above 0x7F.
    for (char& c : needle) c = alphabet[rng() % 6];
    const bool fold = rng() % 2 == 0;
    const LiteralFinder finder(needle, fold);
    // Steps of 1 to 7 start the scan at uneven offsets, and from may equal hay.size(), where
    // nothing is left to find.
    for (std::size_t from = 0; from <= hay.size(); from += 1 + rng() % 7)
      ASSERT_EQ(finder.find(hay, from), naive_find(hay, needle, from, fold))
          << "needle " << needle << " fold " << fold << " from " << from << " in " << hay;
  }
}

TEST(LiteralFinder, CountsNewlines) {
  std::string text(1000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = '\n';
  // Newlines stand at 0, 7, up to 994, and 994 / 7 + 1 = 143.
  EXPECT_EQ(count_newlines(text), 143u);
  // The view covers offsets 1 to 40 and holds the newlines at 7, 14, 21, 28 and 35. It also begins
  // one byte off the start of the buffer.
  EXPECT_EQ(count_newlines(std::string_view(text).substr(1, 40)), 5u);
}

TEST(RegexSyntax, RequiredLiteralsFollowQuantifiersAndGroups) {
  // A literal counts when every match must contain it. In "ab?c" the b may be missing, so "a" and
  // "c" remain; "ab+c" gives "ab" and "c" apart, because "abbc" does not contain "abc".
  // Alternatives are not required, so "foo|bar" has none. The "?" after "é" removes both of its
  // bytes, not just the last. An empty list means that no literal can be used to rule lines out.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"foo", {"foo"}},         {"foo.*bar", {"foo", "bar"}},
      {"ab?c", {"a", "c"}},     {"ab+c", {"ab", "c"}},
      {"ab{0,2}c", {"a", "c"}}, {"ab{2}c", {"ab", "c"}},
      {"a{x", {"a{x"}},         {"(foo|bar)baz", {"baz"}},
      {"foo|bar", {}},          {"\\bspin_lock\\(&\\w+->lock", {"spin_lock(&", "->lock"}},
      {"[abc]def\\d", {"def"}}, {"caf\xC3\xA9?s", {"caf", "s"}},
      {"\\Qa.b\\E", {}},
  };
  for (const auto& [pattern, want] : cases) EXPECT_EQ(required_literals(pattern), want) << pattern;
}

TEST(RegexSyntax, PerlClassesBecomeUnicodeAndNestingIsMeasured) {
  EXPECT_EQ(with_unicode_perl_classes("\\d"), "\\p{Nd}");
  EXPECT_EQ(with_unicode_perl_classes("[\\d_]"), "[\\p{Nd}_]");
  // Inside brackets the negated class stays as written, unlike "\\d", which is replaced there too.
  EXPECT_EQ(with_unicode_perl_classes("[\\W]"), "[\\W]");
  EXPECT_EQ(with_unicode_perl_classes("\\Q\\d\\E"), "\\Q\\d\\E");
  // A "]" right after the opening bracket is an ordinary member, so the class is still open when
  // "\\d" is reached.
  EXPECT_EQ(with_unicode_perl_classes("[]\\d]"), "[]\\p{Nd}]");
  EXPECT_EQ(with_unicode_perl_classes("[[:alpha:]\\s]x"),
            std::string("[[:alpha:]") +
                "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]x");
  // Brackets count as a level like groups do: two groups and a class give 3. The next case has the
  // class beside the inner group, so the deepest point is 2; escaped parentheses add nothing.
  EXPECT_EQ(nesting_depth("a(b(c[d]))"), 3u);
  EXPECT_EQ(nesting_depth("a(b(c)[d])"), 2u);
  EXPECT_EQ(nesting_depth("\\(\\(x"), 0u);
  EXPECT_EQ(escape_regex_literal("a.b\\(x)|[y]{z}^$+*?"), "a\\.b\\\\\\(x\\)\\|\\[y\\]\\{z\\}\\^\\$\\+\\*\\?");
}

TEST(SearchPattern, MatchesLineByLine) {
  // Six lines: the first keeps its "\r", the third is empty and the sixth has no newline at its
  // end.
  const std::string text = "alpha beta\r\nGamma\n\nbeta alpha\ncafé 42\nlast line";
  struct Case {
    std::string pattern;
    PatternSettings settings;
    Lines want;
  };
  // Smart case folds when the pattern has no upper-case letter: "gamma" finds "Gamma", while
  // "GAMMA" must match exactly and finds nothing.
  const std::vector<Case> cases = {
      {"alpha", {}, {{1, "alpha beta\r"}, {4, "beta alpha"}}},
      {"^beta", {}, {{4, "beta alpha"}}},
      {"beta$", {}, {}},  // the first line ends in "\r"
      {"alpha$", {}, {{4, "beta alpha"}}},
      {"^$", {}, {{3, ""}}},
      {"gamma", {}, {}},
      {"gamma", {.case_insensitive = true}, {{2, "Gamma"}}},
      {"gamma", {.smart_case = true}, {{2, "Gamma"}}},
      {"Gamma", {.smart_case = true}, {{2, "Gamma"}}},
      {"GAMMA", {.smart_case = true}, {}},
      {"(?i)GAMMA", {}, {{2, "Gamma"}}},
      {"caf\\w \\d+", {}, {{5, "café 42"}}},
      {"a.*b", {}, {{1, "alpha beta\r"}}},
      {"line", {}, {{6, "last line"}}},
      {"[a-z]+ [0-9]", {}, {}},  // "é" is not in a-z
      {"[a-zé]+ [0-9]", {}, {{5, "café 42"}}},
      {"alpha\\nbeta", {}, {}},  // never across a line end
  };
  for (const auto& c : cases) EXPECT_EQ(search_text(c.pattern, text, c.settings), c.want) << c.pattern;
}

TEST(SearchPattern, FoldingReachesTheKelvinAndLongS) {
  // Case-insensitive "k" and "s" match U+212A and U+017F: a literal scan that only folded
  // ASCII would miss these lines.
  const std::string text =
      "plain\n\xE2\x84\xAA"
      "elvin\nmi\xC5\xBF\xC5\xBFion\n";
  EXPECT_EQ(search_text("kelvin", text, {.case_insensitive = true}), (Lines{{2,
                                                                             "\xE2\x84\xAA"
                                                                             "elvin"}}));
  // The pattern is all lower case, so smart case folds here and has to reach the long s as well.
  EXPECT_EQ(search_text("mission", text, {.smart_case = true}), (Lines{{3, "mi\xC5\xBF\xC5\xBFion"}}));
}

TEST(SearchPattern, RefusesDeepNestingAndBadSyntax) {
  std::string deep;
  for (int i = 0; i < 251; ++i) deep += '(';
  deep += 'a';
  for (int i = 0; i < 251; ++i) deep += ')';
  EXPECT_FALSE(SearchPattern::compile(deep, {}));
  // Cutting one character off both ends leaves 250 nested groups, the deepest that is accepted;
  // 251 is refused.
  EXPECT_TRUE(SearchPattern::compile(deep.substr(1, deep.size() - 2), {}));
  EXPECT_FALSE(SearchPattern::compile("(", {}));
  // Found by the bad-input table: a 10 MB literal took every search thread gigabytes.
  const std::string longest(kPatternLengthLimit, 'a');
  // The limit is inclusive: 65536 bytes compile, one more does not.
  EXPECT_TRUE(SearchPattern::compile(longest, {}));
  auto too_long = SearchPattern::compile(longest + "a", {});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "pattern is longer than the limit of 65536 bytes");
}

class FileSearcherTest : public ::testing::Test {
 protected:
  // Writes the bytes to a real file and searches it through a descriptor, so block reading and
  // decoding are covered as well. The pattern must be valid, since the compiled result is
  // dereferenced directly.
  Lines search_file(std::string_view pattern, const std::string& bytes) {
    const auto path = dir_.write("f", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    Lines out;
    FileSearcher searcher(*SearchPattern::compile(pattern, {}));
    EXPECT_TRUE(searcher.search_fd(fd, bytes.size(), [&](std::uint64_t n, std::string_view line) {
      out.emplace_back(n, std::string(line));
      return true;
    }));
    ::close(fd);
    return out;
  }
  testing::TempDir dir_;
};

TEST_F(FileSearcherTest, NumbersLinesAcrossBlocksAndKeepsLongLinesWhole) {
  std::string bytes;
  std::vector<std::uint64_t> want_lines;
  std::uint64_t line = 0;
  // Lines of many lengths, some longer than a read block, with matches near block ends.
  for (int i = 0; i < 4000; ++i) {
    ++line;
    // Every 97th line has 300,000 bytes, the others 10 to 209. Where i is a multiple of both 97
    // and 13, such as 0 and 1261, a long line also holds a match.
    const std::size_t length = i % 97 == 0 ? 300'000 : 10 + (i * 37) % 200;
    std::string text(length, 'x');
    if (i % 13 == 0) {
      // The shortest line has 10 bytes, so length - 6 cannot wrap. With the needle at the very
      // end, the ends_with check below fails if a line is delivered cut off.
      text.replace(length - 6, 6, "needle");
      want_lines.push_back(line);
    }
    bytes += text + "\n";
  }
  const Lines found = search_file("needle", bytes);
  // Stops the test on a different count, because the loop below indexes both lists together.
  ASSERT_EQ(found.size(), want_lines.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].first, want_lines[i]);
    EXPECT_TRUE(found[i].second.ends_with("needle"));
  }
}

TEST_F(FileSearcherTest, StopsAtNulAndDecodesByteOrderMarks) {
  EXPECT_EQ(search_file("x", std::string("x1\nx2\0x3\nx4\n", 12)), (Lines{{1, "x1"}, {2, "x2"}}));
  EXPECT_EQ(search_file("^x", "\xEF\xBB\xBFx1\n"), (Lines{{1, "x1"}}));
  // UTF-16 in both byte orders is turned into UTF-8 before matching, so the zero bytes in it do
  // not end the search as the NUL above does.
  EXPECT_EQ(search_file("h\xC3\xA9", std::string("\xFF\xFEh\0\xE9\0\n\0", 8)), (Lines{{1, "h\xC3\xA9"}}));
  EXPECT_EQ(search_file("hi", std::string("\xFE\xFF\0h\0i", 6)), (Lines{{1, "hi"}}));
  EXPECT_EQ(search_file("end", "no newline at the end"), (Lines{{1, "no newline at the end"}}));
}

}  // namespace
}  // namespace torvanel::walk
