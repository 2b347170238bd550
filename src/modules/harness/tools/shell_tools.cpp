#include "modules/harness/tools/shell_tools.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/path_gates.hpp"
#include "modules/security/shell_check.hpp"
#include "modules/shell/background.hpp"
#include "modules/shell/one_shot.hpp"
#include "modules/shell/shell_state.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::harness {

namespace {

constexpr std::string_view kAppHandle = "app handle";

// The root a cache is keyed by, when the turn has one.
std::optional<std::string_view> workspace_root_of(const ToolCallContext& ctx) {
  if (!ctx.workspace_root || trim_whitespace(*ctx.workspace_root).empty()) return std::nullopt;
  return std::string_view(*ctx.workspace_root);
}

// The command and folder of a command tool, checked in order: the command is there, the
// safety check lets it run, the folder passes the sandbox.
struct CheckedCommand {
  std::string command;  // as given, untrimmed
  std::optional<std::string> cwd;
};

Result<CheckedCommand> checked_command(std::string_view tool, const ToolCall& call, const ToolCallContext& ctx) {
  auto command = string_arg(call.arguments, "command", "cmd");
  if (!command) return fail(tool_requires(tool, "command"));
  // The folder is found first, for the check to resolve the paths the line names where it
  // will run, but a refused line is reported before a refused folder.
  auto cwd = resolve_shell_cwd(call.arguments, ctx);
  const std::optional<std::string> runs_in = cwd && *cwd ? **cwd : ctx.workspace_root;
  if (auto refusal = check_shell_command(*command, runs_in)) return fail(std::move(*refusal));
  if (!cwd) return fail(std::move(cwd).error());
  return CheckedCommand{std::move(*command), std::move(*cwd)};
}

// Marks a background command as one this call's session started.
void own_background_handle(const ToolCallContext& ctx, std::uint32_t handle) {
  BackgroundOwners& owners = *ctx.harness.background_owners;
  std::lock_guard lock(owners.mutex);
  owners.session_of[handle] = ctx.session_id;
}

bool session_owns(const ToolCallContext& ctx, std::uint64_t handle) {
  if (handle > std::numeric_limits<std::uint32_t>::max()) return false;
  BackgroundOwners& owners = *ctx.harness.background_owners;
  std::lock_guard lock(owners.mutex);
  auto it = owners.session_of.find(static_cast<std::uint32_t>(handle));
  return it != owners.session_of.end() && it->second == ctx.session_id;
}

// A handle argument names a background command of this session: any other number, a handle
// of another session or of the program's own commands, or one past 32 bits, names none.
Result<std::uint32_t> own_handle_arg(std::uint64_t given, const ToolCallContext& ctx) {
  if (!session_owns(ctx, given))
    return fail(fmt::format("No background process with handle {} in this session", given));
  return static_cast<std::uint32_t>(given);
}

json result_json(const shell::ShellCommandResult& record) {
  json out = {
      {"exit_code", or_null<json>(record.exit_code)},
      {"stderr", record.stderr_text},
      {"stdout", record.stdout_text},
      {"timed_out", record.timed_out},
      {"truncated", record.truncated},
  };
  if (record.detached) out["detached"] = true;
  if (record.handle) out["handle"] = *record.handle;
  return out;
}

}  // namespace

std::optional<std::uint64_t> run_command_timeout_arg(const json& args) { return uint_arg(args, "timeout_secs"); }

ToolExecutionResult run_command_tool(const ToolCall& call, ToolCallContext& ctx) {
  // bash_run shares this code and its texts.
  auto checked = checked_command("run_command", call, ctx);
  if (!checked) return tool_failure(std::move(checked).error());
  auto reach = app_states<shell::ShellState, workspace::WorkspaceRegistry>(ctx);
  if (!reach) return tool_failure(tool_requires_thing("run_command", kAppHandle));
  auto& [shells, registry] = *reach;
  auto record =
      shell::run_detachable_command(*shells, *registry, checked->command, checked->cwd,
                                    workspace::WorkspaceEnv::local(), run_command_timeout_arg(call.arguments));
  if (!record) return tool_failure(std::move(record).error());
  // Any command may have changed the tree, whatever it reports.
  if (auto root = workspace_root_of(ctx)) invalidate_repo_index_cache(*ctx.harness.repo_index_cache, *root);
  if (record->detached && record->handle) {
    own_background_handle(ctx, *record->handle);
    (void)register_shell_job(*ctx.harness.jobs, ctx.session_id, checked->command, checked->cwd, *record->handle);
  }
  return tool_success(result_json(*record));
}

ToolExecutionResult bash_background_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto checked = checked_command("bash_background", call, ctx);
  if (!checked) return tool_failure(std::move(checked).error());
  auto reach = app_states<shell::ShellState, workspace::WorkspaceRegistry>(ctx);
  if (!reach) return tool_failure(tool_requires_thing("bash_background", kAppHandle));
  auto& [shells, registry] = *reach;
  auto handle = shell::background_shell_spawn(*shells, *registry, checked->command, checked->cwd,
                                              workspace::WorkspaceEnv::local());
  if (!handle) return tool_failure(std::move(handle).error());
  own_background_handle(ctx, *handle);
  JobRecord job = register_shell_job(*ctx.harness.jobs, ctx.session_id, checked->command, checked->cwd, *handle);
  return tool_success(json{{"handle", *handle}, {"jobId", job.id}});
}

ToolExecutionResult bash_logs_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto given = uint_arg(call.arguments, "handle");
  if (!given) return tool_failure(tool_requires("bash_logs", "handle", "numeric"));
  const std::uint64_t offset = uint_arg(call.arguments, "since_offset", "sinceOffset").value_or(0);
  auto shells = app_states<shell::ShellState>(ctx);
  if (!shells) return tool_failure(tool_requires_thing("bash_logs", kAppHandle));
  auto handle = own_handle_arg(*given, ctx);
  if (!handle) return tool_failure(std::move(handle).error());
  auto logs = shell::background_shell_logs(*std::get<0>(*shells), *handle, offset);
  if (!logs) return tool_failure(std::move(logs).error());
  return tool_success(json{{"bytes", logs->bytes},
                           {"dropped", logs->dropped},
                           {"exit_code", or_null<json>(logs->exit_code)},
                           {"exited", logs->exited},
                           {"next_offset", logs->next_offset}});
}

ToolExecutionResult bash_list_tool(const ToolCall&, ToolCallContext& ctx) {
  auto shells = app_states<shell::ShellState>(ctx);
  if (!shells) return tool_failure(tool_requires_thing("bash_list", kAppHandle));
  json list = json::array();
  for (const auto& shell : shell::background_shell_list(*std::get<0>(*shells))) {
    if (!session_owns(ctx, shell.handle)) continue;
    list.push_back({{"command", shell.command},
                    {"cwd", or_null<json>(shell.cwd)},
                    {"exit_code", or_null<json>(shell.exit_code)},
                    {"exited", shell.exited},
                    {"handle", shell.handle},
                    {"started_at_ms", shell.started_at_ms}});
  }
  return tool_success(std::move(list));
}

ToolExecutionResult bash_kill_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto given = uint_arg(call.arguments, "handle");
  if (!given) return tool_failure(tool_requires("bash_kill", "handle", "numeric"));
  auto shells = app_states<shell::ShellState>(ctx);
  if (!shells) return tool_failure(tool_requires_thing("bash_kill", kAppHandle));
  auto handle = own_handle_arg(*given, ctx);
  if (!handle) return tool_failure(std::move(handle).error());
  shell::background_shell_kill(*std::get<0>(*shells), *handle);
  return tool_success(json{{"killed", *handle}});
}

}  // namespace torvanel::harness
