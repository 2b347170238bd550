#pragma once
// The "## Remembered Context" section: the best matches of the long-term memory for a query,
// one line per item, within a budget. Prompt assembly adds it to every turn's system prompt
// (when not empty); harness_memory_build_context renders the same text for the page.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "modules/harness/memory/memory_store.hpp"

namespace torvanel::harness {

inline constexpr std::size_t kRememberedContextDefaultBudget = 2400;
inline constexpr std::size_t kRememberedContextDefaultItems = 8;
// What a turn's system prompt gets: at most 6 items and 2,000 bytes of item lines.
inline constexpr std::size_t kRememberedContextTurnBudget = 2000;
inline constexpr std::size_t kRememberedContextTurnItems = 6;

// The heading, then "- **<title>** (<projectName, else projectKey>): <content>" per search hit,
// joined by "\n", nothing escaped. `budget` counts the bytes of the item lines only (not the
// heading nor the line feeds); the first line that would pass it ends the list, even when a
// later one would fit. No item line: the empty text. Searches with `workspace_root` as the
// project key (none: opted-in projects and globals); does not load the store (the turn or the
// command has). Fits ContextSectionSources::remembered_context as it is.
std::string build_remembered_context(MemoryStore& memory, std::string_view query,
                                     const std::optional<std::string>& workspace_root,
                                     std::optional<std::size_t> budget = std::nullopt,
                                     std::optional<std::size_t> max_items = std::nullopt);

}  // namespace torvanel::harness
