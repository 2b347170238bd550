/*
 * Stores, lists, prunes and deletes file checkpoints, each a folder of numbered blobs plus a
 * manifest.json naming the original paths. Taking one reads every source file first, then writes
 * the blobs, then the manifest, and finally prunes the session. The entry points hold
 * operation_mutex for all of their file work, so pruning or deletion cannot run in the middle of
 * another operation. Session and checkpoint ids become path components, so those supplied by
 * callers are validated before a path is built from them.
 */
#include "modules/checkpoint/checkpoint_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "modules/checkpoint/checkpoint_folders.hpp"
#include "modules/checkpoint/checkpoint_ids.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/sessions/ids.hpp"
#include "modules/snapshot/file_tree.hpp"

namespace torvanel::checkpoint {

namespace fs = std::filesystem;

namespace {

// Bounds how much of a manifest.json is read; blobs are read with kWholeFile instead.
constexpr std::size_t kManifestLimit = 64 * 1024 * 1024;

auto logger() { return log::get(kCheckpointLogTarget); }

// Keeps the caller's spelling of the path beside the content. The manifest records that spelling,
// not the canonical path, and a restore resolves it again.
struct ReadFile {
  std::string path_as_passed;
  std::string bytes;
};

// Validates and reads one path; the first refusal ends the whole snapshot.
Result<ReadFile> read_for_checkpoint(const std::string& path, workspace::WorkspaceRegistry& registry) {
  if (!fs::path(path).is_absolute()) return fail(fmt::format("cannot snapshot {}: path must be absolute", path));
  // The read policy is applied here to the path as passed and again below to the canonical one,
  // since a link may have a harmless name and lead to a refused file.
  if (auto refused = harness::check_path_readable(path))
    return fail(fmt::format("cannot snapshot {}: {}", path, *refused));
  auto canonical = workspace::canonicalize_cached(registry, path);
  if (!canonical) return fail(fmt::format("cannot snapshot {}: file not readable: {}", path, canonical.error()));
  const std::string real = canonical->string();
  // Tested on the canonical path, so a link inside the workspace that points outside it is
  // refused.
  if (!workspace::registry_contains_path(registry, *canonical))
    return fail(fmt::format("cannot snapshot {}: outside the authorized workspace", real));
  if (auto refused = harness::check_path_readable(real))
    return fail(fmt::format("cannot snapshot {}: {}", real, *refused));
  auto bytes = read_file_limited(*canonical, kWholeFile);
  if (!bytes) return fail(fmt::format("cannot snapshot {}: {}", real, bytes.error()));
  return ReadFile{path, std::move(*bytes)};
}

}  // namespace

// These names are the keys in manifest.json. Checkpoints already on disk use them, so a renamed
// key would no longer match.
constexpr auto json_fields(jsonrecord::Of<CheckpointManifest> r) {
  return r.table("CheckpointManifest", r.field("created_at", &CheckpointManifest::created_at),
                 r.field("files", &CheckpointManifest::files));
}

constexpr auto json_fields(jsonrecord::Of<CheckpointSummary> r) {
  return r.table(
      "CheckpointSummary", r.field("id", &CheckpointSummary::id), r.field("created_at", &CheckpointSummary::created_at),
      r.field("file_count", &CheckpointSummary::file_count), r.field("total_bytes", &CheckpointSummary::total_bytes));
}

ordered_json to_json(const CheckpointManifest& manifest) { return jsonrecord::write(manifest); }
ordered_json to_json(const CheckpointSummary& summary) { return jsonrecord::write(summary); }

Result<CheckpointManifest> parse_checkpoint_manifest(std::string_view text) {
  return jsonrecord::parse<CheckpointManifest>(text);
}

Result<CheckpointManifest> read_checkpoint_manifest(const fs::path& folder) {
  const std::string text = TRY(read_file_limited(folder / "manifest.json", kManifestLimit));
  return parse_checkpoint_manifest(text);
}

fs::path checkpoints_root_dir() { return app_dirs::xdg_data_home() / "torvanel-checkpoints"; }

Result<std::string> snapshot_checkpoint_files(const fs::path& root, std::string_view session_id,
                                              const std::vector<std::string>& paths,
                                              workspace::WorkspaceRegistry& registry, const std::string& id) {
  TRY_STATUS(sessions::validate_session_id(session_id));
  if (paths.empty()) return fail("nothing to snapshot: paths is empty");
  std::vector<ReadFile> files;
  files.reserve(paths.size());
  // All files are read before anything is created, so one refused path ends the call with no
  // folder left behind. The contents are therefore all in memory at once.
  for (const auto& path : paths) files.push_back(TRY(read_for_checkpoint(path, registry)));

  const fs::path session_dir = root / std::string(session_id);
  const fs::path folder = session_dir / id;
  if (snapshot::entry_exists(folder)) return fail(fmt::format("checkpoint {} already exists", id));
  if (auto made = create_folders(session_dir, 0700); !made)
    return fail(fmt::format("cannot create checkpoint dir {}: {}", folder.string(), made.error()));
  // Plain mkdir makes the last level because it fails with EEXIST on an existing entry, so a
  // checkpoint folder is never reused. Only the session folder above it may already be there.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno == EEXIST) return fail(fmt::format("checkpoint {} already exists", id));
    return fail(fmt::format("cannot create checkpoint dir {}: {}", folder.string(), last_os_error()));
  }

  CheckpointManifest manifest;
  // The loop index ties a blob to its path: "2.bin" holds the bytes of files[2]. Restoring relies
  // on this, so blobs and manifest entries must keep the same order.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto written = write_file_atomic(folder / checkpoint_blob_name(i), files[i].bytes, {.mode = 0600}); !written) {
      (void)snapshot::remove_tree(folder);
      return fail(fmt::format("cannot store checkpoint file {}: {}", i, written.error()));
    }
    manifest.files.push_back(std::move(files[i].path_as_passed));
    files[i].bytes = std::string();
  }
  // This is a fresh clock reading, so created_at can differ from the time written in the id.
  manifest.created_at = format_created_at(static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms())));
  // The manifest goes last, so a run cut short while writing blobs leaves a folder that listing
  // skips as unreadable.
  if (auto written = write_file_atomic(folder / "manifest.json", dump_json_pretty(to_json(manifest)), {.mode = 0600});
      !written) {
    (void)snapshot::remove_tree(folder);
    return fail(fmt::format("cannot store checkpoint manifest: {}", written.error()));
  }

  // The new checkpoint is complete by now, so a pruning failure is only logged and the id is still
  // returned.
  if (auto pruned = prune_checkpoints(session_dir); !pruned)
    logger()->warn("checkpoint pruning failed for session {}: {}", session_id, pruned.error());
  return id;
}

// Applies the count limit first, then the byte limit to what is left, removing from the oldest end
// both times. The first error stops it, and folders already removed stay removed.
Status prune_checkpoints(const fs::path& session_dir) {
  auto ids = TRY(list_checkpoint_ids(session_dir));
  // Index of the oldest folder still kept. With 52 ids and a limit of 50, ids[0] and ids[1] are
  // removed and this ends at 2.
  std::size_t oldest = 0;
  while (ids.size() - oldest > kCheckpointsKept) TRY_STATUS(snapshot::remove_tree(session_dir / ids[oldest++]));

  std::uint64_t total = 0;
  for (std::size_t i = oldest; i < ids.size(); ++i)
    total = snapshot::saturating_add(total, TRY(checkpoint_folder_bytes(session_dir / ids[i])));
  // The newest checkpoint always stays, however large it is.
  while (total > kCheckpointBytesKept && ids.size() - oldest >= 2) {
    // Three checkpoints of 10 MiB total 30 MiB, above the 25 MiB limit, so the oldest goes and 20
    // MiB remain. A single 40 MiB checkpoint stays, because the loop needs at least two.
    const fs::path folder = session_dir / ids[oldest++];
    // Measured before the removal, while the folder can still be read.
    const std::uint64_t size = TRY(checkpoint_folder_bytes(folder));
    TRY_STATUS(snapshot::remove_tree(folder));
    // Stops at 0 because an unsigned subtraction would wrap to a huge total and delete further
    // checkpoints.
    total = total > size ? total - size : 0;
  }
  return ok();
}

Result<std::string> take_checkpoint(CheckpointState& state, workspace::WorkspaceRegistry& registry,
                                    const fs::path& root, std::string_view session_id,
                                    const std::vector<std::string>& paths) {
  std::lock_guard lock(state.operation_mutex);
  // Issued under the operation lock, which keeps the order operation_mutex, then id_mutex. A
  // snapshot that fails afterwards still uses up its id.
  const std::string id = next_checkpoint_id(state);
  return snapshot_checkpoint_files(root, session_id, paths, registry, id);
}

Result<std::vector<CheckpointSummary>> list_checkpoints(CheckpointState& state, const fs::path& root,
                                                        std::string_view session_id) {
  std::lock_guard lock(state.operation_mutex);
  TRY_STATUS(sessions::validate_session_id(session_id));
  const fs::path session_dir = root / std::string(session_id);
  // A session without a folder has no checkpoints yet, which is an empty list and not an error.
  if (!snapshot::entry_exists(session_dir)) return std::vector<CheckpointSummary>{};
  const auto ids = TRY(list_checkpoint_ids(session_dir));

  std::vector<CheckpointSummary> out;
  for (const auto& id : ids) {
    auto manifest = read_checkpoint_manifest(session_dir / id);
    // One damaged checkpoint is logged and left out, so the others can still be listed.
    if (!manifest) {
      logger()->warn("skipping unreadable checkpoint {}: {}", id, manifest.error());
      continue;
    }
    auto bytes = checkpoint_folder_bytes(session_dir / id);
    // The size covers the manifest as well as the blobs. If it cannot be measured, the checkpoint
    // is still listed, with 0 bytes.
    out.push_back({id, manifest->created_at, manifest->files.size(), bytes.value_or(0)});
  }
  // The ids came in ascending order, so reversing puts the newest first.
  std::reverse(out.begin(), out.end());
  return out;
}

// Only adds the lock; restore_checkpoint_files validates both ids itself.
Result<std::uint64_t> restore_checkpoint(CheckpointState& state, workspace::WorkspaceRegistry& registry,
                                         const fs::path& root, std::string_view session_id, std::string_view id) {
  std::lock_guard lock(state.operation_mutex);
  return restore_checkpoint_files(root, session_id, id, registry);
}

Status delete_checkpoint(CheckpointState& state, const fs::path& root, std::string_view session_id,
                         std::string_view id) {
  std::lock_guard lock(state.operation_mutex);
  // Both ids must pass before the paths are joined, because the result is handed to a recursive
  // removal.
  TRY_STATUS(sessions::validate_session_id(session_id));
  TRY_STATUS(validate_checkpoint_id(id));
  const fs::path session_dir = root / std::string(session_id);
  const fs::path folder = session_dir / std::string(id);
  if (!snapshot::entry_exists(folder)) return fail(fmt::format("checkpoint {} not found", id));
  // The rmdir that follows removes the session folder only if this was its last entry. It fails on
  // a folder that is not empty, which is expected, so its result is ignored.
  TRY_STATUS(snapshot::remove_tree(folder));
  ::rmdir(session_dir.c_str());
  return ok();
}

}  // namespace torvanel::checkpoint
