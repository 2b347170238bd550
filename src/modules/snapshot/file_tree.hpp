#pragma once
// Folder walks of the snapshot store. None of them follows a symbolic link: a link is looked
// at as the link itself, and never descended into.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/result.hpp"

namespace torvanel::snapshot {

// The entry's own metadata (a link is not followed), or nullopt when it cannot be read.
std::optional<struct stat> lstat_entry(const std::filesystem::path& path);
bool is_real_folder(const std::filesystem::path& path);
// Anything at the path, a dangling link included.
bool entry_exists(const std::filesystem::path& path);

// Calls `visit` for every entry below `root` (not `root` itself) with its own metadata,
// descending into real folders only. Unreadable entries and folders are skipped.
void walk_below(const std::filesystem::path& root,
                const std::function<void(const std::filesystem::path&, const struct stat&)>& visit);

// Sum of the sizes of the regular files below `root` (0 when missing), saturating.
std::uint64_t regular_file_bytes(const std::filesystem::path& root);

// Copies a folder tree: folders are created, regular files copied with their permission bits,
// links and other entries skipped. `to` must not exist yet.
Status copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the entry and, for a real folder, everything below it; a link is removed as a link.
// A missing entry is success.
Status remove_tree(const std::filesystem::path& path);

// Removes the folder when it can be listed and holds nothing at all.
void remove_dir_if_empty(const std::filesystem::path& folder);

// a + b, stopping at the largest 64-bit value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace torvanel::snapshot
