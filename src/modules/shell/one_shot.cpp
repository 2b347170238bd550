#include "modules/shell/one_shot.hpp"

#include <shared_mutex>

#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/shell/background.hpp"

namespace torvanel::shell {

std::chrono::seconds clamp_timeout_secs(std::optional<std::uint64_t> secs) {
  const std::uint64_t s = std::clamp<std::uint64_t>(secs.value_or(kDefaultTimeoutSecs), 1, kMaxTimeoutSecs);
  return std::chrono::seconds(static_cast<std::int64_t>(s));
}

Result<ShellCommandResult> run_shell_command(std::string_view command, const std::optional<std::string>& cwd,
                                             const workspace::WorkspaceEnv& workspace, std::chrono::nanoseconds limit,
                                             const CancelToken* cancel) {
  auto spec = TRY(build_shell_invocation(command, workspace, cwd));
  if (workspace.is_local() && cwd && !cwd->empty()) spec.cwd = std::filesystem::path(*cwd);
  spec.stdout_cap = kCaptureLimit;
  spec.stderr_cap = kCaptureLimit;
  spec.timeout = std::chrono::ceil<std::chrono::milliseconds>(limit);
  spec.drain_after_exit = kDrainAfterExit;
  if (cancel) spec.cancel = *cancel;
  auto output = run_process(spec);
  if (!output) {
    log::get("torvanel_lib::modules::shell")->warn("shell_run_command spawn failed: {}", output.error());
    return fail(output.error());
  }
  ShellCommandResult result;
  result.stdout_text = utf8_lossy(output->out);
  result.stderr_text = utf8_lossy(output->err);
  result.timed_out = output->timed_out;
  if (!output->timed_out) result.exit_code = output->exit_code;
  result.truncated = output->out_truncated || output->err_truncated;
  return result;
}

Result<ShellCommandResult> run_detachable_command(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                                  std::string_view command, const std::optional<std::string>& cwd,
                                                  const workspace::WorkspaceEnv& workspace,
                                                  std::optional<std::uint64_t> timeout_secs) {
  const std::string trimmed(trim_whitespace(command));
  if (trimmed.empty()) return fail(std::string(kEmptyCommand));
  TRY(resolve_command_cwd(registry, cwd, workspace));
  std::optional<std::string> folder;
  if (cwd && !trim_whitespace(*cwd).empty()) folder = std::string(trim_whitespace(*cwd));
  auto record = TRY(spawn_background_process(trimmed, folder, workspace));
  const auto limit = clamp_timeout_secs(timeout_secs);
  const std::uint32_t handle = register_background_shell(state, record);
  ShellCommandResult result = wait_background_shell(*record, handle, limit);
  // A command that ended within its wait was answered without a handle, so nothing can
  // reach its entry again: it goes, or the list would grow with every command. A detached
  // one stays for whoever reads it by handle.
  if (!result.detached) {
    std::unique_lock lock(state.background_mutex);
    state.background.erase(handle);
  }
  return result;  // the record's end (its readers joined) comes here, outside the lock
}

}  // namespace torvanel::shell
