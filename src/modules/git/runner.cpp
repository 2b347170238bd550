#include "modules/git/runner.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/git/repo_drivers.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/wsl.hpp"

namespace torvanel::git {

namespace {

std::mutex limits_mutex;
GitTimeLimits current_limits;

// Variables set on every git run, on top of the inherited environment.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFixedEnvironment{{
    {"GIT_TERMINAL_PROMPT", "0"},
    {"GIT_ASKPASS", ""},
    {"SSH_ASKPASS", ""},
    {"GIT_OPTIONAL_LOCKS", "0"},
    {"GCM_INTERACTIVE", "Never"},
    {"GCM_PROVIDER", ""},
    {"LC_ALL", "C"},
}};

// Phrases of git's (and ssh's) standard error that mean the remote wants credentials.
constexpr std::array<std::string_view, 5> kAuthPhrases{
    "could not read username",       "could not read password", "authentication failed",
    "permission denied (publickey)", "invalid credentials",
};

// After git itself has exited, how long its pipes are still read: a helper it left running
// in the background must not hold the run open until the time limit.
constexpr std::chrono::milliseconds kDrainAfterExit{2000};

// Options given before every git subcommand. A repository's own configuration must never name
// a program that our runs start: a folder downloaded with a `.git` inside would otherwise run
// its fsmonitor hook on the first status or diff. (Filter and textconv drivers are sorted out
// per run below; core.sshCommand stays as git applies it.)
constexpr std::array<std::string_view, 2> kFixedOptions{"-c", "core.fsmonitor=false"};

// The runs that talk to a remote never take the ext:: transport, which runs any command its
// address names, whatever the repository's configuration allows.
constexpr std::array<std::string_view, 4> kTransferSubcommands{"fetch", "pull", "push", "clone"};
constexpr std::array<std::string_view, 2> kTransferOptions{"-c", "protocol.ext.allow=never"};

// The runs that only read the repository, started by the panel on its own: the filter and
// textconv drivers only the repository's configuration defines do not run in them
// (repo_drivers.hpp), nor a signature check with a program that configuration names.
constexpr std::array<std::string_view, 5> kReadingSubcommands{"status", "diff", "log", "show", "blame"};

// Where the subcommand of a git argument list is: the first argument that is no option (nor
// the value of -c or -C); the list's size when there is none. A run that names a repository of
// its own through --git-dir (a snapshot's shadow repository, whose configuration is ours) has
// the folder as its first plain argument, and so no subcommand these rules know.
std::size_t subcommand_index(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-c" || args[i] == "-C") ++i;
    else if (!args[i].starts_with('-')) return i;
  }
  return args.size();
}

std::string_view subcommand_of(const std::vector<std::string>& args) {
  const std::size_t at = subcommand_index(args);
  return at < args.size() ? std::string_view(args[at]) : std::string_view();
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string_view first_line(std::string_view text) {
  auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

GitTimeLimits git_time_limits() {
  std::lock_guard lock(limits_mutex);
  return current_limits;
}

ScopedGitTimeLimits::ScopedGitTimeLimits(GitTimeLimits limits) {
  std::lock_guard lock(limits_mutex);
  previous_ = std::exchange(current_limits, limits);
}

ScopedGitTimeLimits::~ScopedGitTimeLimits() {
  std::lock_guard lock(limits_mutex);
  current_limits = previous_;
}

Status validate_wsl_distro_name(std::string_view name) {
  if (workspace::is_safe_wsl_distro_name(name)) return ok();
  return fail(fmt::format("unsafe WSL distro name: {}", name));
}

GitResult<GitProcessCommand> git_command_for_target(const GitTarget& target, std::string_view folder,
                                                    std::vector<std::string> args) {
  if (one_of(subcommand_of(args), kTransferSubcommands))
    args.insert(args.begin(), kTransferOptions.begin(), kTransferOptions.end());
  args.insert(args.begin(), kFixedOptions.begin(), kFixedOptions.end());
  GitProcessCommand command;
  if (!target) {
    command.program = "git";
    command.args = std::move(args);
    if (!folder.empty()) command.cwd = std::string(folder);
    return command;
  }
  if (!workspace::is_safe_wsl_distro_name(*target))
    return git_fail(GitError::command_failed("unsafe WSL distro name", *target));
  command.program = "wsl.exe";
  command.args = {"-d", *target};
  if (!folder.empty()) {
    command.args.emplace_back("--cd");
    command.args.emplace_back(folder);
  }
  command.args.emplace_back("--exec");
  command.args.emplace_back("git");
  for (auto& arg : args) command.args.push_back(std::move(arg));
  return command;
}

Environment git_environment() {
  Environment env;
  env.remove_git_location();
  for (const auto& [name, value] : kFixedEnvironment) env.set(std::string(name), std::string(value));
  return env;
}

namespace {

// The configuration a reading run adds last (through GIT_CONFIG_COUNT, so a driver name may
// hold any character). When the look-up does not succeed, its run is answered in place of the
// reading run's: that run would read the same configuration.
struct ReadingConfig {
  std::vector<std::pair<std::string, std::string>> entries{{"log.showSignature", "false"}};
  std::optional<GitOutput> failed;
};

GitResult<ReadingConfig> reading_config(const GitTarget& target, std::string_view folder,
                                        const std::vector<std::string>& args, const GitRunOptions& options) {
  ReadingConfig out;
  // The same repository as the run's: its options before the subcommand come along.
  std::vector<std::string> lookup(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(subcommand_index(args)));
  for (std::string_view arg : {"config", "--show-scope", "-z", "--get-regexp"}) lookup.emplace_back(arg);
  lookup.emplace_back(kDriverCommandKeys);
  auto listing = TRY(run_git(target, folder, std::move(lookup), GitRunOptions{.limit = options.limit}));
  // 1: no key matched.
  if (listing.timed_out || (listing.exit_code != 0 && listing.exit_code != 1)) {
    out.failed = std::move(listing);
    return out;
  }
  for (auto& entry : repo_driver_overrides(listing.out)) out.entries.push_back(std::move(entry));
  return out;
}

}  // namespace

GitResult<GitOutput> run_git(const GitTarget& target, std::string_view folder, std::vector<std::string> args,
                             const GitRunOptions& options) {
  const bool reading = one_of(subcommand_of(args), kReadingSubcommands);
  std::optional<ReadingConfig> config;
  // (A WSL target is refused below before anything runs.)
  if (reading && !target) config = TRY(reading_config(target, folder, args, options));
  auto command = git_command_for_target(target, folder, std::move(args));
  if (!command) return git_fail(std::move(command).error());
  // There are no distributions on this platform; the command line above is still checked.
  if (target) return git_fail(GitError::command_failed(workspace::kWslUnavailable));
  std::vector<std::pair<std::string, std::string>> added_config;
  if (config) {
    if (config->failed) return std::move(*config->failed);
    added_config = std::move(config->entries);
  }

  ProcessSpec spec;
  spec.argv.reserve(command->args.size() + 1);
  spec.argv.push_back(std::move(command->program));
  for (auto& arg : command->args) spec.argv.push_back(std::move(arg));
  if (command->cwd) spec.cwd = std::filesystem::path(*command->cwd);
  // A session of its own, so git has no controlling terminal: ssh and credential helpers
  // open /dev/tty to ask for a passphrase or a host-key confirmation, which would stop the
  // run until its time limit; without a terminal they fail at once.
  spec.new_session = true;
  spec.env = git_environment();
  if (!added_config.empty()) {
    spec.env.set("GIT_CONFIG_COUNT", std::to_string(added_config.size()));
    for (std::size_t i = 0; i < added_config.size(); ++i) {
      spec.env.set(fmt::format("GIT_CONFIG_KEY_{}", i), std::move(added_config[i].first));
      spec.env.set(fmt::format("GIT_CONFIG_VALUE_{}", i), std::move(added_config[i].second));
    }
  }
  for (const auto& [name, value] : options.extra_env) spec.env.set(name, value);
  spec.stdin_bytes = options.stdin_bytes;
  spec.stdout_cap = options.output_cap;
  spec.stderr_cap = options.output_cap;
  spec.timeout = options.limit;
  spec.drain_after_exit = kDrainAfterExit;

  auto run = run_process(spec);
  if (!run) return git_fail(GitError::spawn_failed(run.error()));

  GitOutput output;
  output.out = std::move(run->out);
  output.err = std::move(run->err);
  output.timed_out = run->timed_out;
  output.exit_code = run->timed_out ? std::nullopt : run->exit_code;
  output.stdout_truncated = run->out_truncated;
  return output;
}

GitResult<GitOutput> run_git(const GitTarget& target, std::string_view folder, std::vector<std::string> args) {
  return run_git(target, folder, std::move(args), GitRunOptions{.limit = git_time_limits().standard});
}

GitStatus check_git_output(const GitOutput& output, std::string_view label) {
  if (output.timed_out) return git_fail(GitError::timed_out(label));
  if (output.exit_code == 0) return {};

  const std::string err_text = utf8_lossy(output.err);
  const std::string out_text = utf8_lossy(output.out);
  const std::string_view err = trim_whitespace(err_text);
  const std::string_view out = trim_whitespace(out_text);

  const std::string lowered = ascii_lower(err);
  for (std::string_view phrase : kAuthPhrases)
    if (lowered.find(phrase) != std::string::npos) return git_fail(GitError::auth_required(first_line(err)));
  if (lowered.find("host key verification failed") != std::string::npos) return git_fail(GitError::host_key_failed());

  std::string_view detail = !err.empty() ? err : !out.empty() ? out : std::string_view("unknown git error");
  return git_fail(GitError::command_failed(label, detail));
}

GitStatus run_git_checked(const GitTarget& target, std::string_view folder, std::vector<std::string> args,
                          std::string_view label) {
  auto run = run_git(target, folder, std::move(args));
  if (!run) return git_fail(std::move(run).error());
  return check_git_output(*run, label);
}

}  // namespace torvanel::git
