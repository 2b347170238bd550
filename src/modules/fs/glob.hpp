#pragma once
// Glob search for the front end: `fs_glob` lists the files under a folder whose path below
// it matches one glob. It walks on one thread with the content search's filters and answers
// everything at the end, in walk order. It does not consult the workspace registry.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "host/command.hpp"
#include "modules/walk/glob_set.hpp"

namespace torvanel::fs {

inline constexpr std::size_t kGlobDefaultMaxResults = 500;
inline constexpr std::size_t kGlobMaxResults = 2000;
inline constexpr std::size_t kGlobEntryBudget = 50'000;  // walker entries, folders and the root included

struct GlobHit {
  std::string path;  // display_search_path
  std::string rel;
};

struct GlobResult {
  std::vector<GlobHit> hits;
  bool truncated = false;  // an entry came after the cap of hits or past the entry budget
};

GlobResult glob_workspace_task(const std::string& walk_root, const std::string& display_root, bool wsl,
                               const walk::GlobSet& globs, std::size_t cap);

ordered_json glob_result_json(const GlobResult& result);

Result<ordered_json> fs_glob(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 1> kGlobCommands{{
    {"fs_glob", host::Placement::Pool, host::answer<fs_glob>},
}};

}  // namespace torvanel::fs
