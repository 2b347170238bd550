/*
 * Walks one folder on the calling thread and collects entries whose path below the root matches a
 * glob. The command turns its arguments into a host root, a cap and a compiled glob set, hands
 * them to the walk, and converts the collected hits to JSON. Bad arguments and bad globs are
 * refused before the walk starts.
 */
#include "modules/fs/glob.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "modules/fs/grep.hpp"
#include "modules/fs/search_paths.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::fs {

GlobResult glob_workspace_task(const std::string& walk_root, const std::string& display_root, bool wsl,
                               const walk::GlobSet& globs, std::size_t cap) {
  walk::WalkOptions options;
  options.filter = search_dir_filter;
  GlobResult result;
  std::size_t seen = 0;
  std::string rel;
  walk::walk(walk_root, options, [&](const walk::Entry& entry) {
    // Both limits are tested when a further entry arrives, before its type or name is looked at.
    // With a cap of 2, a walk that ends on its second hit is not truncated, while one more entry,
    // even a folder, makes it so.
    if (++seen > kGlobEntryBudget || result.hits.size() >= cap) {
      result.truncated = true;
      return walk::Visit::Quit;
    }
    if (entry.type == walk::EntryType::Dir || entry.type == walk::EntryType::Symlink) return walk::Visit::Continue;
    const std::string_view rel_raw = entry.relative();
    if (rel_raw.empty()) return walk::Visit::Continue;
    // Matching uses the same converted text that the hit reports.
    rel = is_valid_utf8(rel_raw) ? std::string(rel_raw) : utf8_lossy(rel_raw);
    if (globs.matches(rel))
      result.hits.push_back(GlobHit{display_search_path(entry.path, walk_root, display_root, wsl), rel});
    return walk::Visit::Continue;
  });
  return result;
}

ordered_json glob_result_json(const GlobResult& result) {
  ordered_json hits = ordered_json::array();
  for (const auto& h : result.hits) hits.push_back(ordered_json{{"path", h.path}, {"rel", h.rel}});
  return ordered_json{{"hits", std::move(hits)}, {"truncated", result.truncated}};
}

Result<ordered_json> fs_glob(const host::Invocation& inv) {
  auto pattern = TRY(inv.arg<std::string>("pattern"));
  auto root = TRY(inv.arg<std::string>("root"));
  auto max_results = TRY(inv.arg<std::optional<std::uint64_t>>("maxResults"));
  auto env = TRY(workspace::workspace_env_arg(inv));

  if (pattern.empty()) return fail("empty pattern");
  const std::string walk_root = TRY(search_root(root, env));
  // A request for 0 gives 1 and 9000 gives 2000.
  const std::size_t cap = max_results
                              ? static_cast<std::size_t>(std::clamp<std::uint64_t>(*max_results, 1, kGlobMaxResults))
                              : kGlobDefaultMaxResults;
  auto regex = walk::glob_to_regex(pattern);
  if (!regex) return fail("bad glob: " + regex.error());
  auto set = walk::GlobSet::build({*regex});
  if (!set) return fail("glob set build failed: " + set.error());
  return glob_result_json(glob_workspace_task(walk_root, root, !env.is_local(), *set, cap));
}

}  // namespace torvanel::fs
