// Search globs: what a glob matches (stars cross "/", "**" components, classes, braces, the
// literal backslash), the refusals, one set of many globs, and the glob-list splitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/walk/glob_set.hpp"

namespace torvanel::walk {
namespace {

bool glob_matches(const std::string& glob, const std::string& path) {
  auto re = glob_to_regex(glob);
  EXPECT_TRUE(re) << glob << ": " << re.error();
  if (!re) return false;
  auto set = GlobSet::build({*re});
  EXPECT_TRUE(set) << set.error();
  return set && set->matches(path);
}

TEST(GlobSet, MatchesRelativePaths) {
  struct Case {
    std::string glob, path;
    bool match;
  };
  const std::vector<Case> cases = {
      {"*.rs", "main.rs", true},      {"*.rs", "src/deep/main.rs", true},  // "*" crosses "/"
      {"*.rs", "main.rsx", false},    {"src/*.rs", "src/a/b.rs", true},
      {"?.c", "a.c", true},           {"?.c", "ab.c", false},
      {"?.c", "/.c", true},           {"?", "\xC3\xA9", true},  // one character, not one byte
      {"**/*.ts", "a.ts", true},      {"**/*.ts", "x/y/a.ts", true},
      {"src/**", "src/a/b", true},    {"src/**", "src", false},
      {"a/**/b", "a/b", true},        {"a/**/b", "a/x/y/b", true},
      {"a**b", "a/x/b", true},        {"**", "any/thing", true},
      {"[abc].txt", "b.txt", true},   {"[!abc].txt", "d.txt", true},
      {"[!abc].txt", "a.txt", false}, {"[^a].txt", "/.txt", true},
      {"[a-c]x", "bx", true},         {"[]]x", "]x", true},
      {"[a-]x", "-x", true},          {"*.{ts,tsx}", "a/b.tsx", true},
      {"*.{ts,tsx}", "b.js", false},  {"{a,{b,c}}.md", "c.md", true},
      {"x{,y}", "x", false},                                   // empty alternatives are dropped
      {"x{,y}", "xy", true},          {"a\\b", "a\\b", true},  // the backslash is an ordinary character
      {"a,b", "a,b", true},           {"Makefile", "makefile", false},
      {"a b+(c)", "a b+(c)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.glob, c.path), c.match) << c.glob << " vs " << c.path;
}

TEST(GlobSet, RefusesMalformedGlobs) {
  EXPECT_EQ(glob_to_regex("[").error(), "unclosed character class; missing ']'");
  EXPECT_EQ(glob_to_regex("a[b").error(), "unclosed character class; missing ']'");
  EXPECT_EQ(glob_to_regex("[z-a]").error(), "invalid range; 'z' > 'a'");
  EXPECT_EQ(glob_to_regex("{a,b").error(), "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
  EXPECT_EQ(glob_to_regex("a}").error(), "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
}

TEST(GlobSet, OneSetMatchesAnyOfItsGlobsAndCopiesMatchAlike) {
  std::vector<std::string> regexes;
  for (const char* g : {"*.md", "docs/**", "Makefile"}) regexes.push_back(*glob_to_regex(g));
  const GlobSet set = *GlobSet::build(regexes);
  const GlobSet copy = set;
  for (const GlobSet* s : {&set, &copy}) {
    EXPECT_TRUE(s->matches("README.md"));
    EXPECT_TRUE(s->matches("docs/a/b.png"));
    EXPECT_TRUE(s->matches("Makefile"));
    EXPECT_FALSE(s->matches("src/Makefile.am"));
  }
}

TEST(SplitGlobList, SplitsOutsideBracesAndRewritesBareExtensions) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"src/**/*.{ts,tsx}, !**/*.test.ts", {"src/**/*.{ts,tsx}", "!**/*.test.ts"}},
      {"*.rs,.rs", {"*.rs", "**/*.rs"}},
      {".", {"**/*."}},
      {"a\\b.c, .\\x", {"a/b.c", "./x"}},  // a slash once present keeps the dot item as it is
      {"!.env, *.log", {"!.env", "*.log"}},
      {"}a,b", {"}a", "b"}},   // a stray "}" does not make the depth negative
      {"{a,b,c", {"{a,b,c"}},  // an unclosed "{" keeps the rest in one item
      {"", {}},
      {" , ,, ", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(split_glob_list(text), want) << text;
}

}  // namespace
}  // namespace torvanel::walk
