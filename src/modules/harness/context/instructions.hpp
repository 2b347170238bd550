#pragma once
// The project instruction files a turn is steered by: TORVANEL.md, AGENTS.md and CLAUDE.md in
// the workspace root and up to five folders above it, and the Markdown files of a
// `.torvanel/rules` folder at each of those levels, within one budget of 12,000. Results are
// kept 30 s per root in the ContextCache, beside the workspace snapshots.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "modules/harness/context/context_stores.hpp"

namespace torvanel::harness {

inline constexpr std::uint64_t kContextCacheMs = 30'000;
inline constexpr std::size_t kInstructionBudget = 12'000;
inline constexpr std::size_t kInstructionFolders = 6;

// The text of a readable UTF-8 file, trimmed of white space at both ends and cut to its first
// `max_chars` characters; nothing when the path check refuses the path, the file cannot be
// read, is not UTF-8 or is blank.
std::optional<std::string> read_text_capped(const std::string& path, std::size_t max_chars);

// Never fails; empty when nothing is found. A file in a folder above the root is read only
// when it (and the link naming it, if any) belongs to this user or to root: a file another
// user left in a shared folder above the workspace does not steer the agent.
std::vector<InstructionFile> load_project_instructions(ContextCache& caches, std::string_view workspace_root);

// Drops the root's instructions entry, then its snapshot entry.
void invalidate_context_cache(ContextCache& caches, std::string_view workspace_root);
// Empties the instructions map, then the snapshots map.
void clear_context_caches(ContextCache& caches);

// True while an entry stamped `stamp_ms` may still be answered at `now_ms`.
bool context_entry_fresh(std::uint64_t stamp_ms, std::uint64_t now_ms);
// The current time in milliseconds, 0 before the epoch.
std::uint64_t context_clock_ms();

ordered_json to_json(const InstructionFile& file);

// `folder` + "/" + `name` (one "/" between them), as text; the context readers' file paths.
std::string path_in_folder(std::string_view folder, std::string_view name);
// True when `path` names an existing folder (links followed).
bool is_existing_folder(std::string_view path);

}  // namespace torvanel::harness
