/*
 * Carries a child run from its prepared turn to its recorded end. drive_child_run takes the
 * parent's write lane when a writer has no lane of its own, runs the turn and hands the outcome to
 * finish_child_run. That step merges the worktree back or drops it, then turns the outcome into
 * one RunEnd. From that RunEnd come the child's record, the parent's inbox notice and the
 * "subagent" part on the sink. The merge has to be settled before the end is recorded, because a
 * failed merge turns a completed turn into a failed run.
 */
#include "modules/harness/subagents/child_driver.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoFinalText = "Completed without final text.";

// Gives the status the record stores. A failed run is stored as Error, while phase_of tells the
// stream "failed".
constexpr ChildSessionStatus status_of(ChildRunEnd end) {
  switch (end) {
    case ChildRunEnd::Completed: return ChildSessionStatus::Completed;
    case ChildRunEnd::Cancelled: return ChildSessionStatus::Cancelled;
    case ChildRunEnd::Failed: break;
  }
  return ChildSessionStatus::Error;
}

constexpr std::string_view phase_of(ChildRunEnd end) {
  switch (end) {
    case ChildRunEnd::Completed: return "completed";
    case ChildRunEnd::Cancelled: return "cancelled";
    case ChildRunEnd::Failed: break;
  }
  return "failed";
}

// How one run ended, as the record, the notice and the part tell it.
struct RunEnd {
  // Starts as Failed, so an end that is not filled in is not told as a success.
  ChildRunEnd end = ChildRunEnd::Failed;
  std::optional<std::string> summary;
  // Also set for a cancelled run, where turn_end gives it the text "Cancelled".
  std::optional<std::string> failure;
  std::optional<std::vector<ChatMessage>> history;
  std::uint32_t iterations = 0;
  std::uint32_t tool_calls = 0;
};

// Leaves summary and history empty, so complete_child_run keeps the ones the record already has.
RunEnd failed_end(std::string failure) { return {.end = ChildRunEnd::Failed, .failure = std::move(failure)}; }

RunEnd turn_end(const TurnOutcome& outcome, EndHistory from) {
  RunEnd end{.history = outcome.messages, .iterations = outcome.iterations, .tool_calls = outcome.tool_calls};
  if (outcome.cancelled) {
    end.end = ChildRunEnd::Cancelled;
    end.summary = outcome.text;
    end.failure = "Cancelled";
  } else {
    end.end = ChildRunEnd::Completed;
    end.summary = completed_summary(outcome.text);
  }
  // Both branches above set the summary, so reading it here is valid. For a blank completed answer
  // the one stored message is the placeholder text.
  if (from == EndHistory::FinalAnswer)
    end.history =
        std::vector<ChatMessage>{ChatMessage{"assistant", *end.summary, std::nullopt, std::nullopt, std::nullopt, {}}};
  return end;
}

json end_part(const ChildRun& run, const RunEnd& end) {
  json part = {{"type", "subagent"},
               {"phase", phase_of(end.end)},
               {"subagentId", run.spec.child_id},
               {"childSessionId", run.spec.child_id},
               {"role", run.spec.role},
               {"runs", run.runs}};
  // A failed part carries just the error. A cancelled one takes the other branch and has the
  // summary and counts of the work done so far.
  if (end.end == ChildRunEnd::Failed) {
    part["error"] = end.failure.value_or("");
  } else {
    part["summary"] = end.summary.value_or("");
    part["iterations"] = end.iterations;
    part["totalToolCalls"] = end.tool_calls;
  }
  return part;
}

}  // namespace

std::string write_lane_key(std::string_view workspace) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(workspace), ec);
  // A folder that does not resolve sets ec instead of throwing. Its key is then the raw text, so
  // two spellings of it get two lanes.
  if (ec || canonical.empty()) return std::string(workspace);
  return canonical.string();
}

FifoSemaphore::Permit acquire_write_lane(KeyedSemaphore& lanes, std::string_view workspace) {
  return lanes.acquire(write_lane_key(workspace));
}

// An answer of spaces and newlines gives the placeholder, while " ok " comes back with its spaces.
std::string completed_summary(const std::string& final_text) {
  return trim_whitespace(final_text).empty() ? std::string(kNoFinalText) : final_text;
}

std::string completion_notice_text(ChildRunEnd end, std::string_view path, bool reported_to_parent,
                                   const std::optional<std::string>& summary,
                                   const std::optional<std::string>& failure) {
  switch (end) {
    case ChildRunEnd::Completed:
      // The parent already has the child's own report, so the summary is not repeated to it.
      if (reported_to_parent)
        return fmt::format("Subagent \"{}\" finished cleanly (it already messaged you its report).", path);
      if (summary) return fmt::format("Subagent \"{}\" completed.\nSummary:\n{}", path, *summary);
      return fmt::format("Subagent \"{}\" completed.", path);
    case ChildRunEnd::Failed: return fmt::format("Subagent \"{}\" failed: {}", path, failure.value_or("unknown error"));
    case ChildRunEnd::Cancelled: break;
  }
  return fmt::format("Subagent \"{}\" was interrupted/cancelled.", path);
}

// The record, the running flag, the notice and the file change under one hold of the registry
// lock, so other holders of the lock see the whole end or none of it.
void complete_child_run(SubagentRegistry& registry, std::string_view child_id, ChildRunEnd end,
                        std::optional<std::string> summary, std::optional<std::string> failure,
                        const std::optional<std::vector<ChatMessage>>& history, bool notify_parent) {
  std::lock_guard lock(registry.mutex);
  const std::string now = format_iso_millis(epoch_millis_now());
  ChildSessionRecord* record = find_child_record(registry, child_id);
  if (!record) return;
  record->status = status_of(end);
  record->updated_at = now;
  record->completed_at = now;
  // A run without a summary leaves the earlier run's in place, but the failure below is
  // overwritten even with none, which clears an old error.
  if (summary) record->summary = summary;
  record->failure = failure;
  if (history) record->history = child_history_from_chat(*history);
  // Copies, so the notice and the save below do not depend on the record pointer while the
  // registry changes.
  const std::string parent = record->parent_session_id;
  const std::string path = record->path;

  bool reported = false;
  if (auto entry = registry.agents.find(child_id); entry != registry.agents.end()) {
    entry->second.running = false;
    reported = entry->second.reported_to_parent;
  }
  if (notify_parent) {
    queue_inbox_message(registry, parent,
                        {.id = make_prefixed_id("msg"),
                         .from_session_id = std::string(child_id),
                         .from_label = path,
                         .text = completion_notice_text(end, path, reported, summary, failure),
                         .created_at_ms = epoch_millis_now(),
                         .kind = InboxMessageKind::CompletionNotice});
  }
  persist_child_records_or_warn(registry, parent);
}

ChildRunResult finish_child_run(ChildRun& run, const HarnessState& state, const TurnSink& sink, ChildRunResult outcome,
                                const ChildLaneOps& ops, EndHistory from) {
  RunEnd end;
  // A failed or cancelled turn is not merged. The exchange empties run.worktree before remove is
  // called, so the run no longer refers to a lane being deleted.
  if (!outcome || outcome->cancelled) {
    end = outcome ? turn_end(*outcome, from) : failed_end(outcome.error());
    if (run.worktree) ops.remove(*std::exchange(run.worktree, std::nullopt));
  } else if (!run.worktree) {
    end = turn_end(*outcome, from);
  } else {
    // The write lane first, then the repository's lane lock; given back in reverse.
    FifoSemaphore::Permit merge_lane = acquire_write_lane(*state.write_lanes, run.parent_workspace);
    std::optional<LaneLockGuard> lane_lock = ops.lock(write_lane_key(run.parent_workspace));  // none: the lane alone
    if (auto merged = ops.merge(*run.worktree)) {
      ops.remove(*std::exchange(run.worktree, std::nullopt));
      // Built after the merge succeeded, so a worktree run is not recorded as Completed while its
      // changes are still outside the parent's workspace.
      end = turn_end(*outcome, from);
    } else {
      // The lane stays where the failure text points; only our hold on it goes.
      run.worktree.reset();
      end = failed_end(merged.error());
      outcome = fail(merged.error());
    }
    lane_lock.reset();
    merge_lane.release();
  }

  complete_child_run(*state.subagents, run.spec.child_id, end.end, end.summary, end.failure, end.history,
                     run.spec.notify_parent);
  // Sent after the record is written, so a listener that looks the child up on this part finds it
  // ended.
  if (sink) sink.send(end_part(run, end));
  return outcome;
}

ChildRunResult drive_child_run(ChildRun& run, const ChildTurnRunner& turn, const ChildLaneOps& ops) {
  // Handles of the run's own: the turn input is handed to the turn whole.
  const HarnessState state = run.turn.state;
  // The state and sink are taken before run.turn is moved away below, since finish_child_run still
  // needs both after the turn.
  const TurnSink sink = run.turn.sink;

  // A writer in the parent's own checkout keeps every other writer of it waiting for its run.
  std::optional<FifoSemaphore::Permit> whole_run;
  if (run.write_mode && run.lane_missing) whole_run = acquire_write_lane(*state.write_lanes, run.parent_workspace);

  TurnLoopInput input = std::move(run.turn);
  // The child gets its own steer queue and compaction flag, so neither is shared with the parent's
  // turn.
  input.steer_queue = std::make_shared<SteerQueue>();
  input.compaction_request = std::make_shared<std::atomic<bool>>(false);
  ChildRunResult outcome = finish_child_run(run, state, sink, turn(std::move(input)), ops, EndHistory::TurnMessages);
  // The lane is held until the end has been recorded, then goes back before the slot does.
  whole_run.reset();
  release_subagent_slot(run.slot);
  return outcome;
}

ChildRunBody model_lane_run_body(ChildTurnRunner turn, ChildLaneOps ops) {
  // An empty runner means the program's turn loop. The services are fetched inside the lambda,
  // once for each run.
  if (!turn) turn = [](TurnLoopInput input) { return run_turn_loop(std::move(input), product_turn_services()); };
  return [turn = std::move(turn), ops = std::move(ops)](ChildRun& run) { return drive_child_run(run, turn, ops); };
}

}  // namespace torvanel::harness
