#pragma once
// The page's view and steering of background jobs and schedules, and the readers and
// writers the control plane serves its job and schedule requests with.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/command.hpp"
#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/jobs/schedule_store.hpp"

namespace torvanel::harness {

// () -> the job views, newest first, shell jobs refreshed first, log tails of 2,000
// characters.
host::Answer harness_list_jobs(const host::Invocation& inv);
// {"jobId"} -> whether a job changed to cancelled.
host::Answer harness_cancel_job(const host::Invocation& inv);
// () -> the schedule views by runAt, then id.
host::Answer harness_list_schedules(const host::Invocation& inv);
// {"scheduleId"} -> whether a schedule was removed (every one with that id).
host::Answer harness_cancel_schedule(const host::Invocation& inv);
// {"scheduleId", "enabled"} -> whether the schedule was found (the first with that id).
host::Answer harness_set_schedule_enabled(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 5> kJobCommands{{
    {"harness_list_jobs", host::Placement::Pool, host::answer<harness_list_jobs>},
    {"harness_cancel_job", host::Placement::Pool, host::answer<harness_cancel_job>},
    {"harness_list_schedules", host::Placement::Inline, host::answer<harness_list_schedules>},
    {"harness_cancel_schedule", host::Placement::Pool, host::answer<harness_cancel_schedule>},
    {"harness_set_schedule_enabled", host::Placement::Pool, host::answer<harness_set_schedule_enabled>},
}};

// ---- the control plane's readers and writers -------------------------------------------------

// A schedule request: an object whose keys are all optional ("prompt" may not be null);
// errors read "Invalid schedule: <reason>".
Result<ScheduleInput> read_schedule_input(const json& value);
// The same from a request body, where a key given twice is refused too.
Result<ScheduleInput> parse_schedule_input(std::string_view body);
// "shell"/"command", "turn"/"prompt", "verify"/"verification", trimmed and ASCII
// case-folded; none for anything else.
std::optional<JobKind> parse_job_kind(std::string_view text);
// The "spec" of a job request: an object of optional strings and an unsigned 32-bit
// shellHandle.
Result<JobSpec> deserialize_job_spec_content(const json& value);
// The answer to a shell job the safety check refused.
std::string shell_policy_blocked_message(const std::optional<std::string>& reason);
// Each record's view with a log tail of 4,000 characters, in the order given.
std::vector<json> jobs_to_json_list(const std::vector<JobRecord>& records, JobStore& store);

}  // namespace torvanel::harness
