/*
 * Takes one request from the page or a job to a finished agent turn. The shorter entry points all
 * lead to the harness_run_turn overload with a stop token, which does the work: it prepares the
 * stores, picks a route, registers the turn, fills a TurnLoopInput, runs the loop and then undoes
 * the registrations. The route comes before any registration, so a route failure returns with
 * nothing to undo. After registration the code must reach the cleanup below the loop, which is why
 * the loop's result is held and inspected last.
 */
#include "modules/harness/loop_driver/turn_entry.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/harness/llm/rate_limits.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/memory/memory_store.hpp"
#include "modules/harness/mutations/mutation_history.hpp"
#include "modules/harness/permissions/session_permissions.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"
#include "modules/harness/team/team_tasks.hpp"
#include "modules/harness/telemetry/telemetry_store.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

// The flags file is small; anything past this is not one.
constexpr std::size_t kSessionFlagsLimit = 16 * 1024 * 1024;

// A message with another role, such as "system", keeps its text but reaches the model as "user",
// so a request cannot bring in roles the loop does not use.
std::vector<ChatMessage> normalise_roles(std::vector<ChatMessage> messages) {
  for (ChatMessage& m : messages)
    if (m.role != "user" && m.role != "assistant" && m.role != "tool") m.role = "user";
  return messages;
}

// For a turn started by the page, harness_start_turn has already made most of these calls, so each
// of them has to bear being repeated. With a null app the whole step is skipped and the turn runs
// on the stores as they are.
void prepare_harness(host::AppContext* app, const HarnessStartTurnRequest& request, HarnessState& state) {
  if (!app) return;
  init_journal_dir(*state.journal);
  load_telemetry_store(*state.telemetry);
  init_spill_dir(*state.spills);
  // Turns that do not come from the page (schedules) find the memory loaded as well.
  memory_store_load(*state.memory);
  init_harness_dir(*state.subagents);
  init_harness_dir(*state.teams);
  load_session_flags(*state.session_flags);
  authorize_extra_roots(*app, request.allowed_roots);
}

}  // namespace

PermissionMode permission_mode_of(ApprovalPolicy policy) {
  switch (policy) {
    case ApprovalPolicy::Ask: return PermissionMode::Ask;
    case ApprovalPolicy::AskUnsafe: return PermissionMode::ApproveSafe;
    case ApprovalPolicy::Never: return PermissionMode::Full;
  }
  // Reached only by a value that none of the cases names, such as one cast from an integer; it
  // gets the mode that asks.
  return PermissionMode::Ask;
}

Result<std::map<std::string, SessionFlags>> parse_session_flags(std::string_view text) {
  auto parsed = TRY(parse_json_strict(text));
  // Valid JSON such as [] or null parses without error and is turned down here, before the map
  // reader sees it.
  if (!parsed.is_object()) return fail("session flags: expected a JSON object");
  return jsonread::read<std::map<std::string, SessionFlags>>(parsed);
}

void load_session_flags(SessionFlagsStore& store) {
  const fs::path folder = app_dirs::local_data_dir() / "torvanel";
  // Without the folder neither the map nor the path in the store is touched.
  if (!create_folders(folder, 0700)) return;
  const fs::path file = folder / "session-state.json";
  if (auto text = read_file_limited(file, kSessionFlagsLimit)) {
    if (auto flags = parse_session_flags(*text)) {
      // Reading and parsing are done before the lock is taken, so other users of the map wait only
      // for the move.
      std::lock_guard lock(store.flags_mutex);
      store.flags = std::move(*flags);
    }
  }
  // The flags lock ended with its scope above, so the two mutexes are not held together here and
  // no lock order between them arises.
  std::lock_guard lock(store.path_mutex);
  store.path = file;
}

void authorize_extra_roots(host::AppContext& app, const std::vector<std::string>& roots) {
  auto registry = app.states.find<workspace::WorkspaceRegistry>();
  if (!registry) return;
  for (const std::string& entry : roots) {
    const std::string_view trimmed = trim_whitespace(entry);
    if (trimmed.empty()) continue;
    auto added = workspace::workspace_registry_register(*registry, fs::path(std::string(trimmed)));
    if (!added) log::get(kTurnLogTarget)->warn("[harness] cannot authorize extra root {}: {}", trimmed, added.error());
  }
}

// Example: "a" is rate limited and the fallbacks are "", "a" and "b". The blank and the repeated
// "a" are skipped, "b" is resolved, and chosen_id becomes "b". If "b" does not resolve, the last
// line tries "a" despite its mark, so a rate limit alone does not fail a turn.
Result<ProviderRoute> choose_turn_route(const host::AppContext* app, const HarnessStartTurnRequest& request,
                                        RateLimitMarks& marks, std::string* chosen_id) {
  // Writes chosen_id before resolving, so the id names the requested model even when the attempt
  // fails.
  auto requested = [&] {
    if (chosen_id) *chosen_id = request.model_id;
    return resolve_provider_route(app, request.model_id, request.provider, request.local_settings,
                                  request.api_key_override);
  };
  if (!is_model_rate_limited(marks, request.model_id)) {
    // A requested model that is not limited but fails to resolve also falls through to the
    // fallbacks; its error is dropped here and produced again by the last line.
    if (auto route = requested()) return route;
  }
  for (const std::string& entry : request.fallback_models) {
    const std::string_view id = trim_whitespace(entry);
    if (id.empty() || id == request.model_id || is_model_rate_limited(marks, id)) continue;
    // The request's provider and key override belong to the requested model, so a fallback is
    // resolved without them.
    if (auto route = resolve_provider_route(app, id, std::nullopt, request.local_settings, std::nullopt)) {
      if (chosen_id) *chosen_id = std::string(id);
      return route;
    }
  }
  return requested();
}

Status harness_run_turn(HarnessStartTurnRequest request, host::AppContext* app, HarnessState state, TurnSink sink,
                        const TurnServices& services) {
  return harness_run_turn(std::move(request), app, std::move(state), std::move(sink), services, nullptr);
}

Status harness_run_turn(HarnessStartTurnRequest request, host::AppContext* app, HarnessState state, TurnSink sink,
                        const TurnServices& services, const CancelToken* stop) {
  prepare_harness(app, request, state);
  std::string model_id;
  ProviderRoute route = TRY(choose_turn_route(app, request, *state.rate_limits, &model_id));
  // Only a request that carries a value changes the team setting; a failure to store it does not
  // stop the turn.
  if (request.team_enabled) (void)set_team_enabled(*state.teams, request.session_id, *request.team_enabled);

  // The root's entry in the registry: its inbox hears the children, and an interrupt of it
  // stops this turn.
  const std::shared_ptr<WatchValue<bool>> interrupt = enter_root_agent(*state.subagents, request.session_id);

  const RunningTurn turn = register_running_turn(*state.running_turns, request.session_id);
  const std::uint64_t interrupt_sub = interrupt->subscribe([cancel = turn.cancel](const bool& raised) {
    if (raised) cancel.cancel();
  });
  // Runs at once when `stop` is already raised, so the turn ends at its first look.
  const std::uint64_t stop_callback = stop ? stop->on_cancel([cancel = turn.cancel] { cancel.cancel(); }) : 0;
  if (auto marker = session_stop_marker_path(*state.journal, request.session_id)) {
    std::error_code ec;
    // With an error_code the removal does not throw: a missing marker is no error, and a failed
    // removal leaves the turn running.
    fs::remove(*marker, ec);
  }
  const std::string mutation_turn = begin_mutation_turn(*state.mutation_history, request.session_id);
  const SessionPermissionState permissions = apply_turn_permission_state(
      *state.permission_states, *state.journal, request.session_id, request.sandbox_mode, request.permission_mode);

  // Most fields are moved out of the request, but session_id is copied, because the cleanup after
  // the loop still needs it.
  TurnLoopInput in;
  in.agent_id = request.session_id;
  in.session_id = request.session_id;
  in.agent_name = "root";
  in.route = std::move(route);
  in.model_id = std::move(model_id);
  in.local_settings = std::move(request.local_settings);
  in.messages = normalise_roles(std::move(request.messages));
  in.allowed_roots = std::move(request.allowed_roots);
  in.mutation_turn_id = mutation_turn;
  in.workspace_root = std::move(request.workspace_root);
  in.bot_id = std::move(request.bot_id);
  in.system_prompt = std::move(request.system_prompt);
  in.thinking_level = std::move(request.thinking_level);
  in.temperature = request.temperature;
  in.max_tokens = request.max_tokens;
  in.lane_policy = std::move(request.lane_policy);
  // Held as shared constant data, so copies of the input refer to one list instead of duplicating
  // it.
  in.lane_models = std::make_shared<const std::vector<std::string>>(std::move(request.lane_models));
  in.provider_keys = std::make_shared<const std::map<std::string, std::string>>(std::move(request.provider_keys));
  in.subagent_depth = 0;
  // With the default of 2, agents at depth 0 and 1 may spawn subagents; at depth 2 step_tool_list
  // takes the spawning tools away.
  in.max_subagent_depth = request.max_subagent_depth.value_or(2);
  in.can_ask_approval = true;
  in.from_control_plane = request.from_control_plane;
  // Both modes come from the state returned by apply_turn_permission_state, not straight from the
  // request, whose values may be absent.
  in.sandbox_mode = permissions.sandbox;
  in.permission_mode = permission_mode_of(permissions.approval);
  in.compaction_mode = request.compaction_mode.value_or(CompactionMode::Balanced);
  // Copied, not moved: the cleanup below still goes through state.
  in.state = state;
  in.app = app;
  in.sink = std::move(sink);
  in.cancel = turn.cancel;
  in.steer_queue = turn.steer_queue;
  in.compaction_request = turn.compaction_request;

  // Kept as a Result rather than unwrapped with TRY, so that a failed loop also passes through the
  // cleanup.
  Result<TurnOutcome> outcome = run_turn_loop(std::move(in), services);
  // A turn that failed, was stopped or ran out of steps leaves unread steering behind; the
  // page still shows those texts as pending and takes them back itself.
  (void)close_steer_queue(*turn.steer_queue);
  // The token belongs to the caller and can outlive this turn, so the callback must not stay
  // behind on it.
  if (stop) stop->remove_callback(stop_callback);
  if (unregister_running_turn(*state.running_turns, request.session_id, turn))
    leave_root_agent(*state.subagents, request.session_id);
  interrupt->unsubscribe(interrupt_sub);
  // A cancelled turn arrives as an outcome with its cancelled flag set, so it ends as ok and not
  // as an error.
  if (!outcome) return fail(std::move(outcome).error());
  return ok();
}

Status harness_run_turn(HarnessStartTurnRequest request, host::AppContext* app, HarnessState state, TurnSink sink) {
  return harness_run_stoppable_turn(std::move(request), app, std::move(state), std::move(sink), nullptr);
}

Status harness_run_stoppable_turn(HarnessStartTurnRequest request, host::AppContext* app, HarnessState state,
                                  TurnSink sink, const CancelToken* stop) {
  // Built on the first call and then shared by all turns; C++ makes this initialisation
  // thread-safe, and the object is const afterwards.
  static const TurnServices services = product_turn_services();
  return harness_run_turn(std::move(request), app, std::move(state), std::move(sink), services, stop);
}

host::Answer harness_start_turn(const host::Invocation& inv) {
  auto request = TRY(inv.arg<HarnessStartTurnRequest>("request"));
  auto channel = TRY(inv.channel("onEvent"));
  auto state = TRY(inv.state<HarnessState>());

  // These calls do not depend on inv.ctx, whereas prepare_harness does nothing when the context is
  // null.
  load_telemetry_store(*state->telemetry);
  init_spill_dir(*state->spills);
  memory_store_load(*state->memory);
  init_journal_dir(*state->journal);
  init_harness_dir(*state->subagents);
  init_harness_dir(*state->teams);

  // A send to a page that went away is dropped; the turn runs to its end.
  TurnSink sink([channel](const json& event) { (void)channel.send(event); });
  TRY(harness_run_turn(std::move(request), inv.ctx, *state, std::move(sink)));
  return nullptr;
}

}  // namespace torvanel::harness
