/*
 * Exposes the checkpoint store as commands: each handler reads its arguments, fetches the shared
 * states it needs and calls one store entry point under checkpoints_root_dir(). The store
 * functions take the operation lock themselves, so a handler must not hold it; the mutex is not
 * recursive.
 */
#include "modules/checkpoint/commands.hpp"

#include "modules/checkpoint/checkpoint_state.hpp"
#include "modules/checkpoint/checkpoint_store.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::checkpoint {

// Answers with the new checkpoint's id, the value that restore and delete expect as "id".
Result<ordered_json> checkpoint_snapshot(const host::Invocation& inv) {
  const auto session_id = TRY(inv.arg<std::string>("sessionId"));
  const auto paths = TRY(inv.arg<std::vector<std::string>>("paths"));
  auto state = TRY(inv.state<CheckpointState>());
  auto registry = TRY(inv.state<workspace::WorkspaceRegistry>());
  return ordered_json(TRY(take_checkpoint(*state, *registry, checkpoints_root_dir(), session_id, paths)));
}

// Keeps the store's newest-first order and answers an empty array for a session with no
// checkpoints.
Result<ordered_json> checkpoint_list(const host::Invocation& inv) {
  const auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto state = TRY(inv.state<CheckpointState>());
  ordered_json out = ordered_json::array();
  for (const auto& summary : TRY(list_checkpoints(*state, checkpoints_root_dir(), session_id)))
    out.push_back(to_json(summary));
  return out;
}

// Answers with the number of files written back, which is lower than the manifest's count when
// some were skipped.
Result<ordered_json> checkpoint_restore(const host::Invocation& inv) {
  const auto session_id = TRY(inv.arg<std::string>("sessionId"));
  const auto id = TRY(inv.arg<std::string>("id"));
  auto state = TRY(inv.state<CheckpointState>());
  auto registry = TRY(inv.state<workspace::WorkspaceRegistry>());
  return ordered_json(TRY(restore_checkpoint(*state, *registry, checkpoints_root_dir(), session_id, id)));
}

// Needs no workspace registry, since it touches only the store's own folders.
Result<ordered_json> checkpoint_delete(const host::Invocation& inv) {
  const auto session_id = TRY(inv.arg<std::string>("sessionId"));
  const auto id = TRY(inv.arg<std::string>("id"));
  auto state = TRY(inv.state<CheckpointState>());
  TRY_STATUS(delete_checkpoint(*state, checkpoints_root_dir(), session_id, id));
  return ordered_json(nullptr);
}

}  // namespace torvanel::checkpoint
