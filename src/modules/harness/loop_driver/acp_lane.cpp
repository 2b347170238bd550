#include "modules/harness/loop_driver/acp_lane.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/loop_driver/turn_loop.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

// The child's cancel as the run sees it. The cancel callback may run on any thread, also
// under the registry's lock, so it only marks the cancel and hands it to the agent, which
// never waits.
struct LaneCancel {
  std::mutex mutex;
  bool raised = false;
  std::shared_ptr<AcpLaneConnection> connection;  // while one is live

  void raise() {
    std::shared_ptr<AcpLaneConnection> live;
    {
      std::lock_guard lock(mutex);
      if (raised) return;
      raised = true;
      live = connection;
    }
    if (live) live->request_cancel();
  }
  bool is_raised() {
    std::lock_guard lock(mutex);
    return raised;
  }
  // Makes the connection the cancel's target; false when the cancel came first.
  bool attach(std::shared_ptr<AcpLaneConnection> live) {
    std::lock_guard lock(mutex);
    if (raised) return false;
    connection = std::move(live);
    return true;
  }
  void detach() {
    std::shared_ptr<AcpLaneConnection> gone;
    std::lock_guard lock(mutex);
    gone = std::exchange(connection, nullptr);
  }
};

TurnOutcome cancelled_outcome(std::string text) {
  TurnOutcome out;
  out.text = std::move(text);
  out.cancelled = true;
  return out;
}

// The run as far as the agent takes it: found, started, initialised and prompted; the
// outcome, or the failure text.
ChildRunResult prompt_agent(ChildRun& run, LaneCancel& cancel) {
  const std::string& agent_id = *run.spec.lane.acp_agent_id;
  std::shared_ptr<AcpLaneRegistry> registry = run.turn.app ? run.turn.app->states.find<AcpLaneRegistry>() : nullptr;
  if (!registry) return fail(std::string(kNoAcpRegistry));
  if (!registry->has_agent(agent_id)) return fail(fmt::format(fmt::runtime(kUnknownLaneAgent), agent_id));
  if (cancel.is_raised()) return cancelled_outcome("");

  const std::string folder =
      acp_working_folder(run.worktree ? run.worktree->path.string() : run.parent_workspace, run.parent_workspace);
  std::shared_ptr<AcpLaneConnection> connection = TRY(registry->start(agent_id, folder));
  if (!cancel.attach(connection)) return cancelled_outcome("");
  const Status ready = connection->initialize();
  if (cancel.is_raised()) return cancelled_outcome("");
  if (!ready) return fail(ready.error());

  AcpLaneTurn turn{.child_id = run.spec.child_id,
                   .agent_id = agent_id,
                   .prompt = acp_run_prompt(run),
                   .acp_session_id = run.spec.acp_session_id,
                   .working_folder = folder,
                   .permission_mode = run.turn.permission_mode,
                   .children = run.turn.state.subagents,
                   .parent_events = {}};
  if (run.turn.sink) turn.parent_events = [sink = run.turn.sink](const json& part) { sink.send(part); };
  Result<std::string> reply = connection->run_prompt_turn(turn);
  if (cancel.is_raised()) return cancelled_outcome(reply ? std::move(*reply) : std::string());
  if (!reply) return fail(std::move(reply).error());
  TurnOutcome out;
  out.text = std::move(*reply);
  out.iterations = 1;
  return out;
}

}  // namespace

std::string acp_working_folder(const std::string& candidate, const std::string& workspace_root) {
  std::error_code ec;
  if (!candidate.empty() && fs::is_directory(candidate, ec)) return candidate;
  if (!trim_whitespace(workspace_root).empty()) return workspace_root;
  return ".";
}

std::string acp_run_prompt(const ChildRun& run) {
  if (run.spec.acp_prompt) return *run.spec.acp_prompt;
  std::string prompt = run.spec.objective;
  if (!run.spec.resumed) return prompt;
  // The messages that woke the child (send_message) are the reason for this run.
  for (InboxMessage& item : drain_agent_inbox(*run.turn.state.subagents, run.spec.child_id))
    prompt += "\n\n" + inbox_message_text(std::move(item));
  return prompt;
}

ChildRunResult run_acp_child(ChildRun& run, const ChildLaneOps& ops) {
  const HarnessState state = run.turn.state;
  const TurnSink sink = run.turn.sink;

  // A child in the lane folder itself keeps every other writer of it waiting for its run.
  std::optional<FifoSemaphore::Permit> whole_run;
  if (!run.worktree) whole_run = acquire_write_lane(*state.write_lanes, run.parent_workspace);

  auto cancel = std::make_shared<LaneCancel>();
  const std::uint64_t cancel_link = run.turn.cancel.on_cancel([cancel] { cancel->raise(); });
  ChildRunResult outcome = fail(std::string());
  try {
    outcome = prompt_agent(run, *cancel);
  } catch (const std::exception& e) {
    outcome = fail(std::string(e.what()));
  }
  run.turn.cancel.remove_callback(cancel_link);
  cancel->detach();  // the agent stops here, unless a cancel in flight still holds it

  outcome = finish_child_run(run, state, sink, std::move(outcome), ops, EndHistory::FinalAnswer);
  whole_run.reset();
  release_subagent_slot(run.slot);
  return outcome;
}

ChildRunBody acp_lane_run_body(ChildLaneOps ops) {
  return [ops = std::move(ops)](ChildRun& run) { return run_acp_child(run, ops); };
}

}  // namespace torvanel::harness
