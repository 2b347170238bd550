#pragma once
// What every shell command outside a terminal shares: the shell it runs in, the environment
// it never sees, the check of its working folder, and the record a one-shot run answers with.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::shell {

struct ShellCommandResult {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  bool truncated = false;
  bool detached = false;
  std::optional<std::uint32_t> handle;
};

// {stdout, stderr, exit_code, timed_out, truncated} then `detached` only when true and
// `handle` only when present.
ordered_json to_json(const ShellCommandResult& result);

inline constexpr std::string_view kCwdNotAccessible = "cwd not accessible: ";
inline constexpr std::string_view kCwdNotDirectory = "cwd is not a directory: ";

// True when a variable of this name must not reach a child (secrets, tokens, credentials,
// connection strings, our own TORVANEL_ variables, WSLENV).
bool is_scrubbed_variable(std::string_view name);
// Removes every scrubbed variable of this process's environment from `env`.
void scrub_child_environment(Environment& env);

// The POSIX shell non-terminal commands run in: bash when it is on the PATH, else sh. Never
// the user's login shell, which may not speak POSIX.
std::filesystem::path posix_shell_path();

// The launcher arguments of a command in a WSL distribution: -d D [--cd CWD] --exec sh -lc CMD.
std::vector<std::string> wsl_shell_arguments(std::string_view distro, std::string_view command,
                                             const std::optional<std::string>& cwd);

// The process that runs `command`: `bash -c command` (or `sh -c`) with the scrubbed
// environment. The working folder is left to the caller. A WSL workspace is refused (its
// distribution name first), since this platform has no distributions.
Result<ProcessSpec> build_shell_invocation(std::string_view command, const workspace::WorkspaceEnv& workspace,
                                           const std::optional<std::string>& cwd);

// The working-folder gate: nullopt when no folder is asked for (absent or blank), else the
// canonical folder, which must exist, be a folder and lie inside an authorised root.
Result<std::optional<std::filesystem::path>> resolve_command_cwd(const workspace::WorkspaceRegistry& registry,
                                                                 const std::optional<std::string>& cwd,
                                                                 const workspace::WorkspaceEnv& workspace);

// Kills every process of the process group `pgid` (SIGKILL); failures are ignored.
void kill_process_tree(pid_t pgid);

}  // namespace torvanel::shell
