/*
 * Decides whether the file-name walk keeps an entry and turns listed paths into text.
 */
#include "modules/walk/list_rules.hpp"

#include <array>

#include "core/path_text.hpp"

namespace torvanel::walk {

bool keep_walk_entry(const Entry& entry) {
  static constexpr std::array<std::string_view, 5> kSkipped = {".git", "dist", "build", "target", "node_modules"};
  if (entry.type != EntryType::Dir) return true;
  // The comparison is exact and case-sensitive: a folder named "Build" or "build2" is kept.
  return std::find(kSkipped.begin(), kSkipped.end(), entry.name) == kSkipped.end();
}

std::string path_into_slash_string(std::filesystem::path path) { return path_to_slash_string(path); }

}  // namespace torvanel::walk
