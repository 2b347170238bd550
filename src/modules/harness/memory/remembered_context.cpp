#include "modules/harness/memory/remembered_context.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace torvanel::harness {

std::string build_remembered_context(MemoryStore& memory, std::string_view query,
                                     std::optional<std::string_view> workspace_root,
                                     std::optional<std::uint64_t> budget, std::optional<std::uint64_t> max_items) {
  const std::uint64_t limit = max_items.value_or(kRememberedContextDefaultItems);
  const std::uint64_t allowed = budget.value_or(kRememberedContextDefaultBudget);
  auto hits = memory_store_search(
      memory, query, workspace_root,
      static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max())));
  std::string text;
  std::uint64_t used = 0;
  for (const MemorySearchHit& hit : hits) {
    const MemoryItem& item = hit.item;
    std::string line =
        "- **" + item.title + "** (" + item.project_name.value_or(item.project_key) + "): " + item.content;
    used += line.size();
    if (used > allowed) break;
    text += text.empty() ? "## Remembered Context\n" : "\n";
    text += line;
  }
  return text;
}

}  // namespace torvanel::harness
