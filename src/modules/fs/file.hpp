#pragma once
// Plain file access for the editor, the file tree and previews: read a file as text (with
// detection of binary and oversized content) or as bytes, save it atomically and announce
// the save, read an entry's status, canonicalise a path. None of these consult the workspace
// registry: they act on whatever path they are given.
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/command.hpp"

namespace torvanel::fs {

inline constexpr std::size_t kReadLimit = 10 * 1024 * 1024;        // fs_read_file, fs_read_file_bytes
inline constexpr std::size_t kForcedReadLimit = 50 * 1024 * 1024;  // fs_read_file with `force`
inline constexpr std::size_t kBinaryProbeWindow = 8192;            // where a zero byte means binary

// A Windows file time (100-ns intervals since 1601-01-01 UTC) in ms since 1970; 0 before 1970.
std::uint64_t filetime_to_unix_ms(std::uint64_t filetime);
// A status time in ms since 1970; 0 before 1970.
std::uint64_t unix_ms(const struct timespec& time);

// {"kind":"text","content","size","mtime"}, {"kind":"binary","size"} or
// {"kind":"toolarge","size","limit"}. Anything but a regular file is refused without
// blocking, and no more than limit + 1 bytes are ever read.
Result<ordered_json> read_file_as_text(const std::filesystem::path& host_path, std::size_t limit);
// {"content": [bytes...], "size", "mtime"}, or "File too large (<size> bytes)" past kReadLimit.
Result<ordered_json> read_file_as_bytes(const std::filesystem::path& path);
// {"size","mtime","kind"}: sizes and times of the followed entry; kind "symlink" for a link.
Result<ordered_json> stat_entry(const std::filesystem::path& host_path);

// Replaces the file's content atomically (through a link: the link's target), records the
// change for every tracked session; answers the new mtime (0 when it cannot be read).
Result<std::uint64_t> save_file(const std::filesystem::path& host_path, std::string_view bytes);

Result<ordered_json> fs_read_file(const host::Invocation& inv);
Result<ordered_json> fs_read_file_bytes(const host::Invocation& inv);
Result<ordered_json> fs_write_file(const host::Invocation& inv);
Result<ordered_json> fs_stat(const host::Invocation& inv);
Result<ordered_json> fs_canonicalize(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 5> kFileCommands{{
    {"fs_canonicalize", host::Placement::Pool, host::answer<fs_canonicalize>},
    {"fs_read_file", host::Placement::Pool, host::answer<fs_read_file>},
    {"fs_read_file_bytes", host::Placement::Pool, host::answer<fs_read_file_bytes>},
    {"fs_stat", host::Placement::Pool, host::answer<fs_stat>},
    {"fs_write_file", host::Placement::Pool, host::answer<fs_write_file>},
}};

}  // namespace torvanel::fs
