#pragma once
// Turning a downloaded agent build into files inside its install's staging folder: a zip, a
// tar (plain or gzip), or the executable itself. The builds are made on other systems, so
// entry paths are read with Windows rules too ("\" separates, "C:" and "\\host\share" are
// prefixes) and refused when they have a root, a prefix or a "..". Links and special files
// are never made; more than 20000 entries or 3 GiB of files are refused.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace torvanel::acp {

inline constexpr std::size_t kMaxArchiveEntries = 20000;
inline constexpr std::uint64_t kMaxUnpackedBytes = 3ull * 1024 * 1024 * 1024;

enum class BuildFormat { Bare, Zip, TarGz, Tar, Refused };
// From the file name at the end of the URL (cut at the first "?" or "#", ASCII case ignored).
BuildFormat build_format(std::string_view archive_url);

// The path below `destination` where an entry goes, or "the archive has an unsafe path (…)".
Result<std::filesystem::path> archive_entry_target(const std::filesystem::path& destination, std::string_view entry);

// Unpacks `download` into `destination`; a bare executable is renamed to `destination/cmd`.
// A failure leaves what was written so far; the caller removes the staging folder.
Status unpack_agent_download(std::string_view archive_url, const std::filesystem::path& download,
                             const std::filesystem::path& destination, const std::filesystem::path& cmd);

}  // namespace torvanel::acp
