/*
 * Runs the orchestration tools a model calls during a turn: starting child agents, messaging,
 * interrupting and awaiting them, and working on the team board. dispatch_orchestration_tool picks
 * a handler by name, and bad arguments come back as a failed outcome with a text the model can
 * read. Agent names are resolved within the caller's tree, and the board is keyed by that tree's
 * root session. The registry's maps are read under its mutex, which is not recursive: the tree
 * helpers expect it held and do not take it, so no function that locks it may be called meanwhile.
 */
#include "modules/harness/loop_driver/orchestration_tools.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/loop_driver/acp_lane.hpp"
#include "modules/harness/subagents/child_driver.hpp"
#include "modules/harness/team/team_tasks.hpp"
#include "modules/harness/tools/arguments.hpp"

namespace torvanel::harness {

namespace {

// Only listed to the model by list_subagent_models; start_subagent passes `role` on without
// consulting this table.
constexpr std::array<std::string_view, 6> kPersonas = {"explorer", "planner",  "executor",
                                                       "auditor",  "reviewer", "researcher"};
constexpr std::string_view kModelsNote =
    "Omit `model` to inherit the parent route. A lane naming a provider without a credential is reported unavailable "
    "rather than started, so pick one with `available: true`.";

// ---- arguments: a key counts only in an object and only with its own type ----

std::optional<std::vector<std::string>> list_arg(const json& args, std::string_view key) {
  // A missing key or a value that is no array gives no list, while an empty array gives an empty
  // one. Items that are not strings are dropped: ["a", 3, "b"] becomes "a", "b".
  const json* v = tool_arg(args, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json& item : *v)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_whitespace(text)); }

ToolOutcome failed(std::string error) { return ToolOutcome{false, nullptr, std::move(error), std::nullopt}; }
ToolOutcome succeeded(json output) { return ToolOutcome{true, std::move(output), std::nullopt, std::nullopt}; }

ChatMessage user_message(std::string content) {
  return ChatMessage{"user", std::move(content), std::nullopt, std::nullopt, std::nullopt, {}};
}

// A route that may use the private network counts as available without a key.
bool route_available(const ProviderRoute& route) { return route.api_key.has_value() || route.allow_private_network; }

// ---- the tree, with the registry lock held ----

struct CallerPlace {
  std::string root;
  // Empty for a root agent and for an id the registry does not know.
  std::optional<std::string> parent;
};

// The live entry is asked first, then the stored record. A caller found in neither is taken as the
// root of a tree of its own.
CallerPlace place_of(SubagentRegistry& registry, std::string_view caller) {
  if (auto it = registry.agents.find(caller); it != registry.agents.end())
    return {it->second.root_session_id, it->second.parent_session_id};
  if (const ChildSessionRecord* record = find_child_record(registry, caller))
    return {record->root_session_id, record->parent_session_id};
  return {std::string(caller), std::nullopt};
}

// Reads the children files of the whole tree below `root` into the registry.
void load_tree(SubagentRegistry& registry, const std::string& root) {
  // A worklist instead of recursion. `seen` makes each parent load once and ends the walk even if
  // the stored links form a loop. The children are looked up only after the load, which may have
  // just added them.
  std::vector<std::string> pending{root};
  std::set<std::string> seen;
  while (!pending.empty()) {
    std::string parent = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(parent).second) continue;
    ensure_child_record_loaded(registry, parent);
    if (auto it = registry.parents.find(parent); it != registry.parents.end())
      for (const std::string& child : it->second) pending.push_back(child);
  }
}

// The pointers lead into registry.children, so they are good only while the lock is held and the
// records stay in place.
std::vector<const ChildSessionRecord*> tree_records(const SubagentRegistry& registry, std::string_view root) {
  std::vector<const ChildSessionRecord*> out;
  for (const auto& [id, record] : registry.children)
    if (record.root_session_id == root) out.push_back(&record);
  return out;
}

// ---- subagent starts ----

enum class StartKind { Subagent, Fork, Delegate };

// A body supplied by the caller wins; an empty one falls back to the standard body for that kind
// of lane, so one kind can be replaced without the other.
ChildRunBody body_for(const ChildLane& lane, const ChildRunBodies& bodies) {
  if (lane.acp_agent_id) return bodies.acp_lane ? bodies.acp_lane : acp_lane_run_body();
  return bodies.route_lane ? bodies.route_lane : model_lane_run_body();
}

// The label is stored as the child's model id, and its "acp:" prefix is how stored_lane knows on
// resuming that the child belongs to an ACP agent.
ChildLane acp_lane(std::string agent_id) {
  ChildLane lane;
  lane.label = "acp:" + agent_id;
  lane.acp_agent_id = std::move(agent_id);
  return lane;
}

ChildLane route_lane(ProviderRoute route, std::string label) {
  ChildLane lane;
  lane.route = std::move(route);
  lane.label = std::move(label);
  return lane;
}

// The id the turn was asked to run on; the route's own model name stands in when there is none.
std::string own_model_id(const TurnLoopInput& in) { return in.model_id.value_or(in.route.model); }

// The shared path of three tools. Delegate reads `objective` and always waits for the run; the
// other two read `prompt` and wait only if `wait` is true. Fork puts the caller's completed
// messages before the task, while the other two start from the task alone.
ToolOutcome start_subagent(StartKind kind, const json& args, const TurnLoopInput& in,
                           std::span<const ChatMessage> completed, const ChildRunBodies& bodies) {
  const std::string role = string_arg(args, "role").value_or("executor");
  const std::string task = trimmed(string_arg(args, kind == StartKind::Delegate ? "objective" : "prompt").value_or(""));
  if (task.empty()) return failed("Subagent prompt/objective cannot be empty.");
  const std::string context = trimmed(string_arg(args, "context").value_or(""));
  const std::string task_text = context.empty() ? task : fmt::format("{}\n\nContext:\n{}", task, context);
  const bool wait = kind == StartKind::Delegate || bool_arg(args, "wait").value_or(false);
  const std::optional<std::string> name = string_arg(args, "name");

  // The lane is settled before a slot or a record is taken, so a bad `model` leaves nothing to
  // undo.
  auto lane = choose_child_lane(args, in, role);
  if (!lane) return failed(std::move(lane).error());

  SubagentRegistry& registry = *in.state.subagents;
  // Taken before the child is recorded, so that a refused slot leaves no child behind in the
  // registry.
  auto slot = acquire_subagent_slot(in.state.subagents);
  if (!slot) return failed(std::move(slot).error());

  std::vector<ChatMessage> history;
  if (kind == StartKind::Fork) history.assign(completed.begin(), completed.end());
  // The task comes last, after any forked history. The delivery paragraph is added for Subagent
  // and Fork even when the caller waits.
  history.push_back(user_message(
      kind == StartKind::Delegate ? task_text : fmt::format("{}\n\n{}", task_text, kSubagentDeliveryParagraph)));

  SpawnRequest spawn;
  spawn.parent_session_id = in.agent_id;
  spawn.root_session_id = resolve_root_session_id(registry, in.session_id);
  spawn.parent_path = in.agent_name;
  spawn.parent_ancestors = in.ancestors;
  spawn.child_depth = in.subagent_depth + 1;
  spawn.max_depth = in.max_subagent_depth;
  spawn.requested_name = name;
  spawn.role = role;
  spawn.objective = task;
  spawn.mode = kind == StartKind::Subagent ? ChildSessionMode::Continuable
               : kind == StartKind::Fork   ? ChildSessionMode::Fork
                                           : ChildSessionMode::OneShot;
  spawn.history = history;
  // The label, not the route, is what the record keeps; stored_lane finds the way back from it.
  spawn.model_id = lane->label;
  auto record = spawn_subagent(registry, spawn);
  if (!record) return failed(std::move(record).error());  // the slot goes with `slot`

  // Must be chosen before the request below moves the lane away. The history is likewise moved
  // only there, after spawn_subagent has used it.
  ChildRunBody body = body_for(*lane, bodies);
  // notify_parent is the opposite of `wait`: a waiting caller gets the result as the output of
  // this very call, so the run need not report it a second time.
  StartChildRunRequest start{
      .spec = {.child_id = record->id,
               .name = record->name,
               .path = record->path,
               .role = role,
               .objective = task,
               .lane = std::move(*lane),
               .notify_parent = !wait},
      .history = std::move(history),
      .slot = std::move(*slot),
      .body = std::move(body),
  };
  std::optional<ChildRunHandle> handle = start_child_run(in, std::move(start));
  if (!handle) return failed("Failed to start child execution");

  if (!wait)
    return succeeded(json{{"agent", record->path},
                          {"name", record->name},
                          {"childSessionId", record->id},
                          {"subagentId", record->id},
                          {"role", role},
                          {"status", "running"}});

  // A cancelled caller cancels the run it waits for. Only the child's own token is raised
  // here: cancel callbacks may run under the registry lock, so this one must not take it.
  std::optional<CancelToken> child_cancel;
  {
    // The token is copied out under the lock and used after it. If the child's entry is already
    // gone there is nothing to link, and the caller's cancel is not passed on.
    std::lock_guard lock(registry.mutex);
    if (auto it = registry.agents.find(record->id); it != registry.agents.end()) child_cancel = it->second.run_cancel;
  }
  // Without a child token the link is a mere 0, which is never handed to remove_callback.
  const std::uint64_t cancel_link = child_cancel ? in.cancel.on_cancel([token = *child_cancel] { token.cancel(); }) : 0;
  ChildRunResult result = fail(std::string());
  // A standard exception from the run becomes a failed outcome here, so that the cancel callback
  // below is still removed.
  try {
    result = handle->get();
  } catch (const std::exception& e) {
    result = fail(fmt::format("Subagent task panicked: {}", e.what()));
  }
  if (child_cancel) in.cancel.remove_callback(cancel_link);
  if (!result) return failed(result.error());
  json output{{"agent", record->path},
              {"subagentId", record->id},
              {"childSessionId", record->id},
              {"role", role},
              {"status", result->cancelled ? "cancelled" : "completed"},
              {"summary", result->text},
              {"result", result->text},
              {"iterations", result->iterations},
              {"totalToolCalls", result->tool_calls}};
  // A cancelled run counts as failed but still carries its output, so the caller sees the text and
  // the counts reached so far.
  if (result->cancelled) return ToolOutcome{false, std::move(output), std::string("Subagent cancelled"), std::nullopt};
  return succeeded(std::move(output));
}

// ---- messages, interrupts, waits ----

// The lane a stored record resumes on: its ACP agent, or the route of its stored model id,
// else the caller's route.
ChildLane stored_lane(const ChildSessionRecord& record, const TurnLoopInput& in) {
  if (record.model_id)
    if (auto agent = acp_agent_of_model(*record.model_id)) return acp_lane(std::move(*agent));
  // The label must be made before the route is moved, and it names what will really run: the
  // stored id if it resolved, otherwise the caller's model, whose route is then used as well.
  std::optional<ProviderRoute> route = resolve_child_lane_route(record.model_id, in);
  std::string label = route && record.model_id ? *record.model_id : own_model_id(in);
  return route_lane(child_route_or_parent_route(std::move(route), in), std::move(label));
}

// Hands the message over first and then, if the target is an idle child that may run again, starts
// it on its stored history. Failing to start it does not fail the call: the message was accepted,
// and `resumed` tells the difference.
ToolOutcome send_message(const json& args, const TurnLoopInput& in, const ChildRunBodies& bodies) {
  std::string message = trimmed(string_arg(args, "message").value_or(""));
  if (message.empty()) return failed("message cannot be empty");
  SubagentRegistry& registry = *in.state.subagents;
  auto target = resolve_agent_name(registry, in.agent_id, string_arg(args, "agent").value_or(""));
  if (!target) return failed(std::move(target).error());
  auto sent = handle_send_message(registry, in.agent_id, *target, std::move(message));
  if (!sent) return failed(std::move(sent).error());

  bool resumed = false;
  // The session of this turn is not started as a child, even when it is the target and looks idle.
  if (!sent->target_running && *target != in.session_id) {
    std::optional<ChildSessionRecord> record = get_child_record(registry, *target);
    // One-shot children are never resumed, and others only below their run limit: with max_runs 3,
    // a child that has run 3 times stays idle.
    if (record && record->mode != ChildSessionMode::OneShot && record->runs < record->max_runs) {
      // Without a free slot the child is simply not started, and the answer says `resumed` false.
      if (auto slot = acquire_subagent_slot(in.state.subagents)) {
        ChildLane lane = stored_lane(*record, in);
        ChildRunBody body = body_for(lane, bodies);
        StartChildRunRequest start{
            .spec = resumed_run_spec(*record, std::move(lane), true),
            .history = chat_messages_from_child_history(record->history.value_or(std::vector<ChildMessage>{})),
            .slot = std::move(*slot),
            .body = std::move(body),
        };
        resumed = start_child_run(in, std::move(start)).has_value();
      }
    }
  }
  return succeeded(json{{"messageId", sent->message_id}, {"targetId", *target}, {"resumed", resumed}});
}

ToolOutcome interrupt_agent(const json& args, const TurnLoopInput& in) {
  const std::string given = string_arg(args, "agent").value_or("");
  SubagentRegistry& registry = *in.state.subagents;
  auto target = resolve_agent_name(registry, in.agent_id, given);
  if (!target) return failed(std::move(target).error());
  auto was_running = handle_interrupt_agent(registry, in.agent_id, *target);
  if (!was_running) return failed(std::move(was_running).error());
  // `agent` repeats the name as the model wrote it, not the id it resolved to.
  return succeeded(json{{"accepted", true}, {"wasRunning", *was_running}, {"agent", given}});
}

// The unread items of the caller's inbox, claimed for this report; none when there are none.
std::size_t claim_unread(AgentEntry& entry) {
  // Needs the registry lock, since it reads and changes the entry. With inbox {a, b} and reported
  // {z, a}, b is the one fresh item: z is forgotten, the marks become {a, b} and the answer is 1.
  // A second call on the same inbox answers 0, so no item is reported twice.
  std::set<std::string> still_queued;
  std::size_t fresh = 0;
  for (const InboxMessage& item : entry.inbox) {
    still_queued.insert(item.id);
    if (!entry.reported_items.contains(item.id)) ++fresh;
  }
  // Items drained since the last report need no mark any more.
  std::erase_if(entry.reported_items, [&](const std::string& id) { return !still_queued.contains(id); });
  if (fresh > 0) entry.reported_items.insert(still_queued.begin(), still_queued.end());
  return fresh;
}

// Reports unread inbox items without removing them. Items already there are answered at once;
// otherwise the thread sleeps until the inbox changes, the turn or the agent is cancelled, or the
// time runs out.
ToolOutcome wait_agent(const json& args, const TurnLoopInput& in) {
  const std::chrono::milliseconds timeout = wait_agent_timeout(args);
  SubagentRegistry& registry = *in.state.subagents;
  std::shared_ptr<WatchValue<std::uint64_t>> inbox;
  std::shared_ptr<WatchValue<bool>> interrupt;
  // No value means the caller is not registered, which differs from 0 unread items. The signals
  // are copied out as shared pointers, so they outlive the entry while this thread sleeps without
  // the registry lock.
  auto check = [&]() -> std::optional<std::size_t> {
    std::lock_guard lock(registry.mutex);
    auto it = registry.agents.find(in.agent_id);
    if (it == registry.agents.end()) return std::nullopt;
    inbox = it->second.inbox_signal;
    interrupt = it->second.cancel_signal;
    return claim_unread(it->second);
  };
  std::optional<std::size_t> first = check();
  if (!first) return failed("WAIT_UNAVAILABLE: calling agent not registered");
  if (*first > 0) return succeeded(json{{"timedOut", false}, {"pendingCount", *first}});

  // One sleeper woken by any of the three signals: the time-out, an inbox change, a cancel.
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    // A counter rather than a flag: a poke that comes while the loop is busy still makes the next
    // wait return at once, because the number differs from the last one seen.
    std::uint64_t changes = 0;
  };
  // Shared with the callbacks, so one that is still running when this function returns has a live
  // object to lock.
  auto wake = std::make_shared<Wake>();
  auto poke = [wake] {
    {
      std::lock_guard lock(wake->mutex);
      ++wake->changes;
    }
    wake->cv.notify_all();
  };
  const std::uint64_t inbox_sub = inbox->subscribe([poke](const std::uint64_t&) { poke(); });
  const std::uint64_t interrupt_sub = interrupt->subscribe([poke](const bool&) { poke(); });
  const std::uint64_t cancel_sub = in.cancel.on_cancel(poke);
  // Removes the three callbacks on whichever return is taken. The lambda holds its own copies of
  // the signal pointers because check() reassigns the outer ones, and a subscription must be ended
  // on the object it was made on.
  struct Unsubscribe {
    std::function<void()> fn;
    ~Unsubscribe() { fn(); }
  } unsubscribe{[inbox, interrupt, cancel = in.cancel, inbox_sub, interrupt_sub, cancel_sub] {
    inbox->unsubscribe(inbox_sub);
    interrupt->unsubscribe(interrupt_sub);
    cancel.remove_callback(cancel_sub);
  }};

  // Fixed once, so wake-ups that bring nothing new do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint64_t seen_inbox = inbox->version();
  std::uint64_t seen_changes = 0;
  for (;;) {
    // Tested before each sleep and after the callbacks are in place, so a cancel raised before
    // they were registered is noticed too.
    if (in.cancel.is_cancelled() || interrupt->get()) return failed("ABORTED: wait_agent cancelled");
    {
      std::unique_lock lock(wake->mutex);
      // The condition is checked once more when the deadline passes, so a change arriving at the
      // last moment still counts as a wake-up and not as a time-out.
      const bool woke = wake->cv.wait_until(lock, deadline, [&] { return wake->changes != seen_changes; });
      // Catches up with the counter under the lock; several pokes during one sleep are thus
      // handled as a single wake-up.
      seen_changes = wake->changes;
      if (!woke) return succeeded(json{{"timedOut", true}, {"pendingCount", 0}});
    }
    if (inbox->closed()) return failed("WAIT_UNAVAILABLE: agent inbox closed");
    // An unchanged version means the wake-up came from elsewhere, and the loop returns to the
    // cancel test. A change without fresh items, such as a drained inbox, also just goes back to
    // sleep.
    if (const std::uint64_t now = inbox->version(); now != seen_inbox) {
      seen_inbox = now;
      std::optional<std::size_t> fresh = check();
      if (!fresh) return failed("WAIT_UNAVAILABLE: calling agent not registered");
      if (*fresh > 0) return succeeded(json{{"timedOut", false}, {"pendingCount", *fresh}});
    }
  }
}

// ---- the tree and the lanes ----

ToolOutcome list_agents(const TurnLoopInput& in) {
  AgentTree tree = list_agent_tree(*in.state.subagents, in.agent_id);
  return succeeded(
      json{{"running", tree.running}, {"limit", tree.limit}, {"agents", agent_entries_to_json(tree.entries)}});
}

// ---- the team board ----

std::string board_key(const TurnLoopInput& in) { return resolve_root_session_id(*in.state.subagents, in.session_id); }

// Every accepted change is announced on the turn's stream, never in the journal.
void announce_team(const TurnLoopInput& in, const std::string& key, const TeamView& view) {
  if (in.sink) in.sink.send(json{{"type", "team"}, {"sessionId", key}, {"teamState", team_state_to_json(view)}});
}

// Missing arguments are passed on as empty texts and lists, leaving it to the board to accept or
// refuse them.
ToolOutcome team_task_create(const json& args, const TurnLoopInput& in) {
  const std::string key = board_key(in);
  auto change = handle_team_task_create(*in.state.teams, key, string_arg(args, "subject").value_or(""),
                                        string_arg(args, "description").value_or(""),
                                        list_arg(args, "blocked_by").value_or(std::vector<std::string>{}),
                                        list_arg(args, "write_scopes").value_or(std::vector<std::string>{}));
  if (!change) return failed(std::move(change).error());
  announce_team(in, key, change->team);
  return succeeded(team_task_view_to_json(change->task));
}

ToolOutcome team_task_list(const json& args, const TurnLoopInput& in) {
  TeamListRequest request;
  if (auto status = string_arg(args, "status")) request.filter.status = parse_team_task_status(*status);
  const std::optional<bool> unowned = bool_arg(args, "unowned");
  // The owner's name is resolved before the conflict is looked at, so an unknown name is reported
  // first. Giving `unowned` at all conflicts with `owner`, even as false.
  if (auto owner = string_arg(args, "owner")) {
    auto id = resolve_agent_name(*in.state.subagents, in.agent_id, *owner);
    if (!id) return failed(std::move(id).error());
    if (unowned) return failed("owner and unowned filters cannot be combined");
    request.filter.owner_id = std::move(*id);
  }
  request.filter.unowned = unowned;
  request.filter.ready = bool_arg(args, "ready");
  request.cursor = uint_arg(args, "cursor").value_or(0);
  request.limit = uint_arg(args, "limit").value_or(50);
  TeamTaskPage page = handle_team_task_list(*in.state.teams, board_key(in), request);
  json tasks = json::array();
  for (const TeamTaskView& task : page.tasks) tasks.push_back(team_task_view_to_json(task));
  // A null nextCursor tells the model that this was the last page.
  return succeeded(json{{"tasks", std::move(tasks)}, {"nextCursor", page.has_more ? json(page.next_cursor) : json()}});
}

ToolOutcome team_task_get(const json& args, const TurnLoopInput& in) {
  auto view = handle_team_task_get(*in.state.teams, board_key(in), string_arg(args, "task_id").value_or(""));
  if (!view) return failed(std::move(view).error());
  return succeeded(team_task_view_to_json(*view));
}

ToolOutcome team_task_update(const json& args, const TurnLoopInput& in) {
  TeamTaskUpdate update;
  update.task_id = string_arg(args, "task_id").value_or("");
  // There is no default: the caller has to state the revision it bases the change on.
  auto revision = uint_arg(args, "expected_revision");
  if (!revision) return failed("expected_revision is required");
  update.expected_revision = *revision;
  const std::string action_text = string_arg(args, "action").value_or("");
  auto action = parse_team_task_action(action_text);
  if (!action) return failed(fmt::format("Unknown team_task_update action '{}'", action_text));
  update.action = *action;
  SubagentRegistry& registry = *in.state.subagents;
  if (auto owner = string_arg(args, "owner")) {
    auto id = resolve_agent_name(registry, in.agent_id, *owner);
    if (!id) return failed(std::move(id).error());
    // Looked up while `id` still holds its value; the next step moves it into the update.
    update.owner_name = agent_path_of_session(registry, *id);
    update.owner_id = std::move(*id);
  }
  // These four stay without a value when their key is missing, so a left-out list can be told from
  // an empty one.
  update.blocked_by = list_arg(args, "blocked_by");
  update.write_scopes = list_arg(args, "write_scopes");
  update.subject = string_arg(args, "subject");
  update.description = string_arg(args, "description");
  const std::string key = board_key(in);
  // The last field is true only at depth 0, that is for the root agent.
  const TeamCaller caller{in.agent_id, in.agent_name, in.subagent_depth == 0};
  auto change = handle_team_task_update(*in.state.teams, key, caller, update);
  if (!change) return failed(std::move(change).error());
  announce_team(in, key, change->team);
  return succeeded(team_task_view_to_json(change->task));
}

}  // namespace

// Without a value the wait is 30 seconds. Given values are held between 1 and 300 seconds: 200
// becomes 1000 ms and 600000 becomes 300000 ms.
std::chrono::milliseconds wait_agent_timeout(const json& arguments) {
  auto ms = uint_arg(arguments, "timeout_ms");
  if (!ms) return std::chrono::milliseconds(30000);
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*ms, 1000, 300000));
}

// An explicit `model` decides first, then the lane policy, and the caller's own route is the last
// resort.
Result<ChildLane> choose_child_lane(const json& arguments, const TurnLoopInput& in, std::string_view role) {
  const std::string model = trimmed(string_arg(arguments, "model").value_or(""));
  if (model.starts_with("acp:")) {
    // Whitespace after the prefix is dropped, so "acp: codex" gives the agent "codex" and the
    // label "acp:codex".
    std::string agent = trimmed(std::string_view(model).substr(4));
    if (agent.empty()) return fail(std::string("acp: lane needs an agent id, e.g. \"acp:codex\"."));
    return acp_lane(std::move(agent));
  }
  if (!model.empty()) {
    // A named model that does not resolve is returned as an error; the child is not quietly moved
    // to the caller's route.
    ProviderRoute route = TRY(resolve_lane_model_route(in.app, model, in.local_settings, in.route.provider,
                                                       in.route.api_key, *in.provider_keys));
    return route_lane(std::move(route), model);
  }
  // The policy applies to read-only roles alone; a child of another role inherits the caller's
  // route unless it names a model.
  if (in.lane_policy && (*in.lane_policy == "auto" || *in.lane_policy == "max") &&
      role_profile(std::string(role)).read_only) {
    for (const std::string& raw : *in.lane_models) {
      const std::string id = trimmed(raw);
      // Blank ids are skipped, and so is the caller's own model under either of its names, since
      // that is the fallback anyway. The first remaining id that resolves is taken.
      if (id.empty() || id == in.route.model || id == own_model_id(in)) continue;
      if (auto route = first_resolvable_fallback_route({id}, in)) return route_lane(std::move(*route), id);
    }
  }
  return route_lane(in.route, own_model_id(in));
}

// Tries, in this order, the words "root" and "parent", a session id, a full path, the name of a
// direct child, and last a name that is unique in the tree. The answer is the agent's session id.
// It takes the registry lock itself, so callers must not hold it.
Result<std::string> resolve_agent_name(SubagentRegistry& registry, std::string_view caller, std::string_view raw) {
  const std::string name = trimmed(raw);
  if (name.empty()) return fail(std::string("AGENT_NOT_FOUND: empty agent name"));
  std::lock_guard lock(registry.mutex);
  const CallerPlace place = place_of(registry, caller);
  // The two reserved words are settled before any search, so they win over an agent that bears
  // such a name.
  if (name == "root") return place.root;
  if (name == "parent") {
    if (!place.parent) return fail(std::string("AGENT_NOT_FOUND: root agent has no parent"));
    return *place.parent;
  }
  // Brings stored children into the registry before searching, so agents without a live entry can
  // be found as well.
  load_tree(registry, place.root);
  if (const ChildSessionRecord* record = find_child_record(registry, name)) {
    // An id is honoured only inside the caller's own tree; one with another root is refused, not
    // reported as missing.
    if (record->root_session_id == place.root) return name;
    return fail(fmt::format("UNAUTHORIZED: agent '{}' belongs to another session tree", name));
  }
  const std::vector<const ChildSessionRecord*> tree = tree_records(registry, place.root);
  for (const ChildSessionRecord* record : tree)
    if (record->path == name) return record->id;
  // The caller's direct children win over namesakes deeper in or elsewhere in the tree. An agent
  // with its own "tester" gets that one even if a sibling has a "tester" too.
  if (auto it = registry.parents.find(caller); it != registry.parents.end())
    for (const std::string& id : it->second)
      if (const ChildSessionRecord* record = find_child_record(registry, id); record && record->name == name)
        return record->id;
  // Reached when no direct child fits. One match in the whole tree is taken; two or more are
  // refused rather than guessed between, and the full path settles it.
  std::vector<std::string> matches;
  for (const ChildSessionRecord* record : tree)
    if (record->name == name) matches.push_back(record->id);
  if (matches.size() == 1) return matches.front();
  if (matches.size() > 1)
    return fail(fmt::format(
        "AMBIGUOUS_AGENT_NAME: multiple agents named '{}'; use full path from root (e.g. parent/child)", name));
  return fail(fmt::format("AGENT_NOT_FOUND: no agent named '{}' in your subagent tree", name));
}

AgentTree list_agent_tree(SubagentRegistry& registry, std::string_view caller) {
  std::lock_guard lock(registry.mutex);
  const CallerPlace place = place_of(registry, caller);
  load_tree(registry, place.root);
  // `running` and `limit` are the registry's own figures, not a count of the entries listed here.
  AgentTree tree{.running = registry.active, .limit = registry.limit, .entries = {}};
  auto root_entry = registry.agents.find(place.root);
  // The root has no child record to come from, so it is added by hand, always first, and shown as
  // not running when it has no live entry.
  tree.entries.push_back({.name = "root",
                          .running = root_entry != registry.agents.end() && root_entry->second.running,
                          .description = "Root orchestrator",
                          .depth = 0,
                          .child_session_id = place.root});
  std::vector<const ChildSessionRecord*> children = tree_records(registry, place.root);
  // Oldest first. On equal times the smaller depth leads, which puts a parent before its child,
  // and the path settles the rest, so the order does not vary between calls.
  std::stable_sort(children.begin(), children.end(), [](const ChildSessionRecord* a, const ChildSessionRecord* b) {
    if (a->created_at != b->created_at) return a->created_at < b->created_at;
    if (a->depth != b->depth) return a->depth < b->depth;
    return a->path < b->path;
  });
  for (const ChildSessionRecord* record : children) {
    auto entry = registry.agents.find(record->id);
    // The live entry has the say; the stored status counts only for an agent without one.
    const bool running =
        entry != registry.agents.end() ? entry->second.running : record->status == ChildSessionStatus::Running;
    tree.entries.push_back({.name = record->path,
                            .running = running,
                            .description = record->role,
                            .depth = record->depth,
                            .child_session_id = record->id});
  }
  return tree;
}

// An entry without a description leaves the key out instead of writing null.
json agent_entries_to_json(const std::vector<AgentTreeEntry>& entries) {
  json out = json::array();
  for (const AgentTreeEntry& entry : entries) {
    json item{{"name", entry.name}, {"status", entry.running ? "running" : "inactive"}};
    if (entry.description) item["description"] = *entry.description;
    item["depth"] = entry.depth;
    item["childSessionId"] = entry.child_session_id;
    out.push_back(std::move(item));
  }
  return out;
}

json list_subagent_models(const TurnLoopInput& in) {
  json models = json::array();
  // The id a child would pass to run here: the one that resolved, not the wire name.
  models.push_back(json{{"id", own_model_id(in)},
                        {"provider", in.route.provider},
                        {"current", true},
                        {"available", route_available(in.route)}});
  const LocalProviderSettings& s = in.local_settings;
  // Treats an unset id and one of only whitespace alike, so the ids dereferenced below are known
  // to be set.
  auto blank = [](const std::optional<std::string>& v) { return !v || trim_whitespace(*v).empty(); };
  if (!blank(s.ollama_model_id)) models.push_back(json{{"id", "ollama:" + *s.ollama_model_id}, {"provider", "ollama"}});
  if (!blank(s.lmstudio_model_id))
    models.push_back(json{{"id", "lmstudio:" + *s.lmstudio_model_id}, {"provider", "lmstudio"}});
  if (!blank(s.openrouter_model_id))
    models.push_back(json{{"id", "openrouter:" + trimmed(*s.openrouter_model_id)}, {"provider", "openrouter"}});
  // An endpoint is offered only when it has both a base URL and a model id. Its lane id is built
  // from the endpoint's id, not from the model's: an endpoint "x1" is listed as "compat-x1".
  for (const CustomEndpointConfig& endpoint : s.custom_endpoints) {
    if (trim_whitespace(endpoint.base_url).empty() || trim_whitespace(endpoint.model_id).empty()) continue;
    models.push_back(json{{"id", "compat-" + endpoint.id}, {"provider", "custom"}, {"name", endpoint.name}});
  }
  // No ACP agent list is registered with the application yet, so no ACP lane is offered.
  json providers = json::array();
  for (json& entry : lane_model_entries(collect_lane_model_ids(*in.provider_keys), in.route))
    providers.push_back(std::move(entry));
  json personas = json::array();
  for (std::string_view persona : kPersonas) personas.push_back(std::string(persona));
  return json{{"models", std::move(models)},
              {"providers", std::move(providers)},
              {"personas", std::move(personas)},
              {"note", kModelsNote}};
}

bool is_team_enabled(const HarnessState& state, std::string_view session_id) {
  // Worked out before the store's mutex is taken, so the registry lookup does not run under it. A
  // child thus gets the same answer as its root.
  const std::string key = resolve_root_session_id(*state.subagents, session_id);
  TeamStore& store = *state.teams;
  std::lock_guard lock(store.mutex);
  return load_team_for_session(store, key).enabled;
}

// Switching on the length leaves at most three names to compare. A new tool has to be placed under
// the exact length of its name, as "wait_agent" is under 10; anywhere else it ends as unknown.
ToolOutcome dispatch_orchestration_tool(const ToolCallSpec& call, const TurnLoopInput& in,
                                        std::span<const ChatMessage> completed, const ChildRunBodies& bodies) {
  const json& args = call.arguments;
  const std::string_view name = call.name;
  switch (name.size()) {
    case 8:
      if (name == "subagent") return start_subagent(StartKind::Subagent, args, in, completed, bodies);
      break;
    case 10:
      if (name == "wait_agent") return wait_agent(args, in);
      break;
    case 11:
      if (name == "list_agents") return list_agents(in);
      break;
    case 12:
      if (name == "send_message") return send_message(args, in, bodies);
      break;
    case 13:
      if (name == "delegate_task") return start_subagent(StartKind::Delegate, args, in, completed, bodies);
      if (name == "subagent_fork") return start_subagent(StartKind::Fork, args, in, completed, bodies);
      if (name == "team_task_get") return team_task_get(args, in);
      break;
    case 14:
      if (name == "team_task_list") return team_task_list(args, in);
      break;
    case 15:
      if (name == "interrupt_agent") return interrupt_agent(args, in);
      break;
    case 16:
      if (name == "team_task_create") return team_task_create(args, in);
      if (name == "team_task_update") return team_task_update(args, in);
      break;
    case 20:
      if (name == "list_subagent_models") return succeeded(list_subagent_models(in));
      break;
    default: break;
  }
  // Reached by names of an unlisted length and by those that match nothing under their length.
  return failed(fmt::format("Unknown orchestration tool '{}'", name));
}

}  // namespace torvanel::harness
