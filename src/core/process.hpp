#pragma once
// The one way the program starts other programs (git, shells, language servers, tool peers,
// browsers, adb).
//
// Every child:
//   - starts in a process group of its own (or, with `new_session` or a terminal, a session of
//     its own), so killing it kills whatever it started in that group too;
//   - gets an explicit environment (this process's, with names removed or set);
//   - inherits no descriptor besides 0, 1 and 2, whatever flags our other descriptors carry;
//   - starts with every signal at its default action and nothing blocked (SIGPIPE is ignored
//     in this process, from the first spawn on, and must not be ignored in children).
//
// A program name without a "/" is looked up on the PATH the child will have (the default
// "/bin:/usr/bin" when its environment has none). A program that cannot be started is an
// error ("No such file or directory (os error 2)"), never an exit code; so is an argument
// holding a NUL byte, which the child would otherwise receive cut short.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/fd.hpp"
#include "core/result.hpp"

namespace torvanel {

// The variables that point git at a repository, its work tree, index, object store or
// configuration. A git hook or `git rebase --exec` runs us with some of them set; left in
// place they would make every git we start work on that repository instead of the folder we
// give it.
inline constexpr std::array<std::string_view, 18> kGitLocationVariables{
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_NAMESPACE",
    "GIT_CEILING_DIRECTORIES",
    "GIT_COMMON_DIR",
    "GIT_PREFIX",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_SHALLOW_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
};

// A child's environment: this process's environment as it is when the child starts (or
// nothing, from empty()), with the changes made here. A later change of a name replaces an
// earlier one.
class Environment {
 public:
  Environment() = default;
  static Environment empty();

  Environment& set(std::string name, std::string value);
  Environment& remove(std::string name);
  Environment& remove_git_location();

  // The value the child will see, or nullopt when it will not have the name.
  std::optional<std::string> get(std::string_view name) const;
  // The final "NAME=value" list: inherited entries in their order, then the names set here.
  std::vector<std::string> entries() const;

 private:
  bool inherit_ = true;
  std::map<std::string, std::optional<std::string>, std::less<>> changes_;
};

inline constexpr std::size_t kDefaultCaptureCap = 16 * 1024 * 1024;

struct ProcessSpec {
  std::vector<std::string> argv;             // argv[0] is the program
  std::optional<std::filesystem::path> cwd;  // unset: ours
  Environment env;                           // default: ours
  bool new_session = false;                  // setsid: terminals and daemons
  // Set: standard input, output and error are this terminal (the subordinate side of a
  // pseudo-terminal, by path), and the child leads a session of its own with the terminal as
  // its controlling terminal (new_session is implied, ChildStdio and stdin_bytes are ignored).
  std::optional<std::filesystem::path> terminal;
  // The child gets SIGKILL when this program ends, however it ends. The kernel sends that
  // signal when the *thread* that started the child ends, so such children are started from
  // one spawner thread that lives as long as the program: a worker thread that ends never
  // takes a language server or an agent down with it.
  bool die_with_parent = false;

  // The rest is for run_process; spawn_process ignores it.
  std::optional<std::string> stdin_bytes;  // unset: stdin is /dev/null
  std::size_t stdout_cap = kDefaultCaptureCap;
  std::size_t stderr_cap = kDefaultCaptureCap;
  // At the limit, or when `cancel` is cancelled, the whole process group is killed (SIGKILL)
  // and run_process returns only once no process of the group is left alive.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<CancelToken> cancel;
  // Once the child itself has exited, read its pipes at most this much longer: processes it
  // left running in the background may hold them open. Those processes are not killed.
  // Unset: read until every writer has closed them (or the time limit).
  std::optional<std::chrono::milliseconds> drain_after_exit;
};

// How a child ended: an exit gives its code; a signal gives no code, only the signal number.
struct ExitStatus {
  std::optional<int> exit_code;
  std::optional<int> signal;
};

struct ProcessOutput {
  std::optional<int> exit_code;
  std::optional<int> signal;
  bool timed_out = false;
  bool cancelled = false;
  // At most the cap of each stream; the rest was read and dropped, and the flag set.
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  // Every writer had closed stdout before the run stopped (the output is complete even when
  // the run then timed out).
  bool out_closed = false;
  std::uint64_t elapsed_ms = 0;
};

// Runs a program to its end, feeding it `stdin_bytes` and capturing both output streams.
// Fails only when the program could not be started (missing program, missing or unusable
// working folder, ...) or could not be reaped.
Result<ProcessOutput> run_process(const ProcessSpec& spec);

// A pipe to us, /dev/null, or the descriptor this process has there.
enum class Stdio { Pipe, Null, Inherit };

struct ChildStdio {
  Stdio in = Stdio::Pipe;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // When set, the child's standard output or error is a copy of this descriptor of ours (a
  // log file, say) and `out` or `err` is not used. The descriptor stays ours.
  int err_to = -1;
  int out_to = -1;
};

// A long-lived child (a language server, a tool peer, a shell behind pipes). The pipe ends are
// ours alone (close-on-exec) and blocking; take them with std::move, close one with reset().
// wait() and try_wait() belong to one thread; kill_group() and signal() may come from any.
// Dropping a child that was not reaped kills its process group and reaps it.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The child leads its group, so the group id is its pid.
  pid_t pgid() const { return pid_; }

  UniqueFd& stdin_pipe() { return in_; }
  UniqueFd& stdout_pipe() { return out_; }
  UniqueFd& stderr_pipe() { return err_; }

  // Sends `sig` to every process of the group, the child's descendants that stayed in it
  // included. Until wait() reaps the child its zombie keeps the group id from being reused;
  // after that the id stays ours only while some member of the group lives.
  Status kill_group(int sig) const;
  // Sends `sig` to the child alone; through its pidfd, which can never reach a reused pid.
  Status signal(int sig) const;

  // Blocks until the child ends and reaps it. Once reaped, answers the same status again.
  Result<ExitStatus> wait();
  // Blocks until the child ends and tells how, leaving it unreaped: its zombie keeps its pid
  // (and the group and session ids it leads) from being reused. May run on another thread
  // than wait(); nullopt when wait() reaped the child first.
  Result<std::optional<ExitStatus>> wait_unreaped() const;
  // The status when the child has ended (reaping it), nullopt while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // True once the child has ended, without reaping it (its zombie keeps the group id ours, so
  // a later kill_group() cannot reach a stranger). Any thread.
  Result<bool> has_exited() const;

 private:
  friend Result<ChildProcess> spawn_process(const ProcessSpec&, ChildStdio);
  ChildProcess() = default;
  Result<std::optional<ExitStatus>> reap(bool block);
  void end_if_running();

  pid_t pid_ = -1;
  UniqueFd pidfd_;  // empty where the kernel has no pidfd_open
  UniqueFd in_, out_, err_;
  std::optional<ExitStatus> status_;
  std::atomic<bool> reaped_{false};  // read by signal() from other threads
};

Result<ChildProcess> spawn_process(const ProcessSpec& spec, ChildStdio stdio = {});

// A program and its arguments as a spec that starts nothing yet: argv is the program, then the
// arguments; no shell. The caller sets the rest (folder, environment, streams). A ".cmd" or
// ".bat" file is run as itself too: there is no command interpreter to hand it to here.
ProcessSpec build_program_command(std::string program, std::vector<std::string> args);

// The executable file `name` names: itself when it contains a "/", else the first match on
// `search_path` (colon-separated; an empty entry is the current folder), by default this
// process's PATH, or "/bin:/usr/bin" when PATH is unset. Only regular files with execute
// permission match; the answer is absolute.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> search_path = std::nullopt);

// One line of /proc/<pid>/stat: the fields the spawner and the terminals need.
struct ProcStat {
  pid_t pid = 0;
  std::string comm;  // may hold blanks and parentheses
  char state = '?';  // 'Z' zombie, 'X' dead
  pid_t ppid = 0;
  pid_t pgid = 0;
  pid_t session = 0;
};

inline bool is_alive(const ProcStat& p) { return p.state != 'Z' && p.state != 'X'; }

std::optional<ProcStat> parse_proc_stat(std::string_view line);
// Every process visible in /proc now (those that vanish while it reads are skipped).
std::vector<ProcStat> list_processes();
// True while `pid` has a child that has not ended (zombies waiting to be reaped do not count).
bool process_has_children(pid_t pid);

// SIGKILL to every live process `members` picks from a fresh look at /proc, again and again
// until it picks none (a member that was forking when a signal came may have a child the
// signal missed). Bounded: a process stuck in the kernel dies only when the kernel lets it.
// Safe only while the ids `members` matches by stay ours (an unreaped leader pins them).
void kill_until_gone(const std::function<std::vector<pid_t>(const std::vector<ProcStat>&)>& members);
// kill_until_gone for one process group.
void kill_group_and_wait(pid_t pgid);

}  // namespace torvanel
