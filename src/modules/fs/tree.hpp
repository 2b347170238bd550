#pragma once
// The file tree's listings: every entry of one folder with its kind, size, modification time
// and, on request, whether git ignores it (git decorations); and the names of a folder's
// sub-folders. Both act on whatever folder they are given and keep nothing between calls.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"

namespace torvanel::fs {

struct TreeEntry {
  std::string name;
  // "dir" or "file" for the followed target; "symlink" only when the target cannot be
  // examined (a dangling link), and then size and time are the link's own.
  std::string_view kind;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // ms since 1970, 0 before
  bool gitignored = false;  // decorations asked for, inside a repository, excluded by git's rules
};

// The entries of `host_path`, folders first, then by full Unicode lower-case name. Hidden
// entries (a leading ".") only with `show_hidden`; names that are not UTF-8 are left out. An
// unreadable folder fails with the operating system's text.
Result<std::vector<TreeEntry>> read_tree_dir(const std::filesystem::path& host_path, bool show_hidden,
                                             bool git_decorations);
// The names of the sub-folders of `host_path`, links to folders included, sorted as above.
Result<std::vector<std::string>> read_subdir_names(const std::filesystem::path& host_path, bool show_hidden);

ordered_json tree_entry_json(const TreeEntry& entry);

Result<ordered_json> fs_read_dir(const host::Invocation& inv);
Result<ordered_json> list_subdirs(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 2> kTreeCommands{{
    {"fs_read_dir", host::Placement::Pool, host::answer<fs_read_dir>},
    {"list_subdirs", host::Placement::Pool, host::answer<list_subdirs>},
}};

}  // namespace torvanel::fs
