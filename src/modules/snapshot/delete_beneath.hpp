#pragma once
// Deleting inside a folder without ever leaving it: the path is walked one component at a
// time from an open descriptor of the folder, and no component is followed when it is a
// symbolic link. A link is deleted as a link; a link on the way makes the deletion fail.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace torvanel::snapshot {

enum class DeleteOutcome { Deleted, Missing, FolderKept };

// Deletes `relative` ("/"-separated, no "." or ".." components) below `root` unless it is a
// real folder. With `tidy_parents`, the folders it leaves empty are removed too, upwards,
// never `root` itself. A missing entry (or a missing folder on the way) is no error.
Result<DeleteOutcome> delete_beneath(const std::filesystem::path& root, std::string_view relative, bool tidy_parents);

}  // namespace torvanel::snapshot
