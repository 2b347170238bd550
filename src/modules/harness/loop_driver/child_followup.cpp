/*
 * Gives an existing child session one more run on a new message, waits for that run to end and
 * answers with its outcome as JSON. The handler first checks the message, the record and its run
 * count, then takes a slot, chooses the lane and rebuilds the history. parent_turn() supplies the
 * parent's side of the run from the record and the request, start_child_run() starts it, and
 * response() describes the result.
 */
#include "modules/harness/loop_driver/child_followup.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/acp_lane.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "modules/harness/permissions/session_permissions.hpp"
#include "modules/harness/subagents/child_commands.hpp"
#include "modules/harness/subagents/child_driver.hpp"

namespace torvanel::harness {

namespace {

constexpr std::string_view kChildNotFound = "Child session '{}' not found";

// The turn that stands for the child's parent: its place in the tree, the request's
// settings and modes, and a sink that drops everything.
TurnLoopInput parent_turn(const ChildSessionRecord& record, FollowUpChildRequest& request, ProviderRoute route,
                          const SessionPermissionState& modes, const HarnessState& state, host::AppContext* app) {
  // Several request fields are moved out here, so route resolution and the permission state, which
  // also read the request, have to come first. Afterwards response() reads only the two session
  // ids, which stay in place.
  TurnLoopInput in;
  in.agent_id = record.parent_session_id;
  in.session_id = record.parent_session_id;
  in.ancestors = record.ancestors;
  in.agent_name = "root";
  in.route = std::move(route);
  in.model_id = request.model_id;
  in.local_settings = std::move(request.local_settings);
  in.allowed_roots = std::move(request.allowed_roots);
  in.workspace_root = std::move(request.workspace_root);
  in.bot_id = std::move(request.bot_id);
  in.lane_policy = std::move(request.lane_policy);
  in.lane_models = std::make_shared<const std::vector<std::string>>(std::move(request.lane_models));
  in.provider_keys = std::make_shared<const std::map<std::string, std::string>>(std::move(request.provider_keys));
  // The parent sits one level above the child: depth 2 gives 1, while 0 stays 0 and does not go
  // below the root.
  in.subagent_depth = record.depth > 0 ? record.depth - 1 : 0;
  in.max_subagent_depth = 2;
  in.sandbox_mode = modes.sandbox;
  in.permission_mode = permission_mode_of(modes.approval);
  in.compaction_mode = request.compaction_mode.value_or(CompactionMode::Balanced);
  in.state = state;
  in.app = app;
  in.sink = TurnSink();  // discards: a follow-up streams nothing to the page
  return in;
}

ordered_json response(const FollowUpChildRequest& request, const ChildRunResult& result,
                      const std::optional<ChildSessionRecord>& child) {
  // A cancelled run still has a result, so its answer carries both "summary" and "failure"; a
  // failed run has only "failure" and no counts.
  const bool cancelled = result && result->cancelled;
  const char* status = !result ? "error" : cancelled ? "cancelled" : "completed";
  ordered_json out = {{"status", status},
                      {"sessionId", request.parent_session_id},
                      {"childSessionId", request.child_id},
                      {"ok", result && !cancelled}};
  if (result) out["summary"] = result->text;
  if (!result) out["failure"] = result.error();
  else if (cancelled) out["failure"] = "Cancelled";
  if (result) {
    out["iterations"] = result->iterations;
    out["totalToolCalls"] = result->tool_calls;
  }
  if (child) out["child"] = child_session_record_value(*child);
  return out;
}

}  // namespace

host::Answer harness_followup_child_session(const host::Invocation& inv) {
  auto request = TRY(inv.arg<FollowUpChildRequest>("request"));
  auto state = TRY(inv.state<HarnessState>());
  init_harness_dir(*state->subagents);
  init_harness_dir(*state->teams);
  init_journal_dir(*state->journal);

  const std::string message(trim_whitespace(request.message));
  if (message.empty()) return fail(std::string(kFollowUpMessageRequired));
  SubagentRegistry& registry = *state->subagents;
  auto record = find_child_record_for_session(registry, request.parent_session_id, request.child_id);
  if (!record) return fail(fmt::format(fmt::runtime(kChildNotFound), request.child_id));
  // A second run over a record that is still running would interleave two histories.
  const std::string running_text = fmt::format("CHILD_RUNNING: Child session '{}' is still running", record->id);
  {
    std::lock_guard lock(registry.mutex);
    // This lock is released before the run starts, so another run may begin in between. That is
    // why the start request sets refuse_running and a refused start looks at the registry again.
    if (child_is_running(registry, *record)) return fail(running_text);
  }
  if (record->runs >= record->max_runs)
    return fail(fmt::format("MAX_RUNS_EXCEEDED: child session reached max runs ({})", record->max_runs));
  // Taken after the cheap checks, so their early returns have nothing to give back. From here the
  // slot is either released by hand, as on a route failure, or moved into the start request.
  auto slot = TRY(acquire_subagent_slot(state->subagents));

  // An "acp:" child goes back to its agent; any other model is resolved as a hosted route.
  const std::string model = record->model_id.value_or(request.model_id);
  ChildLane lane;
  lane.label = model;
  ProviderRoute parent_route;
  if (auto agent = acp_agent_of_model(model)) {
    lane.acp_agent_id = std::move(agent);
  } else {
    auto route =
        resolve_provider_route(inv.ctx, model, request.provider, request.local_settings, request.api_key_override);
    if (!route) {
      slot.release();
      return fail(std::move(route).error());
    }
    // The lane gets a copy first, because the next line moves the route into the parent's turn.
    lane.route = *route;
    parent_route = std::move(*route);
  }

  std::vector<ChatMessage> history =
      chat_messages_from_child_history(record->history.value_or(std::vector<ChildMessage>{}));
  history.push_back(ChatMessage{"user", message, std::nullopt, std::nullopt, std::nullopt, {}});

  const SessionPermissionState modes =
      apply_turn_permission_state(*state->permission_states, *state->journal, record->root_session_id,
                                  request.sandbox_mode, request.permission_mode);
  const TurnLoopInput parent = parent_turn(*record, request, std::move(parent_route), modes, *state, inv.ctx);

  // Noted before `lane` is moved into the spec below, after which it can no longer be asked.
  const bool acp = lane.acp_agent_id.has_value();
  StartChildRunRequest start{
      .spec = resumed_run_spec(*record, std::move(lane), false),
      .history = std::move(history),
      .slot = std::move(slot),
      .body = acp ? acp_lane_run_body() : model_lane_run_body(),
      .refuse_running = true,
  };
  // With this set, acp_run_prompt() sends exactly this message and neither the objective nor the
  // inbox.
  if (acp) start.spec.acp_prompt = message;
  std::optional<ChildRunHandle> handle = start_child_run(parent, std::move(start));
  if (!handle) {
    std::lock_guard lock(registry.mutex);
    // Looked up afresh because `record` is a copy from before the start. The pointer is used only
    // while the lock is held.
    const ChildSessionRecord* now = find_child_record(registry, request.child_id);
    if (now && child_is_running(registry, *now)) return fail(running_text);
    return fail(std::string("Failed to resume child session"));
  }

  ChildRunResult result = fail(std::string());
  try {
    // Blocks until the run ends. An exception fails the whole command, whereas a run that merely
    // failed is answered normally with status "error".
    result = handle->get();
  } catch (const std::exception& e) {
    return fail(fmt::format("Child follow-up task failed: {}", e.what()));
  }
  // The record is read again so that the answer shows the child as it stands after the run.
  return response(request, result,
                  find_child_record_for_session(registry, request.parent_session_id, request.child_id));
}

}  // namespace torvanel::harness
