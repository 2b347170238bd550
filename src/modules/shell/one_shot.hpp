#pragma once
// One shell command line run to its end: a blocking run with a time limit that kills the
// whole process group, and a detachable run that leaves a slow command running as a
// background shell and answers with its handle.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/result.hpp"
#include "modules/shell/invocation.hpp"
#include "modules/shell/shell_state.hpp"

namespace torvanel::shell {

inline constexpr std::size_t kCaptureLimit = 262'144;
inline constexpr std::chrono::milliseconds kDrainAfterExit{2000};
inline constexpr std::uint64_t kDefaultTimeoutSecs = 30;
inline constexpr std::uint64_t kMaxTimeoutSecs = 300;

// Absent: 30 s; 0: 1 s; above 300: 300 s.
std::chrono::seconds clamp_timeout_secs(std::optional<std::uint64_t> secs);

// Runs `command` in the POSIX shell, capturing at most 262,144 bytes per stream. Past the
// limit the whole process group is killed (before anything else, so nothing it started in
// the group survives) and the answer has `timed_out` and no exit code. Raising `cancel` kills
// the group the same way.
Result<ShellCommandResult> run_shell_command(std::string_view command, const std::optional<std::string>& cwd,
                                             const workspace::WorkspaceEnv& workspace, std::chrono::nanoseconds limit,
                                             const CancelToken* cancel = nullptr);

// Starts `command` as a background shell, registers it, and waits up to the clamped limit.
// A command that ended within the wait leaves no entry behind; a detached one keeps its handle.
Result<ShellCommandResult> run_detachable_command(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                                  std::string_view command, const std::optional<std::string>& cwd,
                                                  const workspace::WorkspaceEnv& workspace,
                                                  std::optional<std::uint64_t> timeout_secs);

}  // namespace torvanel::shell
