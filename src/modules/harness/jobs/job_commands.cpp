#include "modules/harness/jobs/job_commands.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/shell/shell_state.hpp"

namespace torvanel::harness {

host::Answer harness_list_jobs(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto shells = TRY(inv.state<shell::ShellState>());
  refresh_shell_job_statuses(*state->jobs, *shells);
  json list = json::array();
  for (const auto& job : list_jobs(*state->jobs))
    list.push_back(job_record_to_json(*state->jobs, job, kJobListLogChars));
  return ordered_json(std::move(list));
}

host::Answer harness_cancel_job(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto shells = TRY(inv.state<shell::ShellState>());
  auto id = TRY(inv.arg<std::string>("jobId"));
  return ordered_json(cancel_job(*state->jobs, *shells, id));
}

host::Answer harness_list_schedules(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  return ordered_json(schedules_to_json(list_schedules(*state->schedules)));
}

host::Answer harness_cancel_schedule(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto id = TRY(inv.arg<std::string>("scheduleId"));
  return ordered_json(TRY(cancel_schedule(*state->schedules, id)));
}

host::Answer harness_set_schedule_enabled(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto id = TRY(inv.arg<std::string>("scheduleId"));
  auto enabled = TRY(inv.arg<bool>("enabled"));
  return ordered_json(TRY(set_schedule_enabled(*state->schedules, id, enabled)));
}

Result<ScheduleInput> read_schedule_input(const json& value) {
  if (!value.is_object()) return fail("Invalid schedule: " + jsonread::invalid_type(value, "struct ScheduleInput"));
  auto input = jsonrecord::read<ScheduleInput>(value);
  if (!input) return fail("Invalid schedule: " + input.error());
  return input;
}

Result<ScheduleInput> parse_schedule_input(std::string_view body) {
  auto value = parse_json_strict(body);
  if (!value) return fail("Invalid schedule: " + value.error());
  return read_schedule_input(*value);
}

std::optional<JobKind> parse_job_kind(std::string_view text) {
  const std::string name = ascii_lower(trim_whitespace(text));
  if (name == "shell" || name == "command") return JobKind::Shell;
  if (name == "turn" || name == "prompt") return JobKind::Turn;
  if (name == "verify" || name == "verification") return JobKind::Verification;
  return std::nullopt;
}

Result<JobSpec> deserialize_job_spec_content(const json& value) {
  if (!value.is_object()) return fail(jsonread::invalid_type(value, "struct JobSpec"));
  return jsonrecord::read<JobSpec>(value);
}

std::string shell_policy_blocked_message(const std::optional<std::string>& reason) {
  return reason ? *reason : std::string("Blocked by shell safety policy.");
}

std::vector<json> jobs_to_json_list(const std::vector<JobRecord>& records, JobStore& store) {
  std::vector<json> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(job_record_to_json(store, r, kJobStatusLogChars));
  return out;
}

}  // namespace torvanel::harness
