/*
 * Gathers what the harness modules offer into two functions: one joins their command tables into a
 * single table, the other creates shared states that handlers look up at run time. A handler such
 * as harness_record_artifact asks its invocation for HarnessState, so the states have to be
 * registered before such a command runs.
 */
#pragma once
// The harness area as the application picks it up: its rows and its shared states.
#include "host/area.hpp"
#include "modules/harness/artifacts/artifact_commands.hpp"
#include "modules/harness/commands.hpp"
#include "modules/harness/context/context_commands.hpp"
#include "modules/harness/eval/eval_fixtures.hpp"
#include "modules/harness/grep_query/grep_commands.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/jobs/job_commands.hpp"
#include "modules/harness/jobs/schedule_runner.hpp"
#include "modules/harness/journal/journal_commands.hpp"
#include "modules/harness/loop_driver/child_followup.hpp"
#include "modules/harness/loop_driver/control_commands.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "modules/harness/memory/memory_commands.hpp"
#include "modules/harness/mutations/mutation_commands.hpp"
#include "modules/harness/permissions/commands.hpp"
#include "modules/harness/redact/redact_commands.hpp"
#include "modules/harness/repo_index/repo_index_commands.hpp"
#include "modules/harness/subagents/child_commands.hpp"
#include "modules/harness/team/team_commands.hpp"
#include "modules/harness/telemetry/telemetry_commands.hpp"
#include "modules/harness/tools/direct_execution.hpp"
#include "modules/harness/verify/entry_points.hpp"

namespace torvanel::harness {

// A module's commands reach the joined table only if its array is named here; including its header
// is not enough.
constexpr auto commands() {
  return host::concat_rows(kHarnessCommands, kTurnEntryCommands, kTurnControlCommands, kJournalCommands, kJobCommands,
                           kMemoryCommands, kPermissionCommands, kMutationCommands, kTelemetryCommands,
                           kArtifactCommands, kGrepQueryCommands, kRepoIndexCommands, kRedactCommands,
                           kDirectToolCommands, kContextCommands, kEvalCommands, kTeamCommands, kChildSessionCommands,
                           kChildFollowupCommands, kVerifyCommands);
}

// The new states go into ctx, and a failure comes back as the Status. The start facts stay unnamed
// because nothing here needs them.
inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<HarnessState, ScheduleRunner>(ctx);
}

}  // namespace torvanel::harness
