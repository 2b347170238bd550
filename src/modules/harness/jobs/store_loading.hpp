#pragma once
// The start-up load of the job and schedule stores, once per process before either is used:
// each store gets its folder ("torvanel" in the local-data folder) and its file's records;
// jobs an earlier process left queued or running become "interrupted". Nothing here fails:
// a missing file leaves an empty list, a damaged one is set aside with a warning.
#include "modules/harness/harness_state.hpp"
#include "modules/harness/jobs/schedule_runner.hpp"

namespace torvanel::host {
struct AppContext;
}

namespace torvanel::harness {

void load_job_store(JobStore& store);
void load_schedule_store(ScheduleStore& store);

// Both loads on the registered HarnessState, then the runner thread on the registered
// ScheduleRunner when `deps` can run a turn: a runner without one would mark schedules
// fired that never ran.
// The schedule runner's bot lookup over the registered bot store: the bot's models, approval
// mode and system prompt (none when the prompt cannot be built); empty without the store.
BotLookup registered_bot_lookup(host::AppContext& app);

void load_job_and_schedule_stores(host::AppContext& app, const ScheduleRunnerDeps& deps);

}  // namespace torvanel::harness
