#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "modules/checkpoint/checkpoint_folders.hpp"
#include "modules/checkpoint/checkpoint_ids.hpp"
#include "modules/checkpoint/checkpoint_store.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/sessions/ids.hpp"
#include "modules/snapshot/file_tree.hpp"

namespace torvanel::checkpoint {

namespace fs = std::filesystem;

namespace {

// The place a listed path is written to: the nearest ancestor that exists, canonical, with
// the missing components appended again; it must lie inside an authorised root.
Result<fs::path> resolve_restore_target(const std::string& listed, workspace::WorkspaceRegistry& registry) {
  fs::path current(listed);
  std::vector<fs::path> missing;  // the last component first
  for (;;) {
    if (auto canonical = workspace::canonicalize_cached(registry, current)) {
      fs::path target = *canonical;
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) target /= *it;
      if (!workspace::registry_contains_path(registry, target))
        return fail(fmt::format("outside the authorized workspace: {}", target.string()));
      return target;
    }
    const fs::path name = current.filename();
    if (name.empty()) return fail(fmt::format("cannot resolve {}: path has no file name", listed));
    if (name == "." || name == "..")
      return fail(fmt::format("cannot resolve {}: path contains dot components", listed));
    const fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return fail(fmt::format("cannot resolve {}: path has no parent", listed));
    missing.push_back(name);
    current = parent;
  }
}

// Writes the blob through a temporary file renamed over the target. A link left at the
// target (it could not be resolved, so it dangles) is replaced, never written through.
Status write_back(const fs::path& target, const std::string& bytes) {
  if (auto st = snapshot::lstat_entry(target); st && S_ISLNK(st->st_mode) && ::unlink(target.c_str()) != 0)
    return fail(call_error("unlink", target.native()));
  return write_file_atomic(target, bytes);
}

}  // namespace

Result<std::uint64_t> restore_checkpoint_files(const fs::path& root, std::string_view session_id, std::string_view id,
                                               workspace::WorkspaceRegistry& registry) {
  TRY_STATUS(sessions::validate_session_id(session_id));
  TRY_STATUS(validate_checkpoint_id(id));
  const fs::path folder = root / std::string(session_id) / std::string(id);
  auto manifest = read_checkpoint_manifest(folder);
  if (!manifest) return fail(fmt::format("checkpoint {} not found or unreadable: {}", id, manifest.error()));

  auto log = log::get(kCheckpointLogTarget);
  const auto skip = [&](const std::string& what, const std::string& why) {
    log->warn("skipping restore of {}: {}", what, why);
  };
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < manifest->files.size(); ++i) {
    const std::string& listed = manifest->files[i];
    if (auto refused = harness::check_path_writable(listed)) {
      skip(listed, *refused);
      continue;
    }
    auto target = resolve_restore_target(listed, registry);
    if (!target) {
      skip(listed, target.error());
      continue;
    }
    const std::string resolved = target->string();
    if (auto refused = harness::check_path_writable(resolved)) {
      skip(resolved, *refused);
      continue;
    }
    auto blob = read_file_limited(folder / checkpoint_blob_name(i), kWholeFile);
    if (!blob) {
      skip(listed, fmt::format("missing blob {}.bin: {}", i, blob.error()));
      continue;
    }
    if (auto made = create_folders(target->parent_path(), 0777); !made) {
      skip(resolved, "cannot create parent: " + made.error());
      continue;
    }
    // An existing file keeps its permission bits: the write replaces content only.
    if (auto written = write_back(*target, *blob); !written) {
      skip(resolved, "write failed: " + written.error());
      continue;
    }
    ++count;
  }
  return count;
}

}  // namespace torvanel::checkpoint
