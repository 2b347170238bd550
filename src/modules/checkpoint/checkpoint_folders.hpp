#pragma once
// The folders of a session's checkpoints on disk.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace torvanel::checkpoint {

// Checkpoint files are read whole; the only bound is what memory holds.
inline constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max() - 1;

// Blob i holds the exact bytes of the i-th file of the manifest: "<i>.bin".
inline std::string checkpoint_blob_name(std::size_t index) { return std::to_string(index) + ".bin"; }

// The checkpoint folders of a session: real folders whose names pass the id rule, ascending
// by name (oldest first). Plain files, links and other names are not checkpoints.
Result<std::vector<std::string>> list_checkpoint_ids(const std::filesystem::path& session_dir);

// The sum of the sizes of the regular files directly inside the folder, saturating.
Result<std::uint64_t> checkpoint_folder_bytes(const std::filesystem::path& folder);

}  // namespace torvanel::checkpoint
