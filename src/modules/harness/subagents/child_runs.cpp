/*
 * Prepares and starts child runs, and picks the provider routes they may use. start_child_run
 * marks the child running under the registry lock, announces it on the parent's sink, makes a
 * worktree where one is wanted, and puts the given body on a worker. The subagent slot travels
 * with the request into the run and is given back on each path that refuses to start and after the
 * body returns. The route functions work from the parent's settings and keys, and report a model
 * that does not resolve as none, so the caller can fall back.
 */
#include "modules/harness/subagents/child_runs.hpp"

#include <exception>
#include <limits>

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "modules/harness/loop_driver/system_prompt.hpp"
#include "modules/harness/model_router/providers.hpp"

namespace torvanel::harness {

namespace {

// Tests the trimmed text but returns the original, so a path with spaces at its ends is not
// altered.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || trim_whitespace(*text).empty()) return std::nullopt;
  return text;
}

// The trimmed key the turn holds for `provider`, when it is not blank.
std::optional<std::string> provider_key(const std::map<std::string, std::string>& keys, std::string_view provider) {
  auto it = keys.find(std::string(provider));
  if (it == keys.end()) return std::nullopt;
  const std::string_view key = trim_whitespace(it->second);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

// "name" carries the record's path, not its short name, and "runs" already counts the run being
// started.
json started_part(const ChildRunSpec& spec, const ChildSessionRecord& record) {
  return json{{"type", "subagent"},          {"phase", "started"},
              {"subagentId", spec.child_id}, {"childSessionId", spec.child_id},
              {"role", spec.role},           {"name", record.path},
              {"objective", spec.objective}, {"runs", record.runs},
              {"maxRuns", record.max_runs},  {"resumed", spec.resumed}};
}

// The child's turn, from the parent's: same route family, settings, keys and modes; one level
// deeper; its own session, history, workspace and cancel.
TurnLoopInput child_turn(const TurnLoopInput& parent, const ChildRunSpec& spec, const std::vector<ChatMessage>& history,
                         const std::vector<std::string>& ancestors, std::optional<std::string> workspace,
                         CancelToken cancel) {
  TurnLoopInput turn;
  turn.agent_id = spec.child_id;
  turn.session_id = spec.child_id;
  turn.ancestors = ancestors;
  turn.agent_name = spec.path;
  // An ACP lane has no provider route to use here, so the turn carries the parent's route and
  // model id. Other lanes bring their own route, and an empty label falls back to the parent's
  // model.
  turn.route = spec.lane.acp_agent_id ? parent.route : spec.lane.route;
  turn.model_id =
      spec.lane.acp_agent_id || spec.lane.label.empty() ? parent.model_id : std::optional<std::string>(spec.lane.label);
  turn.local_settings = parent.local_settings;
  turn.messages = history;
  turn.allowed_roots = parent.allowed_roots;
  turn.delegated_by = parent.agent_name;
  turn.role = spec.role;
  turn.lane_policy = parent.lane_policy;
  turn.workspace_root = std::move(workspace);
  turn.bot_id = parent.bot_id;
  turn.thinking_level = parent.thinking_level;
  turn.temperature = parent.temperature;
  turn.max_tokens = parent.max_tokens;
  turn.lane_models = parent.lane_models;
  turn.provider_keys = parent.provider_keys;
  // One deeper than the parent, while the limit is passed on unchanged: a parent at depth 1 with a
  // limit of 3 gives a child at 2 with the same 3.
  turn.subagent_depth = parent.subagent_depth + 1;
  turn.max_subagent_depth = parent.max_subagent_depth;
  turn.can_ask_approval = parent.can_ask_approval;
  turn.from_control_plane = parent.from_control_plane;
  turn.sandbox_mode = parent.sandbox_mode;
  turn.permission_mode = parent.permission_mode;
  turn.compaction_mode = parent.compaction_mode;
  turn.state = parent.state;
  turn.app = parent.app;
  // The parent's sink, so what the child's turn sends arrives on the parent's stream.
  turn.sink = parent.sink;
  turn.cancel = std::move(cancel);
  turn.child_agent_id = spec.child_id;
  return turn;
}

}  // namespace

// Takes the agent after a lower-case "acp:" prefix: "acp: coder" gives "coder". The bare prefix,
// or one followed by blanks, gives none.
std::optional<std::string> acp_agent_of_model(std::string_view model_id) {
  if (!model_id.starts_with("acp:")) return std::nullopt;
  const std::string_view agent = trim_whitespace(model_id.substr(4));
  if (agent.empty()) return std::nullopt;
  return std::string(agent);
}

// Rebuilds the spec from the stored record, so a resumed run keeps its id, path, role and ACP
// session. The lane and the notice are chosen anew by the caller.
ChildRunSpec resumed_run_spec(const ChildSessionRecord& record, ChildLane lane, bool notify_parent) {
  return {.child_id = record.id,
          .name = record.name,
          .path = record.path,
          .role = record.role,
          .objective = record.objective,
          .lane = std::move(lane),
          .notify_parent = notify_parent,
          .resumed = true,
          .acp_session_id = record.acp_session_id};
}

// Gives a handle to wait on, or none when the run was refused. A refusal releases the slot and
// leaves the record unchanged. The child's record must already be in the registry.
std::optional<ChildRunHandle> start_child_run(const TurnLoopInput& parent, StartChildRunRequest request) {
  SubagentRegistry& registry = *parent.state.subagents;
  const ChildRunSpec& spec = request.spec;
  // The ACP lane reaches its agent through the application: without it no run could start,
  // so refuse before anything is marked running (the child would stay running for ever).
  if (spec.lane.acp_agent_id && !parent.app) {
    request.slot.release();
    return std::nullopt;
  }

  ChildSessionRecord record;
  CancelToken cancel;
  {
    std::unique_lock lock(registry.mutex);
    const std::string now = format_iso_millis(epoch_millis_now());
    ChildSessionRecord* stored = find_child_record(registry, spec.child_id);
    // Checked under the same lock that sets the running flag below, so two requests that refuse a
    // running child cannot both start it. The lock is dropped before the slot is released.
    if (!stored || (request.refuse_running && child_is_running(registry, *stored))) {
      lock.unlock();
      request.slot.release();
      return std::nullopt;
    }
    stored->status = ChildSessionStatus::Running;
    // Stops at the largest 32-bit count instead of wrapping to 0.
    if (stored->runs < std::numeric_limits<std::uint32_t>::max()) ++stored->runs;
    stored->updated_at = now;
    // Keeps the time of the first run; later runs move just updated_at here.
    if (!stored->started_at) stored->started_at = now;
    stored->failure.reset();

    auto entry = registry.agents.find(spec.child_id);
    if (entry == registry.agents.end()) {
      entry = registry.agents.emplace(spec.child_id, agent_entry_for(*stored)).first;
    } else {
      // An entry left by an earlier run is reused, so its report flag and cancel state are
      // renewed. Otherwise an old interrupt would stop the new run, and an old report would change
      // its completion notice.
      entry->second.reported_to_parent = false;
      entry->second.cancel_signal->set(false);
      entry->second.run_cancel = CancelToken{};
    }
    entry->second.running = true;
    cancel = entry->second.run_cancel;
    // A copy, because the rest of the function works on the record without the lock.
    record = *stored;
    persist_child_records_or_warn(registry, record.parent_session_id);
  }

  // Sent before the task is queued, so the "started" part goes out ahead of the part that ends
  // this run.
  if (parent.sink) parent.sink.send(started_part(spec, record));

  // The run's workspace. Without a parent root there is no workspace to branch a lane from
  // ("." would be this process's own folder), so no worktree is tried.
  const std::optional<std::string> root = non_blank(parent.workspace_root);
  const RoleProfile profile = role_profile(spec.role);
  const bool write_mode = !profile.read_only;
  std::optional<LaneWorktree> worktree;
  // An ACP child gets a worktree whatever its role, other children just when their role may write.
  // It is made outside the registry lock, so other agents are not held up by it.
  if (root && (spec.lane.acp_agent_id || write_mode)) worktree = create_lane_worktree(*root, spec.child_id);

  // Members are initialised in their written order, so the turn reads the worktree's path before
  // the worktree is moved into the run.
  ChildRun run{
      .turn =
          child_turn(parent, spec, request.history, record.ancestors,
                     worktree ? std::optional<std::string>(worktree->path.string()) : parent.workspace_root, cancel),
      .spec = request.spec,
      .parent_workspace = root.value_or("."),
      .worktree = std::move(worktree),
      .write_mode = write_mode,
      .runs = record.runs,
      .slot = std::move(request.slot),
  };
  // Tests the run's member and not the local: a moved-from std::optional still reports a value.
  // When true, drive_child_run holds the parent's write lane for the whole run.
  run.lane_missing = run.write_mode && !run.worktree;

  Runtime& runtime = parent.app && parent.app->runtime ? *parent.app->runtime : Runtime::shared();
  auto task = [run = std::move(run), body = std::move(request.body)]() mutable -> ChildRunResult {
    ChildRunResult result = fail(std::string("child run has no run body"));
    try {
      if (body) result = body(run);
    } catch (const std::exception& e) {
      // An exception becomes the run's failure text for whoever waits on the handle. The release
      // below then also covers a body that threw before giving its slot back.
      result = fail(std::string(e.what()));
    }
    run.slot.release();
    return result;
  };
  // Shared, so more than one holder can wait for the same result.
  return runtime.run_blocking(std::move(task)).share();
}

// ---- lane routes ------------------------------------------------------------------------------

Result<ProviderRoute> resolve_lane_model_route(const host::AppContext* app, std::string_view model_id,
                                               const LocalProviderSettings& settings, std::string_view parent_provider,
                                               const std::optional<std::string>& parent_api_key,
                                               const std::map<std::string, std::string>& provider_keys) {
  // Works in two steps, because the provider guessed from the model id may not be the one the
  // route ends up with. The guess picks the key used to resolve.
  const std::string provider = provider_for_model_id(model_id);
  std::optional<std::string> key = provider_key(provider_keys, provider);
  // The parent's own key is lent just to a model of the same provider, so it is not sent to a
  // different one.
  if (!key && provider == parent_provider && parent_api_key) key = parent_api_key;
  ProviderRoute route = TRY(resolve_provider_route(app, model_id, provider, settings, key));
  // If the guess was A but the route came out as B, a non-blank key held for B replaces the one
  // used to resolve.
  if (auto own = provider_key(provider_keys, route.provider)) route.api_key = std::move(own);
  return route;
}

std::optional<ProviderRoute> resolve_child_lane_route(const std::optional<std::string>& model_id,
                                                      const TurnLoopInput& parent) {
  if (!model_id) return std::nullopt;
  auto route = resolve_lane_model_route(parent.app, *model_id, parent.local_settings, parent.route.provider,
                                        parent.route.api_key, *parent.provider_keys);
  // The error text is dropped here. child_route_or_parent_route turns the none into the parent's
  // route.
  if (!route) return std::nullopt;
  return std::move(*route);
}

ProviderRoute child_route_or_parent_route(std::optional<ProviderRoute> route, const TurnLoopInput& parent) {
  return route ? std::move(*route) : parent.route;
}

std::optional<ProviderRoute> first_resolvable_fallback_route(const std::vector<std::string>& model_ids,
                                                             const TurnLoopInput& parent) {
  for (const auto& raw : model_ids) {
    const std::string_view id = trim_whitespace(raw);
    // The parent's own model is passed over, since falling back to it would change nothing.
    if (id.empty() || id == parent.route.model) continue;
    auto route = resolve_lane_model_route(parent.app, id, parent.local_settings, parent.route.provider,
                                          parent.route.api_key, *parent.provider_keys);
    if (!route) continue;
    // A route without a key counts only if it may use a private network; otherwise the search goes
    // on. The order of the list decides between several usable routes.
    if (route->api_key || route->allow_private_network) return std::move(*route);
  }
  return std::nullopt;
}

// The ids returned are provider names, the keys of the map. A provider whose key is blank is left
// out.
std::vector<std::string> collect_lane_model_ids(const std::map<std::string, std::string>& provider_keys) {
  std::vector<std::string> ids;
  for (const auto& [provider, key] : provider_keys)
    if (!trim_whitespace(key).empty()) ids.push_back(provider);  // a std::map is already in byte order
  return ids;
}

std::vector<json> lane_model_entries(const std::vector<std::string>& provider_ids, const ProviderRoute& parent_route) {
  std::vector<json> out;
  out.reserve(provider_ids.size());
  for (const auto& id : provider_ids) {
    json entry = {{"provider", id}, {"available", true}};
    // Set just on the parent's provider; the other entries lack the field instead of holding
    // false.
    if (id == parent_route.provider) entry["current"] = true;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace torvanel::harness
