#include "modules/snapshot/commands.hpp"

#include "core/atomic_file.hpp"
#include "core/path_text.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/pending_review.hpp"
#include "modules/snapshot/restore.hpp"
#include "modules/snapshot/review.hpp"
#include "modules/snapshot/track.hpp"
#include "modules/snapshot/upkeep.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::snapshot {

namespace {

// The `workspace` argument, once it is known to lie inside an authorised root: the store
// migrates, reads, writes and deletes under it, so no caller may name an arbitrary folder.
Result<std::string> authorized_workspace(const host::Invocation& inv) {
  auto workspace = TRY(inv.arg<std::string>("workspace"));
  auto registry = TRY(inv.state<workspace::WorkspaceRegistry>());
  auto canonical = workspace::canonicalize_cached(*registry, std::filesystem::path(workspace));
  if (!canonical || !workspace::registry_contains_path(*registry, *canonical))
    return fail("path is outside the authorized workspace: " + workspace);
  return workspace;
}

Result<ordered_json> null_answer(Status status) {
  if (!status) return fail(std::move(status).error());
  return ordered_json(nullptr);
}

Result<ordered_json> path_answer(const std::filesystem::path& folder) {
  TRY_STATUS(create_folders(folder, 0700));
  return ordered_json(path_to_slash_string(folder));
}

}  // namespace

Result<ordered_json> git_snapshot_track(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  return ordered_json(TRY(track_snapshot(workspace)));
}

Result<ordered_json> git_snapshot_diff(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  const auto hash = TRY(inv.arg<std::string>("hash"));
  ordered_json out = ordered_json::array();
  for (const auto& entry : TRY(snapshot_diff(workspace, hash))) out.push_back(to_json(entry));
  return out;
}

Result<ordered_json> git_snapshot_diff_file(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  const auto hash = TRY(inv.arg<std::string>("hash"));
  const auto file = TRY(inv.arg<std::string>("file"));
  return to_json(TRY(snapshot_diff_file(workspace, hash, file)));
}

Result<ordered_json> git_snapshot_restore(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  const auto hash = TRY(inv.arg<std::string>("hash"));
  return null_answer(restore_snapshot(workspace, hash));
}

Result<ordered_json> git_snapshot_restore_file(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  const auto hash = TRY(inv.arg<std::string>("hash"));
  const auto file = TRY(inv.arg<std::string>("file"));
  return null_answer(restore_snapshot_file(workspace, hash, file));
}

Result<ordered_json> git_snapshot_cleanup(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  cleanup_snapshot_workspace(workspace);
  return ordered_json(nullptr);
}

Result<ordered_json> git_snapshot_cache_stats(const host::Invocation&) { return to_json(TRY(snapshot_cache_stats())); }

Result<ordered_json> git_snapshot_clear_cache(const host::Invocation&) { return to_json(TRY(clear_snapshot_cache())); }

Result<ordered_json> git_snapshot_save_pending_review(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  auto hash = TRY(inv.arg<std::string>("hash"));
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  return null_answer(save_pending_review(workspace, std::move(hash), std::move(session_id)));
}

Result<ordered_json> git_snapshot_load_pending_review(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  auto review = TRY(load_pending_review(workspace));
  if (!review) return ordered_json(nullptr);
  return to_json(*review);
}

Result<ordered_json> git_snapshot_clear_pending_review(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  return null_answer(clear_pending_review(workspace));
}

Result<ordered_json> torvanel_workspace_cache_dir_cmd(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  return path_answer(workspace_cache_dir(workspace));
}

Result<ordered_json> torvanel_tool_output_dir_cmd(const host::Invocation& inv) {
  const auto workspace = TRY(authorized_workspace(inv));
  migrate_legacy_layout(workspace);
  return path_answer(workspace_cache_dir(workspace) / kToolOutputDir);
}

}  // namespace torvanel::snapshot
