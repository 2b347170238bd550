#pragma once
// Per-session file checkpoints: byte-exact copies of the files a caller names, with a
// manifest, under "<local data>/torvanel-checkpoints/<session>/<checkpoint id>/". A session
// keeps at most 50 checkpoints and, beyond its newest one, at most 25 MiB.
//
// The operations named *_files and prune_checkpoints expect the caller to hold the state's
// operation lock; the four entry points below take it themselves. The commands and the
// agent's checkpoint tools use the same entry points, so they never interleave.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/checkpoint/checkpoint_state.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::checkpoint {

// A fixed target older than this folder (the store once sat under fs); log filters use it.
inline constexpr std::string_view kCheckpointLogTarget = "torvanel_lib::modules::fs::checkpoint";
inline constexpr std::size_t kCheckpointsKept = 50;
inline constexpr std::uint64_t kCheckpointBytesKept = 26'214'400;

struct CheckpointManifest {
  std::string created_at;
  std::vector<std::string> files;
};

struct CheckpointSummary {
  std::string id;
  std::string created_at;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
};

ordered_json to_json(const CheckpointManifest& manifest);
ordered_json to_json(const CheckpointSummary& summary);
Result<CheckpointManifest> parse_checkpoint_manifest(std::string_view text);
// The manifest.json of a checkpoint folder.
Result<CheckpointManifest> read_checkpoint_manifest(const std::filesystem::path& folder);

// "<local data>/torvanel-checkpoints". Never a folder in the shared temporary folder, which
// another user could create first; the local data folder always has an answer.
std::filesystem::path checkpoints_root_dir();

Result<std::string> snapshot_checkpoint_files(const std::filesystem::path& root, std::string_view session_id,
                                              const std::vector<std::string>& paths,
                                              workspace::WorkspaceRegistry& registry, const std::string& id);
Result<std::uint64_t> restore_checkpoint_files(const std::filesystem::path& root, std::string_view session_id,
                                               std::string_view id, workspace::WorkspaceRegistry& registry);
Status prune_checkpoints(const std::filesystem::path& session_dir);

Result<std::string> take_checkpoint(CheckpointState& state, workspace::WorkspaceRegistry& registry,
                                    const std::filesystem::path& root, std::string_view session_id,
                                    const std::vector<std::string>& paths);
// Newest first.
Result<std::vector<CheckpointSummary>> list_checkpoints(CheckpointState& state, const std::filesystem::path& root,
                                                        std::string_view session_id);
// The number of files written back.
Result<std::uint64_t> restore_checkpoint(CheckpointState& state, workspace::WorkspaceRegistry& registry,
                                         const std::filesystem::path& root, std::string_view session_id,
                                         std::string_view id);
Status delete_checkpoint(CheckpointState& state, const std::filesystem::path& root, std::string_view session_id,
                         std::string_view id);

}  // namespace torvanel::checkpoint
