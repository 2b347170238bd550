// The history file readers and the pure queries over the merged list.
#include <gtest/gtest.h>

#include "modules/history/history.hpp"
#include "modules/history/parse.hpp"

namespace torvanel::history {
namespace {

using Parsed = std::vector<ParsedCommand>;

TEST(HistoryParse, Zsh) {
  struct Case {
    std::string bytes;
    Parsed expected;
  };
  // A prefix without ";" is not a header, so the line is kept whole. A bad or overflowing time
  // becomes 0 and the command survives. One backslash at the line end joins the next line, two do
  // not. Byte 0x83 marks an escaped byte, restored by XOR with 0x20: 0x89 becomes 0xA9, the second
  // half of é.
  const Case cases[] = {
      {": 10:0;git status\n", {{"git status", 10}}},
      {": 10:0 git status\n", {{": 10:0 git status", 0}}},
      {": 12;ls\n", {{"ls", 12}}},
      {": x:0;ls\n: 99999999999999999999:0;pwd\n", {{"ls", 0}, {"pwd", 0}}},
      {": -5:0;neg\n", {{"neg", -5}}},
      {"echo a\\\necho b\n", {{"echo a\necho b", 0}}},
      {"echo a\\\\\necho b\n", {{"echo a\\\\", 0}, {"echo b", 0}}},
      {"plain\r\n\n  \n", {{"plain", 0}}},
      {std::string("x\x83\xA0y\n"), {{"x\xEF\xBF\xBDy", 0}}},  // 0x80 alone is not UTF-8
      {std::string("caf\xC3\x83\x89\n"), {{"caf\xC3\xA9", 0}}},
      {std::string("end\x83"), {{"end\xEF\xBF\xBD", 0}}},
      {"tail\\", {{"tail", 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_zsh_history(c.bytes), c.expected) << c.bytes;
}

TEST(HistoryParse, ZshUnmetafiesBeforeDecoding) {
  // 0x83 0xA0 is 0x80; preceded by 0xC2 it forms U+0080.
  EXPECT_EQ(parse_zsh_history(std::string("\xC2\x83\xA0\n")), (Parsed{{"\xC2\x80", 0}}));
}

TEST(HistoryParse, Bash) {
  // A "#number" line gives its time to the next command alone: ls gets 10 and pwd 0. Blank lines
  // in between do not use it up, so git still gets 20. "#word" is not a number and stays a
  // command.
  EXPECT_EQ(parse_bash_history("#10\nls\npwd\n\n#20\n\n  git  \n#word\n# 30 \r\nlast\n"),
            (Parsed{{"ls", 10}, {"pwd", 0}, {"git", 20}, {"#word", 0}, {"last", 30}}));
}

TEST(HistoryParse, Fish) {
  // An unknown escape such as \q loses its backslash, while one at the very end stays. After an
  // unreadable "when", the later "when: 5" is not taken either, so the time remains 0.
  EXPECT_EQ(parse_fish_history("- cmd: echo\\nb\n    when: 10\n- cmd: a\\\\b\\q\n- cmd: x\\\n  when: nope\n"
                               "   when: 5\n- cmd: last\n"),
            (Parsed{{"echo\nb", 10}, {"a\\bq", 0}, {"x\\", 0}, {"last", 0}}));
}

TEST(HistoryParse, SignedDecimal) {
  EXPECT_EQ(parse_signed_decimal("+12"), 12);
  EXPECT_EQ(parse_signed_decimal("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_signed_decimal("9223372036854775807"), INT64_MAX);
  // One above the largest 64-bit value gives no result rather than wrapping or clamping.
  EXPECT_EQ(parse_signed_decimal("9223372036854775808"), std::nullopt);
  for (const char* bad : {"", "+", "1 2", "0x1", " 1"}) EXPECT_EQ(parse_signed_decimal(bad), std::nullopt) << bad;
}

HistoryData sample() {
  HistoryData data;
  // Five uses merge into four entries: "git status" at 10 and 3 becomes one with count 2 and the
  // later time 10. The negative time of "old" is raised to 0.
  data.entries = merge_history({{"git status", 10}, {"git stash", 20}, {"ls", 5}, {"git status", 3}, {"old", -4}});
  data.executables = {"git", "gitk", "ls"};
  return data;
}

TEST(HistoryQueries, MergeCountsAndRanks) {
  const auto data = sample();
  ASSERT_EQ(data.entries.size(), 4u);
  EXPECT_EQ(data.entries[0].command, "git stash");
  EXPECT_EQ(data.entries[1].command, "git status");
  EXPECT_EQ(data.entries[1].count, 2u);
  EXPECT_EQ(data.entries[1].timestamp, 10);
  EXPECT_EQ(data.entries[3].command, "old");
  EXPECT_EQ(data.entries[3].timestamp, 0);
}

TEST(HistoryQueries, Suggest) {
  const auto data = sample();
  EXPECT_EQ(suggest(data, "git"), "git stash");
  // A line that equals the command has nothing left to complete, so it is not suggested.
  EXPECT_EQ(suggest(data, "git status"), std::nullopt);
  EXPECT_EQ(suggest(data, "git stat"), "git status");
  EXPECT_EQ(suggest(data, ""), std::nullopt);
  // Suggestions respect case, unlike the search in list.
  EXPECT_EQ(suggest(data, "GIT"), std::nullopt);
}

TEST(HistoryQueries, CommandWords) {
  const auto data = sample();
  EXPECT_EQ(command_words(data, "gi", 50), (std::vector<std::string>{"git", "gitk"}));
  // First words of the history in rank order, without repeats, then the executables not yet named:
  // here gitk alone.
  EXPECT_EQ(command_words(data, "", 50), (std::vector<std::string>{"git", "ls", "old", "gitk"}));
  EXPECT_EQ(command_words(data, "", 0), (std::vector<std::string>{"git"}));
  EXPECT_EQ(command_words(data, "zz", 0), (std::vector<std::string>{}));
  EXPECT_EQ(command_words(data, "", 2), (std::vector<std::string>{"git", "ls"}));
}

TEST(HistoryQueries, RecordAndList) {
  auto data = sample();
  record(data, "  ls  ", 100);
  // A blank command is dropped and leaves the list as it was.
  record(data, "   ", 100);
  EXPECT_EQ(list(data, "", 200).front(), "ls");
  EXPECT_EQ(data.entries.front().count, 2u);
  record(data, "new one", 50);
  // "new one" was recorded later but with time 50, so it ranks behind ls at 100.
  EXPECT_EQ(list(data, "", 2), (std::vector<std::string>{"ls", "new one"}));
  // The query is trimmed and matched without regard to case.
  EXPECT_EQ(list(data, " GIT ", 200), (std::vector<std::string>{"git stash", "git status"}));
  EXPECT_EQ(list(data, "git", 0), (std::vector<std::string>{"git stash"}));
  // Added directly, past record, to get an entry with a non-ASCII capital.
  data.entries.push_back({"ÉCOLE", 0, 1});
  EXPECT_EQ(list(data, "éco", 200), (std::vector<std::string>{"ÉCOLE"}));
}

}  // namespace
}  // namespace torvanel::history
