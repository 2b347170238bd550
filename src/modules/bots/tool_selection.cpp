/*
 * Decides whether a bot may call a tool by comparing the tool's name with textual selectors.
 * bot_selection_allows settles the order, deny before allow, and hands each selector and name to
 * bot_tool_selector_matches, which cuts the selector apart and compares the pieces.
 */
#include "modules/bots/tool_selection.hpp"

namespace torvanel::bots {

namespace {

constexpr std::string_view kNative = "native:";
constexpr std::string_view kMcp = "mcp:";
constexpr std::string_view kMcpTool = "mcp__";

bool any_matches(const std::vector<std::string>& selectors, std::string_view name) {
  for (const auto& s : selectors)
    if (bot_tool_selector_matches(s, name)) return true;
  return false;
}

}  // namespace

bool bot_tool_selector_matches(std::string_view selector, std::string_view name) {
  if (selector.starts_with(kNative)) {
    const std::string_view tool = selector.substr(kNative.size());
    // The star leaves out names that begin with mcp__, while a spelled-out native selector is
    // plain equality.
    if (tool == "*") return !name.starts_with(kMcpTool);
    return tool == name;
  }
  if (!selector.starts_with(kMcp)) return false;
  const std::string_view rest = selector.substr(kMcp.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view server = rest.substr(0, colon);
  const std::string_view tool = rest.substr(colon + 1);
  if (!name.starts_with(kMcpTool)) return false;
  const std::string_view called = name.substr(kMcpTool.size());
  if (server == "*") {
    // Any server: the tool part follows the first "__" of the name.
    const auto sep = called.find("__");
    if (sep == std::string_view::npos) return false;
    return tool == "*" || called.substr(sep + 2) == tool;
  }
  // A named server is compared whole, so it may itself contain "__": mcp:a__b:run matches
  // mcp__a__b__run, while mcp:*:run cuts that name at the first "__" and sees the tool b__run.
  if (!called.starts_with(server) || called.substr(server.size(), 2) != "__") return false;
  return tool == "*" || called.substr(server.size() + 2) == tool;
}

bool bot_selection_allows(const BotToolSelection& bot, std::initializer_list<std::string_view> names) {
  if (!bot.tool_scope) return true;
  const BotToolScope& scope = *bot.tool_scope;
  auto any_name = [&](const std::vector<std::string>& selectors) {
    for (std::string_view name : names)
      if (any_matches(selectors, name)) return true;
    return false;
  };
  if (scope.deny && any_name(*scope.deny)) return false;
  if (!scope.allow) return true;
  // An allow list that is present but empty still admits what always_allow matches.
  return any_name(*scope.allow) || any_name(bot.always_allow);
}

bool bot_selection_allows(const BotToolSelection& bot, std::string_view name) {
  return bot_selection_allows(bot, {name});
}

}  // namespace torvanel::bots
