/*
 * Turns the ranked hits of one memory search into a Markdown list, stopping at the byte budget.
 */
#include "modules/harness/memory/remembered_context.hpp"

namespace torvanel::harness {

std::string build_remembered_context(MemoryStore& memory, std::string_view query,
                                     const std::optional<std::string>& workspace_root,
                                     std::optional<std::size_t> budget, std::optional<std::size_t> max_items) {
  const std::size_t allowed = budget.value_or(kRememberedContextDefaultBudget);
  auto hits = memory_store_search(memory, query, workspace_root, max_items.value_or(kRememberedContextDefaultItems));
  std::string text;
  std::size_t used = 0;
  for (const MemorySearchHit& hit : hits) {
    const MemoryItem& item = hit.item;
    std::string line =
        "- **" + item.title + "** (" + item.project_name.value_or(item.project_key) + "): " + item.content;
    used += line.size();
    // Tested before appending: with 100 bytes allowed and lines of 60 and 50, used reaches 110 and
    // only the first is kept.
    if (used > allowed) break;
    // Added with the first accepted line, so a first hit over budget leaves no lone heading.
    text += text.empty() ? "## Remembered Context\n" : "\n";
    text += line;
  }
  return text;
}

}  // namespace torvanel::harness
