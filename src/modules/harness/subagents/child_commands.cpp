/*
 * Answers requests to list, load and cancel child sessions, and to cancel a session with
 * everything below it. The records live in the SubagentRegistry and are read under its mutex; what
 * leaves the lock is a copy or a list of ids. Interrupts are issued after the lock is released.
 * The three child commands go through child_state, which sets the registry's data folder before
 * records are looked up.
 */
#include "modules/harness/subagents/child_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/loop_driver/running_turns.hpp"
#include "modules/harness/permissions/session_permissions.hpp"

namespace torvanel::harness {

namespace {

// Both the direct parent and the root session of the tree count as owners; sessions in between do
// not.
bool owns(const ChildSessionRecord& record, std::string_view session_id) {
  return record.parent_session_id == session_id || record.root_session_id == session_id;
}

// The harness state with the registry's data folder recorded.
Result<std::shared_ptr<HarnessState>> child_state(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  init_harness_dir(*state->subagents);
  return state;
}

}  // namespace

std::optional<ChildSessionRecord> find_child_record_for_session(SubagentRegistry& registry,
                                                                std::string_view parent_session_id,
                                                                std::string_view child_id) {
  std::lock_guard lock(registry.mutex);
  // The load comes before the lookup, as find_child_record returns a pointer into what the
  // registry holds.
  ensure_child_record_loaded(registry, parent_session_id);
  const ChildSessionRecord* record = find_child_record(registry, child_id);
  if (!record || !owns(*record, parent_session_id)) return std::nullopt;
  // Returned as a copy, because the pointer is only protected while the lock is held.
  return *record;
}

// Reaches descendants at any depth through `ancestors`. The ids are gathered first so that the
// walk over `children` is finished, and the mutex free, before the first interrupt.
void cancel_child_agents(SubagentRegistry& registry, std::string_view session_id) {
  std::vector<std::string> below;
  {
    std::lock_guard lock(registry.mutex);
    for (const auto& [id, record] : registry.children)
      if (owns(record, session_id) ||
          std::find(record.ancestors.begin(), record.ancestors.end(), session_id) != record.ancestors.end())
        below.push_back(id);
  }
  // Passes no requesting session, unlike harness_cancel_child_session. Results are dropped so that
  // one failed interrupt does not keep the others from being tried.
  for (const auto& id : below) (void)handle_interrupt_agent(registry, std::nullopt, id);
}

// A name identifies an agent only within one root session; the same name under another root is a
// different agent.
bool same_agent_key(const ChildSessionRecord& record, std::string_view root_session_id, std::string_view name) {
  return record.root_session_id == root_session_id && record.name == name;
}

host::Answer harness_list_child_sessions(const host::Invocation& inv) {
  auto parent = TRY(inv.arg<std::string>("parentSessionId"));
  auto state = TRY(child_state(inv));
  SubagentRegistry& registry = *state->subagents;
  std::vector<ChildSessionRecord> records;
  {
    std::lock_guard lock(registry.mutex);
    ensure_child_record_loaded(registry, parent);
    if (auto ids = registry.parents.find(parent); ids != registry.parents.end()) {
      // Read backwards so that later registrations come first; the stable sort below keeps that
      // order for equal times. Children a, b, c created at 5, 9, 9 come out as c, b, a. Ids
      // without a record are skipped.
      for (auto id = ids->second.rbegin(); id != ids->second.rend(); ++id)
        if (const auto* record = find_child_record(registry, *id)) {
          records.push_back(*record);
          // Clears the history of the copy only; the registry's record keeps its own.
          records.back().history.reset();
        }
    }
  }
  // Newest first; equal times keep the later-registered child first.
  std::stable_sort(records.begin(), records.end(), [](const ChildSessionRecord& a, const ChildSessionRecord& b) {
    return a.created_at > b.created_at;
  });
  ordered_json out = ordered_json::array();
  for (const auto& record : records) out.push_back(child_session_record_value(record, false));
  return out;
}

host::Answer harness_load_child_session(const host::Invocation& inv) {
  auto parent = TRY(inv.arg<std::string>("parentSessionId"));
  auto child = TRY(inv.arg<std::string>("childId"));
  auto state = TRY(child_state(inv));
  auto record = find_child_record_for_session(*state->subagents, parent, child);
  // An unknown child and one owned by another session give the same message, since the lookup
  // returns none for both.
  if (!record) return fail(fmt::format("Child session '{}' not found", child));
  return child_session_record_value(*record);
}

host::Answer harness_cancel_child_session(const host::Invocation& inv) {
  auto parent = TRY(inv.arg<std::string>("parentSessionId"));
  auto child = TRY(inv.arg<std::string>("childId"));
  auto state = TRY(child_state(inv));
  SubagentRegistry& registry = *state->subagents;
  {
    // This block only checks, and its scope ends the lock before handle_interrupt_agent is called.
    // Here the two failures are told apart by their prefixes.
    std::lock_guard lock(registry.mutex);
    const ChildSessionRecord* record = find_child_record(registry, child);
    if (!record) return fail(fmt::format("CHILD_NOT_FOUND: '{}'", child));
    if (!owns(*record, parent)) return fail(fmt::format("UNAUTHORIZED: '{}' does not own '{}'", parent, child));
  }
  const bool was_running = TRY(handle_interrupt_agent(registry, parent, child));
  ordered_json out = {
      {"status", "cancelled"}, {"sessionId", parent}, {"childSessionId", child}, {"wasRunning", was_running}};
  // Fetched again after the interrupt, so the answer carries the record as it stands now; when
  // there is none, "child" is left out.
  if (auto record = get_child_record(registry, child)) out["child"] = child_session_record_value(*record);
  return out;
}

host::Answer harness_cancel_session(const host::Invocation& inv) {
  auto session = TRY(inv.arg<std::string>("sessionId"));
  auto state = TRY(inv.state<HarnessState>());
  // Done before the marker path is asked for, which is derived from the journal.
  init_journal_dir(*state->journal);
  // Left in place for the session's turn runner to find; a failed write is dropped.
  if (auto marker = session_stop_marker_path(*state->journal, session))
    (void)write_file_atomic(*marker, std::to_string(now_unix_ms()));
  // Children are interrupted before the session's own turn is cancelled; the answer reports only
  // the result of the latter.
  cancel_child_agents(*state->subagents, session);
  return ordered_json(cancel_session_turn(*state->running_turns, session));
}

}  // namespace torvanel::harness
