/*
 * Finds entries by binary search, which relies on their being sorted by key, and page digests by a
 * plain scan.
 */
#include "host/assets/asset_table.hpp"

#include <algorithm>

namespace torvanel::host::assets {

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // The search yields the first key not below the wanted one, so equality still has to be checked.
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

std::span<const std::string_view> AssetTable::hashes_of_page(std::string_view key) const {
  for (const auto& page : page_hashes)
    if (page.key == key) return page.hashes;
  return {};
}

}  // namespace torvanel::host::assets
