// A bot's tool selectors and how its scope combines them.
#include <gtest/gtest.h>

#include "modules/bots/tool_selection.hpp"

namespace torvanel::bots {
namespace {

// MCP tools are named mcp__server__tool and native ones have a plain name. Matching is exact and
// case-sensitive, `*` stands for a whole part, and a selector without a native: or mcp: prefix
// matches nothing, even a tool spelled the same.
TEST(BotToolSelection, Selectors) {
  struct Case {
    std::string selector, tool;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"native:*", "read_file", true},
      {"native:*", "mcp__docs__search", false},
      {"native:read_file", "read_file", true},
      {"native:read_file", "read_files", false},
      {"native:Read_file", "read_file", false},
      {"mcp:docs:search", "mcp__docs__search", true},
      {"mcp:docs:search", "mcp__docs__search2", false},
      {"mcp:docs:*", "mcp__docs__anything", true},
      {"mcp:docs:*", "mcp__docsx__anything", false},
      {"mcp:docs:*", "mcp__doc__s__x", false},
      {"mcp:*:search", "mcp__any__search", true},
      {"mcp:*:search", "mcp__any__searcher", false},
      {"mcp:*:*", "mcp__a__b", true},
      {"mcp:*:*", "read_file", false},
      {"mcp:docs:a:b", "mcp__docs__a:b", true},  // the tool part is everything after the second ':'
      {"mcp:docs", "mcp__docs__search", false},
      {"docs", "docs", false},
      {"*", "read_file", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bot_tool_selector_matches(c.selector, c.tool), c.matches) << c.selector << " " << c.tool;
}

TEST(BotToolSelection, Scopes) {
  const BotToolSelection open{};
  EXPECT_TRUE(bot_selection_allows(open, "anything"));
  // The second member adds to the scope's allow list: grep_search passes through it although the
  // scope names read_file alone, while list_dir is in neither list and is refused.
  const BotToolSelection reader{BotToolScope{std::vector<std::string>{"native:read_file"}, std::nullopt},
                                {"native:grep_search"}};
  EXPECT_TRUE(bot_selection_allows(reader, "read_file"));
  EXPECT_TRUE(bot_selection_allows(reader, "grep_search"));
  EXPECT_FALSE(bot_selection_allows(reader, "list_dir"));
  // Without an allow list the deny list just subtracts, so list_dir passes with no selector naming
  // it.
  const BotToolSelection deny_only{BotToolScope{std::nullopt, std::vector<std::string>{"mcp:*:*"}}, {}};
  EXPECT_TRUE(bot_selection_allows(deny_only, "list_dir"));
  EXPECT_FALSE(bot_selection_allows(deny_only, "mcp__a__b"));
  // write_file matches the native:* allow, the deny and the added list at once. The deny wins, so
  // adding a selector cannot bring back a denied tool.
  const BotToolSelection deny_wins{
      BotToolScope{std::vector<std::string>{"native:*"}, std::vector<std::string>{"native:write_file"}},
      {"native:write_file"}};
  EXPECT_FALSE(bot_selection_allows(deny_wins, "write_file"));
  EXPECT_TRUE(bot_selection_allows(deny_wins, "read_file"));
}

}  // namespace
}  // namespace torvanel::bots
