/*
 * Connects the page's commands to the mutation history: each handler reads its arguments, fetches
 * the shared state and passes the work on. A missing argument or state ends the command before the
 * history or any file is touched. Both rollbacks finish through one helper, which also drops
 * cached views of the workspaces.
 */
#include "modules/harness/mutations/mutation_commands.hpp"

#include "modules/harness/context/instructions.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/mutations/mutation_history.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

namespace {

// Returns a shared pointer, so the history stays alive for as long as the handler uses it.
Result<std::shared_ptr<MutationHistory>> history_of(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  return state->mutation_history;
}

// A rollback may have changed any root's files: every cached view of a workspace goes.
host::Answer rollback_answer(const host::Invocation& inv, Result<RollbackResult> result) {
  // The rollback functions fail only when they find no turn, before any file changes, so the
  // caches may stay.
  if (!result) return fail(std::move(result).error());
  auto state = TRY(inv.state<HarnessState>());
  clear_context_caches(*state->context_cache);
  invalidate_repo_index_cache(*state->repo_index_cache, std::nullopt);
  return to_json(*result);
}

}  // namespace

Result<json> harness_begin_mutation_turn(const host::Invocation& inv) {
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto history = TRY(history_of(inv));
  return begin_mutation_turn(*history, session_id);
}

Result<json> harness_record_mutation(const host::Invocation& inv) {
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  // Without a turnId the file is recorded in the session's newest turn.
  auto turn_id = TRY(inv.arg<std::optional<std::string>>("turnId"));
  auto path = TRY(inv.arg<std::string>("path"));
  auto kind = TRY(inv.arg<MutationKind>("kind"));
  auto history = TRY(history_of(inv));
  record_file_mutation(*history, session_id, turn_id, path, kind);
  return nullptr;
}

host::Answer harness_rollback_last_turn(const host::Invocation& inv) {
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto history = TRY(history_of(inv));
  auto registry = TRY(inv.state<workspace::WorkspaceRegistry>());
  return rollback_answer(inv, rollback_last_mutation_turn(*history, session_id, *registry));
}

host::Answer harness_rollback_turn(const host::Invocation& inv) {
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto turn_id = TRY(inv.arg<std::string>("turnId"));
  auto history = TRY(history_of(inv));
  auto registry = TRY(inv.state<workspace::WorkspaceRegistry>());
  return rollback_answer(inv, rollback_mutation_turn(*history, session_id, turn_id, *registry));
}

host::Answer harness_list_mutation_turns(const host::Invocation& inv) {
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto history = TRY(history_of(inv));
  // Starts as an array so that a session without turns answers [] and not null.
  ordered_json out = ordered_json::array();
  for (const auto& turn : list_mutation_turns(*history, session_id)) out.push_back(to_json(turn));
  return out;
}

}  // namespace torvanel::harness
