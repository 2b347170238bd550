#pragma once
// Persistent shell sessions: a series of one-shot runs that share a working folder. Each run
// is a new shell; a marker line printed after the user's command carries its folder to the
// next run.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/shell/invocation.hpp"
#include "modules/shell/shell_state.hpp"

namespace torvanel::shell {

inline constexpr std::string_view kNoShellSession = "no shell session";

struct ShellSession {
  std::string marker;
  workspace::WorkspaceEnv workspace;
  std::mutex cwd_mutex;
  std::string cwd;
  std::atomic<bool> first_run{true};
};

struct ShellSessionRunResult {
  ShellCommandResult run;
  std::string cwd_after;
};
// {stdout, stderr, exit_code, timed_out, truncated, cwd_after}.
ordered_json to_json(const ShellSessionRunResult& result);

// "__TORVANEL_CWD_" + 16 hex digits of a mixed value + "_" + 16 hex digits of the open
// counter + "__": 50 characters, different for every open of the process.
std::string make_session_marker();

// The four script lines: the command, its status kept, the marker and folder printed, exit.
std::string session_script(std::string_view command, std::string_view marker);

// The output before the marker (trailing line feeds removed) and the trimmed folder line
// after it; the whole output and no folder when the marker is missing.
struct SplitOutput {
  std::string stdout_text;
  std::optional<std::string> folder;
};
SplitOutput split_marker_output(std::string_view output, std::string_view marker);

Result<std::uint32_t> shell_session_open_impl(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                              const std::optional<std::string>& cwd,
                                              const workspace::WorkspaceEnv& workspace);
Result<ShellSessionRunResult> shell_session_run_impl(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                                     std::uint32_t id, std::string_view command,
                                                     const std::optional<std::string>& cwd,
                                                     std::optional<std::uint64_t> timeout_secs,
                                                     const std::optional<workspace::WorkspaceEnv>& workspace);
void shell_session_close_impl(ShellState& state, std::uint32_t id);

}  // namespace torvanel::shell
