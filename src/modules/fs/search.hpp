#pragma once
// Finding files by name: the fuzzy file search behind quick-open (`fs_search`) and the file
// listing behind the file pickers (`fs_list_files`). Both walk the tree under a root on the
// calling thread with the gitignore-aware walker, prune the heavy folder names of
// `SEARCH_SKIP_NAMES` (files of those names too), stop after `kWalkEntryCap` entries, and keep
// nothing between calls. Neither consults the workspace registry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"
#include "modules/walk/walker.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::fs {

inline constexpr std::size_t kSearchDefaultLimit = 200;
inline constexpr std::size_t kSearchMaxLimit = 1000;
// Entries taken from one walk, the root's own entry included.
inline constexpr std::size_t kWalkEntryCap = 50'000;
inline constexpr std::size_t kListFilesDefaultLimit = 2000;
inline constexpr std::size_t kListFilesMaxLimit = 10'000;
inline constexpr std::size_t kListFilesDefaultDepth = 8;
inline constexpr std::size_t kListFilesMaxDepth = 16;

inline constexpr std::array<std::string_view, 10> kSearchSkipNames = {
    "node_modules", ".git", "target", "dist", "build", ".next", ".turbo", ".cache", ".venv", "__pycache__"};

// The walk filter of the file search and listing: the root passes; any deeper entry, file or
// folder, whose name is one of kSearchSkipNames (letter case matters) is pruned.
bool search_skip_filter(const walk::Entry& entry);

struct FileSearchHit {
  std::string path;     // absolute, slash form (a WSL workspace: the root as passed + "/" + rel)
  std::string rel;      // below the root, "/"-joined, never empty
  std::string name;     // the last component
  bool is_dir = false;  // a folder, not a link to one
};

struct FileSearchResult {
  std::vector<FileSearchHit> hits;
  bool truncated = false;  // the walk stopped at kWalkEntryCap
};

struct FileListResult {
  std::vector<std::string> files;
  bool truncated = false;  // the list reached its limit, or the walk stopped at kWalkEntryCap
};

// The query as typed: "ext:" filters, "!" exclusions and the fuzzy terms.
struct SearchQuery {
  std::vector<std::string> exts;      // lower case, without leading dots
  std::vector<std::string> excludes;  // lower case
  std::vector<std::string> terms;     // in order; joined with spaces they form the fuzzy query
};
SearchQuery parse_search_query(std::string_view trimmed_query);

Result<FileSearchResult> fuzzy_search_files(std::string_view root, std::string_view query,
                                            std::optional<std::uint64_t> limit, const workspace::WorkspaceEnv& env,
                                            bool show_hidden);

Result<FileListResult> list_files_walk(std::string_view root, std::optional<std::uint64_t> limit,
                                       std::optional<std::uint64_t> max_depth, const workspace::WorkspaceEnv& env,
                                       bool show_hidden);

ordered_json file_search_result_json(const FileSearchResult& result);
ordered_json file_list_result_json(const FileListResult& result);

Result<ordered_json> fs_search(const host::Invocation& inv);
Result<ordered_json> fs_list_files(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 2> kSearchCommands{{
    {"fs_list_files", host::Placement::Pool, host::answer<fs_list_files>},
    {"fs_search", host::Placement::Pool, host::answer<fs_search>},
}};

}  // namespace torvanel::fs
