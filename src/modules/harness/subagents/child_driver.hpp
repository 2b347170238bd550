#pragma once
// The model-lane run body of a child: what start_child_run's prepared run does on its worker.
//
// A writing child without a lane of its own holds the workspace's write lane for its whole run.
// The child's turn runs to its end; a turn that ended well in a lane is merged back under the
// write lane and then the lane lock (given back in reverse), and its lane removed; a failed or
// cancelled turn's lane is thrown away; a lane whose merge-back failed is kept with its patch.
// Every end is written into the child's record, noticed in the parent's inbox (unless the
// spawning call waits for the result itself) and sent as a "subagent" part on the parent's
// stream. A run whose body unwinds gives its permits and slot back and completes nothing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "modules/harness/subagents/child_runs.hpp"
#include "modules/harness/subagents/merge_back.hpp"

namespace torvanel::harness {

// The key of a workspace's write lane: its canonical path when the folder resolves (so "ws",
// "ws/" and a link to it share one lane), else the text as given.
std::string write_lane_key(std::string_view workspace);
// Waits, in order of arrival and without a limit, for the workspace's one write permit.
FifoSemaphore::Permit acquire_write_lane(KeyedSemaphore& lanes, std::string_view workspace);

// The outcome of one run's turn; the turn loop of the program, or a test's stub.
using ChildTurnRunner = std::function<Result<TurnOutcome>(TurnLoopInput input)>;

// The operations the driver performs on git; tests wrap them to watch their order.
struct ChildLaneOps {
  std::function<Result<std::uint64_t>(const LaneWorktree&)> merge = merge_lane_back;
  std::function<void(LaneWorktree)> remove = remove_lane_worktree;
  std::function<std::optional<LaneLockGuard>(const std::filesystem::path&)> lock = [](const std::filesystem::path& f) {
    return acquire_lane_lock(f);
  };
};

enum class ChildRunEnd : std::uint8_t { Completed, Cancelled, Failed };

// Records the end in the child's record (the last 160 messages of `history` when given),
// clears its running flag, posts the completion notice to its parent when `notify_parent`,
// and rewrites the parent's children file, all under the registry lock. A child without a
// record: nothing happens.
void complete_child_run(SubagentRegistry& registry, std::string_view child_id, ChildRunEnd end,
                        std::optional<std::string> summary, std::optional<std::string> failure,
                        const std::optional<std::vector<ChatMessage>>& history, bool notify_parent);

// The notice text of an end for the child at `path`.
std::string completion_notice_text(ChildRunEnd end, std::string_view path, bool reported_to_parent,
                                   const std::optional<std::string>& summary,
                                   const std::optional<std::string>& failure);

// The summary a completed run records: the final text when it is not blank, untrimmed.
std::string completed_summary(const std::string& final_text);

// Which history a run's end records: the turn's messages, or one assistant message with the
// final answer (a lane whose conversation lives elsewhere, an ACP agent's).
enum class EndHistory : std::uint8_t { TurnMessages, FinalAnswer };

// The end of a run whose outcome is known: its lane merged back (write lane, then lane lock)
// or thrown away, the end recorded (complete_child_run) and sent as the "subagent" part.
// Gives the outcome, or the merge-back's failure text.
ChildRunResult finish_child_run(ChildRun& run, const HarnessState& state, const TurnSink& sink, ChildRunResult outcome,
                                const ChildLaneOps& ops, EndHistory from);

// Drives one prepared run to its end (see above); returns the turn's outcome, or the failure
// text of a failed turn or merge-back.
ChildRunResult drive_child_run(ChildRun& run, const ChildTurnRunner& turn, const ChildLaneOps& ops = {});

// The run body for start_child_run: drive_child_run with `turn`, or the program's turn loop.
ChildRunBody model_lane_run_body(ChildTurnRunner turn = {}, ChildLaneOps ops = {});

}  // namespace torvanel::harness
