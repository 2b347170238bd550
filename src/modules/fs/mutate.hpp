#pragma once
// Create, copy, rename and delete files and folders for the file tree. None of them ever
// overwrites: an existing target is refused before anything changes (and, where the system
// allows, atomically at the change itself). Deletion is permanent and never follows a link.
//
// A new name (what fs_create_file, fs_create_dir and fs_rename's `to` make) is refused with
// "invalid name ..." when the path steps up with "..", ends without a name, or a name it
// makes holds a control character (a newline included). A path inside an authorised
// workspace whose folder leads outside it through a link is refused with "refused: ...".
#include <array>
#include <filesystem>

#include "host/command.hpp"

namespace torvanel::fs {

// Copies a file, or a folder with everything below it. Links are copied as links (with the
// same text), never followed, the source itself included. A folder copied into itself ends
// the copy with an error instead of descending without end. What was copied before an error
// stays.
Status copy_path_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

Result<json> fs_create_file(const host::Invocation& inv);
Result<json> fs_create_dir(const host::Invocation& inv);
Result<json> fs_rename(const host::Invocation& inv);
Result<json> fs_delete(const host::Invocation& inv);
Result<json> fs_copy(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 5> kMutateCommands{{
    {"fs_copy", host::Placement::Pool, host::answer<fs_copy>},
    {"fs_create_dir", host::Placement::Pool, host::answer<fs_create_dir>},
    {"fs_create_file", host::Placement::Pool, host::answer<fs_create_file>},
    {"fs_delete", host::Placement::Pool, host::answer<fs_delete>},
    {"fs_rename", host::Placement::Pool, host::answer<fs_rename>},
}};

}  // namespace torvanel::fs
