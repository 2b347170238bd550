// The subagent registry's operations: slots, spawning, inboxes, messages and interrupts.
#include "modules/harness/subagents/subagent_registry.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::harness {

// ---- slots ----------------------------------------------------------------------------------

SubagentSlot& SubagentSlot::operator=(SubagentSlot&& other) noexcept {
  // Without this check a self-move would release the slot and end up with an empty one.
  if (this != &other) {
    // The slot held so far is given back first; simply overwriting it would leave `active` one too
    // high.
    release();
    // The move leaves `other` without a registry, so its own release does nothing and the slot is
    // counted once.
    registry_ = std::move(other.registry_);
  }
  return *this;
}

// A null `registry_` marks an empty slot, which makes a second release harmless. The mutex is
// taken here.
void SubagentSlot::release() {
  if (!registry_) return;
  {
    // The lock ends with this block, before the reset below: that may drop the last reference to
    // the registry, and the mutex must not be destroyed while it is held.
    std::lock_guard lock(registry_->mutex);
    if (registry_->active > 0) --registry_->active;
  }
  registry_.reset();
}

// Check and increment happen under one lock, so two callers cannot both take the last slot: with a
// limit of 4 and 3 active, the first gets the slot and the second is refused with "4/4".
Result<SubagentSlot> acquire_subagent_slot(const std::shared_ptr<SubagentRegistry>& registry) {
  std::lock_guard lock(registry->mutex);
  if (registry->active >= registry->limit)
    return fail(fmt::format(
        "SUBAGENT_CAPACITY_EXCEEDED: {}/{} subagents currently active; wait or send_message to existing agents",
        registry->active, registry->limit));
  ++registry->active;
  return SubagentSlot(registry);
}

void release_subagent_slot(SubagentSlot& slot) { slot.release(); }

// ---- spawning -------------------------------------------------------------------------------

namespace {

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A requested name is taken as asked or refused, while a name derived from the role is adjusted
// until it fits. `siblings` must stay current until the name is registered, so spawn_subagent
// holds the lock across both.
Result<std::string> choose_name(const std::optional<std::string>& requested, std::string_view role,
                                const std::vector<std::string>& siblings) {
  const std::string_view trimmed = requested ? trim_whitespace(*requested) : std::string_view{};
  if (!trimmed.empty()) {
    std::string name = normalize_agent_name(trimmed);
    // Only letter case and surrounding whitespace may differ from what was asked; if normalizing
    // changed anything else, the request fails instead of the child silently getting another name.
    if (name.empty() || name != ascii_lower(trimmed))
      return fail(fmt::format("INVALID_AGENT_NAME: '{}' must match ^[a-z0-9][a-z0-9_-]*$ (max {} chars)", trimmed,
                              kAgentNameMax));
    if (is_reserved_agent_name(name)) return fail(fmt::format("RESERVED_AGENT_NAME: '{}' is reserved", name));
    if (holds(siblings, name)) return fail(fmt::format("DUPLICATE_AGENT_NAME: sibling '{}' already exists", name));
    return name;
  }
  std::string base = normalize_agent_name(role);
  if (base.empty() || is_reserved_agent_name(base)) base = "worker";
  if (!holds(siblings, base)) return base;
  // Numbering starts at 2 because the bare name counts as the first: with "worker" and "worker-2"
  // taken, the result is "worker-3".
  for (int n = 2; n <= 999; ++n) {
    const std::string suffix = fmt::format("-{}", n);
    // The base is shortened, not the suffix, so the result stays within kAgentNameMax and the
    // number survives. The shortened name is checked against the siblings again.
    std::string candidate = base.substr(0, kAgentNameMax - suffix.size()) + suffix;
    if (!holds(siblings, candidate)) return candidate;
  }
  return fail(std::string("DUPLICATE_AGENT_NAME: exhausted sibling name slots"));
}

}  // namespace

// Carries over only identity and place in the tree; the running flag, inbox and signals stay as a
// new entry has them.
AgentEntry agent_entry_for(const ChildSessionRecord& record) {
  AgentEntry entry;
  entry.session_id = record.id;
  entry.root_session_id = record.root_session_id;
  entry.parent_session_id = record.parent_session_id;
  entry.ancestors = record.ancestors;
  entry.path = record.path;
  return entry;
}

// Registers and stores the child but starts nothing: the record is returned Idle. One lock spans
// name choice, insertion and saving, so concurrent spawns under one parent cannot pick the same
// name.
Result<ChildSessionRecord> spawn_subagent(SubagentRegistry& registry, const SpawnRequest& request) {
  // A depth equal to the maximum is allowed: with max_depth 2, depth 2 passes and 3 is refused.
  if (request.child_depth > request.max_depth)
    return fail(
        fmt::format("SUBAGENT_MAX_DEPTH: child depth {} exceeds max_depth {}", request.child_depth, request.max_depth));
  std::lock_guard lock(registry.mutex);
  ensure_child_record_loaded(registry, request.parent_session_id);
  const std::string name =
      TRY(choose_name(request.requested_name, request.role, sibling_agent_names(registry, request.parent_session_id)));

  ChildSessionRecord record;
  // The root's own label stays out of paths: "a" spawned by the root has path "a", and its child
  // "b" has "a/b".
  const bool under_root = request.parent_session_id == request.root_session_id || request.parent_path.empty() ||
                          request.parent_path == "root";
  record.path = under_root ? name : request.parent_path + "/" + name;
  record.id = make_prefixed_id("sub");
  record.subagent_id = record.id;
  const std::string now = format_iso_millis(epoch_millis_now());
  // The direct parent comes last: a parent P with ancestors [R] gives its child [R, P].
  // handle_interrupt_agent decides by this list who may stop the child.
  record.ancestors = request.parent_ancestors;
  record.ancestors.push_back(request.parent_session_id);
  record.parent_session_id = request.parent_session_id;
  record.root_session_id = request.root_session_id;
  record.depth = request.child_depth;
  record.name = name;
  record.mode = request.mode;
  record.role = request.role;
  record.objective = request.objective;
  record.status = ChildSessionStatus::Idle;
  record.history = child_history_from_chat(request.history);
  record.created_at = now;
  record.updated_at = now;
  record.model_id = request.model_id;
  record.persona = request.persona;

  // The save below is given only the registry and the parent id, so the child has to be in the
  // registry before it.
  registry.agents.insert_or_assign(record.id, agent_entry_for(record));
  registry.children.insert_or_assign(record.id, record);
  registry.parents[request.parent_session_id].push_back(record.id);
  if (auto saved = persist_child_records(registry, request.parent_session_id); !saved) {
    // Not kept: a child nobody can find again after a restart is not started.
    registry.agents.erase(record.id);
    // Together with the erasures around it this undoes all three insertions, so the name is free
    // for another attempt.
    registry.children.erase(record.id);
    std::erase(registry.parents[request.parent_session_id], record.id);
    return fail(std::move(saved).error());
  }
  return record;
}

void set_child_lane_label(SubagentRegistry& registry, std::string_view child_id, std::string label) {
  std::lock_guard lock(registry.mutex);
  ChildSessionRecord* record = find_child_record(registry, child_id);
  // An unknown child is ignored, and an unchanged label causes neither a new timestamp nor a save.
  if (!record || record->model_id == label) return;
  record->model_id = std::move(label);
  record->updated_at = format_iso_millis(epoch_millis_now());
  const std::string parent = record->parent_session_id;
  persist_child_records_or_warn(registry, parent);
}

// ---- inboxes --------------------------------------------------------------------------------

void queue_inbox_message(SubagentRegistry& registry, std::string_view target_session_id, InboxMessage message) {
  // Takes no lock itself: the caller holds the registry mutex, as handle_send_message does.
  auto it = registry.agents.find(target_session_id);
  if (it == registry.agents.end()) {
    AgentEntry entry;
    // Building the entry from the record keeps its ancestors, which an interrupt reads from the
    // entry first.
    if (const auto* record = find_child_record(registry, target_session_id)) {
      entry = agent_entry_for(*record);
    } else {
      // An id without a record is not an error: it gets an entry as a root of its own, with no
      // ancestors.
      entry.session_id = std::string(target_session_id);
      entry.root_session_id = entry.session_id;
      entry.path = "root";
    }
    // Not running, cancel lowered: nothing runs for it yet, and a run that starts for it later
    // must not begin cancelled.
    it = registry.agents.emplace(std::string(target_session_id), std::move(entry)).first;
  }
  AgentEntry& entry = it->second;
  entry.inbox.push_back(std::move(message));
  // Counts messages queued, not those waiting: after two messages, a drain and a third, it is 3
  // while the inbox holds one. Draining never lowers it, so each message gives the signal a new
  // value until the counter stops at its maximum instead of wrapping to 0.
  if (entry.inbox_counter < std::numeric_limits<std::uint64_t>::max()) ++entry.inbox_counter;
  entry.inbox_signal->set(entry.inbox_counter);
}

Result<SentMessage> handle_send_message(SubagentRegistry& registry, std::string_view sender_session_id,
                                        std::string_view target_session_id, std::string text) {
  if (sender_session_id == target_session_id)
    return fail(std::string("INVALID_TARGET: an agent cannot send_message to itself"));
  std::lock_guard lock(registry.mutex);
  auto sender = registry.agents.find(sender_session_id);
  std::string label = "root";
  if (sender != registry.agents.end()) label = sender->second.path;
  else if (const auto* record = find_child_record(registry, sender_session_id)) label = record->path;

  SentMessage sent{.message_id = make_prefixed_id("msg")};
  // Only a message to the direct parent counts as a report; one to a sibling or a more distant
  // ancestor does not.
  if (sender != registry.agents.end() && sender->second.parent_session_id == target_session_id)
    sender->second.reported_to_parent = true;
  // Read under the same lock that queues the message, so it tells the target's state at the moment
  // of delivery.
  if (auto target = registry.agents.find(target_session_id); target != registry.agents.end())
    sent.target_running = target->second.running;
  queue_inbox_message(registry, target_session_id,
                      {.id = sent.message_id,
                       .from_session_id = std::string(sender_session_id),
                       .from_label = std::move(label),
                       .text = std::move(text),
                       .created_at_ms = epoch_millis_now(),
                       .kind = InboxMessageKind::AgentMessage});
  return sent;
}

// Empties the inbox in one locked step, oldest message first, so no message is handed out twice.
std::vector<InboxMessage> drain_agent_inbox(SubagentRegistry& registry, std::string_view session_id) {
  std::lock_guard lock(registry.mutex);
  std::vector<InboxMessage> out;
  auto it = registry.agents.find(session_id);
  if (it == registry.agents.end()) return out;
  auto& inbox = it->second.inbox;
  out.assign(std::make_move_iterator(inbox.begin()), std::make_move_iterator(inbox.end()));
  inbox.clear();
  // Ids are noted only for a session that already has a `delivered` set; draining does not create
  // one.
  if (auto delivered = registry.delivered.find(session_id); delivered != registry.delivered.end())
    for (const auto& message : out) delivered->second.insert(message.id);
  return out;
}

// ---- root agents ----------------------------------------------------------------------------

std::shared_ptr<WatchValue<bool>> enter_root_agent(SubagentRegistry& registry, std::string_view session_id) {
  // An existing entry is reused, so messages queued before this turn are still in its inbox.
  std::lock_guard lock(registry.mutex);
  auto it = registry.agents.find(session_id);
  if (it == registry.agents.end()) {
    AgentEntry entry;
    entry.session_id = std::string(session_id);
    entry.root_session_id = entry.session_id;
    entry.path = "root";
    it = registry.agents.emplace(std::string(session_id), std::move(entry)).first;
  }
  it->second.running = true;
  // An earlier interrupt leaves this signal raised and the token cancelled; without resetting
  // both, the new turn would begin cancelled.
  it->second.cancel_signal->set(false);
  it->second.run_cancel = CancelToken{};
  return it->second.cancel_signal;
}

// Only the running flag changes: the entry and its inbox stay for the next turn, and an unknown id
// is ignored.
void leave_root_agent(SubagentRegistry& registry, std::string_view session_id) {
  std::lock_guard lock(registry.mutex);
  if (auto it = registry.agents.find(session_id); it != registry.agents.end()) it->second.running = false;
}

// ---- interrupts -----------------------------------------------------------------------------

Result<bool> handle_interrupt_agent(SubagentRegistry& registry, const std::optional<std::string>& caller_session_id,
                                    std::string_view target_session_id) {
  std::lock_guard lock(registry.mutex);
  auto entry = registry.agents.find(target_session_id);
  ChildSessionRecord* record = find_child_record(registry, target_session_id);
  // Points into the registry, so it is valid only under the lock. The live entry is preferred over
  // the stored record.
  const std::vector<std::string>* ancestors = nullptr;
  if (entry != registry.agents.end()) ancestors = &entry->second.ancestors;
  else if (record) ancestors = &record->ancestors;
  else return fail(fmt::format("AGENT_NOT_FOUND: unknown agent '{}'", target_session_id));
  // An agent is not its own ancestor: interrupting oneself is refused here too.
  if (caller_session_id && !holds(*ancestors, *caller_session_id))
    return fail(fmt::format("UNAUTHORIZED: '{}' is not an ancestor of '{}'", *caller_session_id, target_session_id));

  // An idle target is not an error: the call then succeeds with false.
  bool was_running = false;
  if (entry != registry.agents.end()) {
    was_running = entry->second.running;
    entry->second.running = false;
    entry->second.cancel_signal->set(true);
    entry->second.run_cancel.cancel();
  }
  // Tested on the record itself, so a record marked Running is closed even without a live entry,
  // while one that has already ended keeps its status and completion time.
  if (record && record->status == ChildSessionStatus::Running) {
    const std::string now = format_iso_millis(epoch_millis_now());
    record->status = ChildSessionStatus::Cancelled;
    record->updated_at = now;
    record->completed_at = now;
    const std::string parent = record->parent_session_id;
    persist_child_records_or_warn(registry, parent);
  }
  return was_running;
}

}  // namespace torvanel::harness
