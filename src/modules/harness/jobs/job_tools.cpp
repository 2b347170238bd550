#include "modules/harness/jobs/job_tools.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/jobs/schedule_store.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/shell/shell_state.hpp"

namespace torvanel::harness {

namespace {

// The application's shells, when the call has the application.
std::shared_ptr<shell::ShellState> app_shells(const ToolCallContext& ctx) {
  auto found = app_states<shell::ShellState>(ctx);
  return found ? std::get<0>(*found) : nullptr;
}

void refresh_shell_jobs(const ToolCallContext& ctx) {
  if (auto shells = app_shells(ctx)) refresh_shell_job_statuses(*ctx.harness.jobs, *shells);
}

std::optional<std::string> job_id_arg(const json& args) { return string_arg(args, "job_id", "jobId"); }

}  // namespace

ToolExecutionResult job_list_tool(const ToolCall&, ToolCallContext& ctx) {
  refresh_shell_jobs(ctx);
  JobStore& store = *ctx.harness.jobs;
  json jobs = json::array();
  // A tail of no characters: a log with any text shows as the truncation marker alone.
  for (const JobRecord& job : list_jobs(store)) jobs.push_back(job_record_to_json(store, job, 0));
  return tool_success(json{{"jobs", std::move(jobs)}});
}

ToolExecutionResult job_status_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto id = job_id_arg(call.arguments);
  if (!id) return tool_failure(tool_requires("job_status", "job_id"));
  refresh_shell_jobs(ctx);
  auto job = get_job(*ctx.harness.jobs, *id);
  if (!job) return tool_failure(fmt::format("No job `{}`.", *id));
  return tool_success(job_record_to_json(*ctx.harness.jobs, *job, kJobStatusLogChars));
}

ToolExecutionResult job_cancel_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto id = job_id_arg(call.arguments);
  if (!id) return tool_failure(tool_requires("job_cancel", "job_id"));
  auto shells = app_shells(ctx);
  const bool cancelled =
      shells ? cancel_job(*ctx.harness.jobs, *shells, *id) : mark_job_cancelled(*ctx.harness.jobs, *id);
  return tool_success(json{{"cancelled", cancelled}, {"jobId", *id}});
}

ToolExecutionResult schedule_create_tool(const ToolCall& call, ToolCallContext& ctx) {
  const json& args = call.arguments;
  auto prompt = string_arg(args, "prompt");
  if (!prompt) return tool_failure(tool_requires("schedule_create", "prompt"));
  // Only the snake_case names count here; a runAt or everySecs is not read.
  ScheduleInput input;
  input.prompt = std::move(*prompt);
  input.session_id = ctx.session_id;  // a blank one becomes "scheduled"
  input.run_at = uint_arg(args, "run_at");
  input.delay_secs = uint_arg(args, "delay_secs");
  input.every_secs = uint_arg(args, "every_secs");
  // An interval in any other form (negative, fractional, text) would read as absent and make a
  // repeating schedule a one-shot; null alone counts as no interval.
  if (const json* every = tool_arg(args, "every_secs"); every && !every->is_null() && !input.every_secs)
    return tool_failure(fmt::format("`every_secs` must be a whole number of seconds, at least {}.", kMinEverySecs));
  input.model_id = string_arg(args, "model_id");
  input.bot_id = string_arg(args, "bot_id");
  if (!input.bot_id) input.bot_id = ctx.bot_id;
  input.workspace_root = ctx.workspace_root;
  input.enabled = true;
  input.from_control_plane = ctx.from_control_plane;
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms()));
  auto record = create_schedule(*ctx.harness.schedules, input, now);
  if (!record) return tool_failure(std::move(record).error());
  return tool_success(json{{"schedule", schedule_record_to_json(*record)}});
}

ToolExecutionResult schedule_list_tool(const ToolCall&, ToolCallContext& ctx) {
  return tool_success(json{{"schedules", schedules_to_json(list_schedules(*ctx.harness.schedules))}});
}

ToolExecutionResult schedule_cancel_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto id = string_arg(call.arguments, "schedule_id", "scheduleId");
  if (!id) return tool_failure(tool_requires("schedule_cancel", "schedule_id"));
  auto removed = cancel_schedule(*ctx.harness.schedules, *id);
  if (!removed) return tool_failure(removed.error());
  return tool_success(json{{"removed", *removed}, {"scheduleId", *id}});
}

}  // namespace torvanel::harness
