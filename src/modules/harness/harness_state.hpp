#pragma once
// The agent harness's shared state, registered once at start-up (the ACP agent mode makes a
// private one the same way). It holds no data itself: every member is a shared handle to a
// store with its own lock(s), so a copy of the state reaches the same stores, and the work a
// turn, a tool call or a schedule starts keeps a copy for as long as it runs. Nothing is read
// from disk when it is made; every folder member stays empty until a turn start or a command
// sets it. The stores of the tools, oversight, context and orchestration are their owners'
// types, declared in their folders.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/async.hpp"
#include "modules/harness/artifacts/artifact_index.hpp"
#include "modules/harness/context/context_stores.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/llm/rate_limits.hpp"
#include "modules/harness/loop_driver/running_turns.hpp"
#include "modules/harness/loop_driver/session_flags.hpp"
#include "modules/harness/mutations/mutation_history.hpp"
#include "modules/harness/orchestration/orchestration_stores.hpp"
#include "modules/harness/permissions/permission_states.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"
#include "modules/harness/telemetry/telemetry_store.hpp"
#include "modules/harness/tools/tool_stores.hpp"

namespace torvanel::harness {

struct HarnessState {
  static constexpr std::string_view kStateName = "HarnessState";

  std::shared_ptr<TelemetryStore> telemetry = std::make_shared<TelemetryStore>();
  std::shared_ptr<RepoIndexCache> repo_index_cache = std::make_shared<RepoIndexCache>();
  std::shared_ptr<MutationHistory> mutation_history = std::make_shared<MutationHistory>();
  // One lock per workspace artifact index, shared by its commands and the agent's tool.
  std::shared_ptr<ArtifactIndexLocks> artifact_locks = std::make_shared<ArtifactIndexLocks>();
  std::shared_ptr<ContextCache> context_cache = std::make_shared<ContextCache>();
  std::shared_ptr<MemoryStore> memory = std::make_shared<MemoryStore>();
  std::shared_ptr<SpillStore> spills = std::make_shared<SpillStore>();
  std::shared_ptr<ToolRepeats> tool_repeats = std::make_shared<ToolRepeats>();
  std::shared_ptr<JournalStore> journal = std::make_shared<JournalStore>();
  std::shared_ptr<PermissionStates> permission_states = std::make_shared<PermissionStates>();
  std::shared_ptr<JobStore> jobs = std::make_shared<JobStore>();
  std::shared_ptr<ScheduleStore> schedules = std::make_shared<ScheduleStore>();
  std::shared_ptr<SessionFlagsStore> session_flags = std::make_shared<SessionFlagsStore>();
  std::shared_ptr<RateLimitMarks> rate_limits = std::make_shared<RateLimitMarks>();
  std::shared_ptr<UiWaiters> ui_waiters = std::make_shared<UiWaiters>();
  std::shared_ptr<TodoStore> todos = std::make_shared<TodoStore>();
  std::shared_ptr<RunningTurns> running_turns = std::make_shared<RunningTurns>();
  std::shared_ptr<SubagentRegistry> subagents = std::make_shared<SubagentRegistry>();
  // Text key -> a one-permit semaphore: one writer at a time per key.
  std::shared_ptr<KeyedSemaphore> write_lanes = std::make_shared<KeyedSemaphore>(1);
  std::shared_ptr<TeamStore> teams = std::make_shared<TeamStore>();
  // Images tool results queued for the next model request, by tool call id.
  std::shared_ptr<ToolImageStore> tool_images = std::make_shared<ToolImageStore>();
  // Which session started each background command the agent's tools started.
  std::shared_ptr<BackgroundOwners> background_owners = std::make_shared<BackgroundOwners>();
  // The one counter every interface waiter id ("uitool-<n>", "approval-<n>") is taken from.
  std::shared_ptr<std::atomic<std::uint64_t>> ui_waiter_ids = std::make_shared<std::atomic<std::uint64_t>>(1);
};

// The exit clean-up: takes every running turn out of the map and raises its cancel.
void cancel_all_running_turns(HarnessState& state);

}  // namespace torvanel::harness
