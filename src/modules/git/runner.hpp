#pragma once
// The one runner of every git process: local git from the PATH (or, where a platform has
// them, git inside a WSL distribution), a fixed environment under which git never asks the
// user anything, both output streams captured up to 2 MiB (unless a run lifts the cap) and drained to
// their end, and a
// time limit that kills git's whole process group.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process.hpp"
#include "core/result.hpp"
#include "modules/git/error.hpp"

namespace torvanel::git {

// Bytes kept of each output stream; the rest is read and dropped.
inline constexpr std::size_t kGitOutputCap = 2'097'152;

// Where a run goes: none for this machine, else a WSL distribution's name.
using GitTarget = std::optional<std::string>;

// The limits of git runs. Tests shorten them through ScopedGitTimeLimits.
struct GitTimeLimits {
  std::chrono::milliseconds version{std::chrono::seconds(10)};   // the availability check
  std::chrono::milliseconds network{std::chrono::seconds(120)};  // fetch, pull, push
  std::chrono::milliseconds standard{std::chrono::seconds(30)};  // every other run
};
GitTimeLimits git_time_limits();

class ScopedGitTimeLimits {
 public:
  explicit ScopedGitTimeLimits(GitTimeLimits limits);
  ~ScopedGitTimeLimits();
  ScopedGitTimeLimits(const ScopedGitTimeLimits&) = delete;
  ScopedGitTimeLimits& operator=(const ScopedGitTimeLimits&) = delete;

 private:
  GitTimeLimits previous_;
};

// A finished run. `exit_code` is absent when git was killed (at the time limit, or by a
// signal of someone else's).
struct GitOutput {
  std::string out;  // standard output, raw bytes, at most kGitOutputCap
  std::string err;  // standard error, raw bytes, at most kGitOutputCap (cut silently)
  std::optional<int> exit_code;
  bool timed_out = false;
  bool stdout_truncated = false;

  bool succeeded() const { return !timed_out && exit_code == 0; }
};

// What to start for one run.
struct GitProcessCommand {
  std::string program;
  std::vector<std::string> args;   // after the program name
  std::optional<std::string> cwd;  // unset: the application's own folder
};

// The distribution-name rule (workspace::is_safe_wsl_distro_name) as the plain text error
// "unsafe WSL distro name: <name>".
Status validate_wsl_distro_name(std::string_view name);

// Local: "git -c core.fsmonitor=false <args>", in `folder` when it is not empty. WSL:
// "wsl.exe -d <name> [--cd <folder>] --exec git -c core.fsmonitor=false <args>", with no
// folder of its own; a refused name fails with
// "unsafe WSL distro name: <name>". No shell takes part either way. Fetch, pull, push and
// clone also get "-c protocol.ext.allow=never" before their arguments.
GitResult<GitProcessCommand> git_command_for_target(const GitTarget& target, std::string_view folder,
                                                    std::vector<std::string> args);

// This process's environment without the variables that point git elsewhere, with the fixed
// values that keep git from prompting and from taking optional locks, and in the C locale (the
// output checks match git's English messages).
Environment git_environment();

struct GitRunOptions {
  std::chrono::milliseconds limit = GitTimeLimits{}.standard;
  std::optional<std::string> stdin_bytes;                      // unset: standard input is /dev/null
  std::vector<std::pair<std::string, std::string>> extra_env;  // set after the fixed ones
  // Bytes kept of each output stream. A run whose whole output is its result (a patch that is
  // applied or saved) lifts it: a cut patch would apply half a change.
  std::size_t output_cap = kGitOutputCap;
};

// Runs git to its end (or its limit). A non-zero exit or a time-out is a GitOutput for the
// caller to judge; only a run that could not be built or started is an error. A WSL target
// answers "WSL workspaces are not available on Linux" once its name has passed the rule.
// Status, diff, log, show and blame first look up the filter and textconv drivers the
// repository's own configuration defines and run with those switched off (repo_drivers.hpp)
// and with no signature checks; a look-up that fails is answered as the run.
GitResult<GitOutput> run_git(const GitTarget& target, std::string_view folder, std::vector<std::string> args,
                             const GitRunOptions& options);
// The same with the standard time limit of the moment.
GitResult<GitOutput> run_git(const GitTarget& target, std::string_view folder, std::vector<std::string> args);

// Success, or the classified error of a finished run under the caller's label:
// "<label> timed out", the authentication and host-key errors (read from standard error
// only), else "<label>: <trimmed stderr, else trimmed stdout, else 'unknown git error'>".
GitStatus check_git_output(const GitOutput& output, std::string_view label);

// run_git with the standard limit, judged by check_git_output under `label`.
GitStatus run_git_checked(const GitTarget& target, std::string_view folder, std::vector<std::string> args,
                          std::string_view label);

}  // namespace torvanel::git
