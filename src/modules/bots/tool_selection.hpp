#pragma once
// Which tools a bot may call: its tool scope (allow and deny lists of selectors) and its
// always-allowed entries, read as selectors too. A selector names built-in tools
// ("native:*", "native:<name>") or MCP server tools ("mcp:<server>:<tool>", either part "*").
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::bots {

struct BotToolScope {
  std::optional<std::vector<std::string>> allow;
  std::optional<std::vector<std::string>> deny;
};

// The fields of a bot record the tool gate reads.
struct BotToolSelection {
  std::optional<BotToolScope> tool_scope;
  std::vector<std::string> always_allow;
};

// True when `selector` admits the tool `name`. Exact and case-sensitive; a selector of any
// other form matches nothing.
bool bot_tool_selector_matches(std::string_view selector, std::string_view name);

// No scope: every tool. A deny selector that matches refuses; with an allow list the tool
// must match one of it or of the always-allowed entries.
bool bot_selection_allows(const BotToolSelection& bot, std::string_view name);
// The same over several names of one call (the name it used and the tool an alias routes to):
// a deny of any refuses, an allow of any admits.
bool bot_selection_allows(const BotToolSelection& bot, std::initializer_list<std::string_view> names);

}  // namespace torvanel::bots
