#include "core/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/sys_call.hpp"
#include "core/threads.hpp"

extern char** environ;

namespace torvanel {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";
// How long a killed group may take to die before we stop waiting for it (a process stuck in
// uninterruptible sleep dies only when the kernel lets it).
constexpr milliseconds kGroupDeathLimit{2000};
// Where the kernel has no pidfd (or no eventfd), how often the loop looks whether the child
// ended (or the run was cancelled).
constexpr milliseconds kExitCheckInterval{10};

// Straight system calls: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_signal_by_pidfd(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// A write to a pipe whose reader is gone must fail with EPIPE, not end this process.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

// A pipe whose two ends are close-on-exec and numbered 3 or above, so that placing the
// child's ends on 0, 1 and 2 can never overwrite another of them.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  auto ends = TRY(sys::pipe2(O_CLOEXEC));
  for (auto& end : ends) {
    if (end.get() > 2) continue;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(call_error("fcntl"));
    end.reset(moved);
  }
  return std::pair(std::move(ends[0]), std::move(ends[1]));
}

ExitStatus decode_wait_status(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
  return {};
}

// waitpid, retried on EINTR. nullopt: not ended yet (only without `block`).
Result<std::optional<ExitStatus>> wait_pid(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (got == pid) return decode_wait_status(status);
    if (got == 0) return std::optional<ExitStatus>();
    if (errno != EINTR) return fail(call_error("waitpid"));
  }
}

// A freshly spawned child and our ends of its pipes.
struct Spawned {
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd in, out, err;
};

// What the child does with one of 0, 1 and 2 before it runs the program.
struct StdioStep {
  int target = 0;
  int dup_from = -1;  // dup2(dup_from, target)
  // Or open(open_path, open_flags) onto target. A copy of its own: a pointer into the Launch
  // would dangle once the Launch is moved (a short path lives inside the string object).
  std::string open_path;
  int open_flags = 0;
};

// Everything a child needs, prepared before it starts: the steps between the spawn and the
// program touch no memory that needs allocating.
struct Launch {
  std::string program;
  std::vector<char*> argv;
  std::vector<std::string> env_entries;
  std::vector<char*> envp;
  bool new_session = false;
  std::optional<std::string> cwd;
  std::string terminal;
  std::vector<StdioStep> steps;
  UniqueFd child_ends[3];  // the child's pipe ends, held until it has started
};

// Puts `target` (0, 1 or 2) on a new pipe or on /dev/null, or leaves ours. For a pipe, `ours`
// receives our end.
Status plan_stdio(Launch& launch, int target, Stdio how, UniqueFd& ours) {
  if (how == Stdio::Inherit) return ok();
  if (how == Stdio::Null) {
    launch.steps.push_back({target, -1, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY});
    return ok();
  }
  auto [read_end, write_end] = TRY(make_pipe());
  UniqueFd& theirs = launch.child_ends[target];
  if (target == 0) {
    theirs = std::move(read_end);
    ours = std::move(write_end);
  } else {
    theirs = std::move(write_end);
    ours = std::move(read_end);
  }
  launch.steps.push_back({target, theirs.get(), {}, 0});
  return ok();
}

Result<Launch> prepare_launch(const ProcessSpec& spec, ChildStdio stdio, Spawned& child) {
  if (spec.argv.empty() || spec.argv[0].empty()) return fail(os_error_text(EINVAL));
  for (const auto& arg : spec.argv)
    if (arg.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  Launch launch;
  // posix_spawnp would search our PATH; the child's is the one that counts.
  launch.program = spec.argv[0];
  if (launch.program.find('/') == std::string::npos) {
    const auto child_path = spec.env.get("PATH");
    auto found = find_program(launch.program, child_path ? std::string_view(*child_path) : kDefaultSearchPath);
    if (!found) return fail(os_error_text(ENOENT));
    launch.program = found->string();
  }
  for (const auto& arg : spec.argv) launch.argv.push_back(const_cast<char*>(arg.c_str()));
  launch.argv.push_back(nullptr);
  launch.env_entries = spec.env.entries();
  for (const auto& entry : launch.env_entries) launch.envp.push_back(const_cast<char*>(entry.c_str()));
  launch.envp.push_back(nullptr);
  if (spec.cwd) launch.cwd = spec.cwd->string();
  launch.new_session = spec.new_session || spec.terminal.has_value();

  if (spec.terminal) {
    // Opened by the session leader without O_NOCTTY: it becomes its controlling terminal.
    launch.terminal = spec.terminal->string();
    launch.steps.push_back({0, -1, launch.terminal, O_RDWR});
    launch.steps.push_back({1, 0, {}, 0});
    launch.steps.push_back({2, 0, {}, 0});
  } else {
    TRY_STATUS(plan_stdio(launch, 0, stdio.in, child.in));
    if (stdio.out_to >= 0) launch.steps.push_back({1, stdio.out_to, {}, 0});
    else TRY_STATUS(plan_stdio(launch, 1, stdio.out, child.out));
    if (stdio.err_to >= 0) launch.steps.push_back({2, stdio.err_to, {}, 0});
    else TRY_STATUS(plan_stdio(launch, 2, stdio.err, child.err));
  }
  return launch;
}

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

Result<pid_t> start_with_posix_spawn(Launch& launch) {
  SpawnAttributes attr;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                (launch.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int rc = ::posix_spawnattr_setflags(attr.get(), flags); rc != 0) return fail(os_error_text(rc));
  ::posix_spawnattr_setpgroup(attr.get(), 0);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);

  SpawnFileActions actions;
  for (const auto& step : launch.steps) {
    int rc = !step.open_path.empty() ? ::posix_spawn_file_actions_addopen(actions.get(), step.target,
                                                                          step.open_path.c_str(), step.open_flags, 0)
                                     : ::posix_spawn_file_actions_adddup2(actions.get(), step.dup_from, step.target);
    if (rc != 0) return fail(os_error_text(rc));
  }
  // Whatever else is open here, inheritable or not, stays here.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); rc != 0) return fail(os_error_text(rc));
  if (launch.cwd) {
    if (int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), launch.cwd->c_str()); rc != 0)
      return fail(os_error_text(rc));
  }
  pid_t pid = -1;
  // glibc reports a failed chdir or exec in the child as posix_spawn's own result.
  if (int rc = ::posix_spawn(&pid, launch.program.c_str(), actions.get(), attr.get(), launch.argv.data(),
                             launch.envp.data());
      rc != 0)
    return fail(os_error_text(rc));
  return pid;
}

// Closes every descriptor from `first` to `last` (inclusive).
void close_range_in_child(unsigned first, unsigned last, int fallback_limit) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  for (int fd = static_cast<int>(first); fd < fallback_limit && static_cast<unsigned>(fd) <= last; ++fd) ::close(fd);
}

// The same start as posix_spawn's, by fork, for what posix_spawn cannot do: the parent-death
// signal. Between fork and exec the child makes only async-signal-safe calls; a failure goes
// back to us as its errno through a close-on-exec pipe.
Result<pid_t> start_with_fork(Launch& launch) {
  auto [report_read, report_write] = TRY(make_pipe());
  const pid_t parent = ::getpid();
  const int report = report_write.get();
  const int open_limit = static_cast<int>(std::min<long>(::sysconf(_SC_OPEN_MAX), 1 << 16));
  sigset_t none;
  sigemptyset(&none);

  const pid_t pid = ::fork();
  if (pid < 0) return fail(call_error("fork"));
  if (pid == 0) {
    auto give_up = [report] {
      const int err = errno;
      [[maybe_unused]] auto n = ::write(report, &err, sizeof err);
      ::_exit(127);
    };
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up();
    // The program may have died between the fork and the line above: then nobody sends it.
    if (::getppid() != parent) ::_exit(127);
    if ((launch.new_session ? ::setsid() : ::setpgid(0, 0)) < 0) give_up();
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      ::sigaction(sig, &action, nullptr);  // SIGKILL, SIGSTOP and the reserved ones refuse: fine
    }
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) give_up();
    for (const auto& step : launch.steps) {
      if (!step.open_path.empty()) {
        const int fd = ::open(step.open_path.c_str(), step.open_flags);
        if (fd < 0) give_up();
        if (fd != step.target) {
          if (::dup2(fd, step.target) < 0) give_up();
          ::close(fd);
        }
      } else if (::dup2(step.dup_from, step.target) < 0) {
        give_up();
      }
    }
    close_range_in_child(3, static_cast<unsigned>(report) - 1, open_limit);
    close_range_in_child(static_cast<unsigned>(report) + 1, ~0U, open_limit);
    if (launch.cwd && ::chdir(launch.cwd->c_str()) != 0) give_up();
    ::execve(launch.program.c_str(), launch.argv.data(), launch.envp.data());
    give_up();
  }

  report_write.reset();
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof err)) {
    (void)wait_pid(pid, true);
    return fail(os_error_text(err));
  }
  return pid;
}

// The one thread that starts children with the parent-death signal: it lives until the
// program's static objects go, so the signal comes only when the program ends.
class Spawner {
 public:
  Spawner() : thread_(threads::start("torvanel-spawner", [this](std::stop_token stop) { loop(stop); })) {}
  ~Spawner() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  Result<pid_t> start(Launch& launch) {
    if (std::this_thread::get_id() == thread_.get_id()) return start_with_fork(launch);
    std::packaged_task<Result<pid_t>()> task([&launch] { return start_with_fork(launch); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return fail(os_error_text(ESRCH));
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  void loop(const std::stop_token& stop) {
    for (;;) {
      std::packaged_task<Result<pid_t>()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, stop, [&] { return !jobs_.empty(); });
        if (jobs_.empty()) {
          stopped_ = true;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::packaged_task<Result<pid_t>()>> jobs_;
  bool stopped_ = false;
  std::jthread thread_;  // last: starts once the rest exists
};

Result<Spawned> spawn_child(const ProcessSpec& spec, ChildStdio stdio) {
  ignore_sigpipe_once();
  Spawned child;
  Launch launch = TRY(prepare_launch(spec, stdio, child));
  if (spec.die_with_parent) {
    static Spawner spawner;
    child.pid = TRY(spawner.start(launch));
  } else {
    child.pid = TRY(start_with_posix_spawn(launch));
  }
  // The unreaped child pins its pid, so this pidfd names the right process.
  child.pidfd.reset(open_pidfd(child.pid));
  return child;
}

// ---- /proc ----------------------------------------------------------------------------------

template <class Int>
bool parse_int(std::string_view text, Int& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<std::string> read_small_file(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// ---- run_process ----------------------------------------------------------------------------

// One output stream: keeps the first `cap` bytes, counts the rest as dropped.
struct Capture {
  UniqueFd fd;
  std::size_t cap = 0;
  std::string bytes;
  bool truncated = false;

  void add(const char* data, std::size_t size) {
    std::size_t room = cap - bytes.size();
    if (size > room) truncated = true;
    bytes.append(data, std::min(size, room));
  }
  // One read; closes the pipe at end of file or on an error.
  void read_once(char* buf) {
    ssize_t n = ::read(fd.get(), buf, kReadChunk);
    if (n > 0) add(buf, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) fd.reset();
  }
  // What is already in the pipe, without waiting for more.
  void read_available(char* buf) {
    for (int i = 0; fd && i < 1024; ++i) {
      ssize_t n = ::read(fd.get(), buf, kReadChunk);
      if (n > 0) add(buf, static_cast<std::size_t>(n));
      else if (n < 0 && errno == EINTR) continue;
      else if (n < 0 && errno == EAGAIN) return;
      else fd.reset();
    }
  }
};

// An eventfd the cancel callback writes to, shared with it: the callback may still be running
// on the cancelling thread after we unregistered it, so the descriptor lives as long as either.
struct Wakeup {
  UniqueFd fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  void ring() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd.get(), &one, sizeof one);
  }
};

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

int poll_wait_ms(Clock::time_point now, std::optional<Clock::time_point> until) {
  if (!until) return -1;
  if (*until <= now) return 0;
  // Rounded up, so the loop never wakes just before the moment and spins.
  auto left = std::chrono::ceil<milliseconds>(*until - now).count();
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool exited_without_pidfd(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT: look, but leave the zombie so the group id stays ours.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

// ---- Environment ----------------------------------------------------------------------------

Environment Environment::empty() {
  Environment env;
  env.inherit_ = false;
  return env;
}

Environment& Environment::set(std::string name, std::string value) {
  changes_[std::move(name)] = std::move(value);
  return *this;
}

Environment& Environment::remove(std::string name) {
  changes_[std::move(name)] = std::nullopt;
  return *this;
}

Environment& Environment::remove_git_location() {
  for (auto name : kGitLocationVariables) remove(std::string(name));
  return *this;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  if (auto it = changes_.find(name); it != changes_.end()) return it->second;
  if (!inherit_) return std::nullopt;
  if (const char* value = ::getenv(std::string(name).c_str())) return std::string(value);
  return std::nullopt;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  if (inherit_) {
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      std::string_view name = text.substr(0, text.find('='));
      if (!changes_.contains(name)) out.emplace_back(text);
    }
  }
  for (const auto& [name, value] : changes_)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

// ---- run_process ----------------------------------------------------------------------------

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  const auto started = Clock::now();
  Spawned child = TRY(spawn_child(spec, {spec.stdin_bytes ? Stdio::Pipe : Stdio::Null, Stdio::Pipe, Stdio::Pipe}));

  Capture out{std::move(child.out), spec.stdout_cap};
  Capture err{std::move(child.err), spec.stderr_cap};
  UniqueFd in = std::move(child.in);
  std::string_view pending = spec.stdin_bytes ? std::string_view(*spec.stdin_bytes) : std::string_view();
  if (in && pending.empty()) in.reset();
  for (int fd : {out.fd.get(), err.fd.get(), in.get()})
    if (fd >= 0) (void)sys::set_nonblocking(fd);

  std::shared_ptr<Wakeup> wakeup;
  std::uint64_t cancel_callback = 0;
  if (spec.cancel) {
    wakeup = std::make_shared<Wakeup>();
    cancel_callback = spec.cancel->on_cancel([wakeup] { wakeup->ring(); });
  }

  const std::optional<Clock::time_point> deadline =
      spec.timeout ? std::optional(started + *spec.timeout) : std::nullopt;
  std::optional<Clock::time_point> drain_deadline;
  bool exited = false;
  bool kill_group = false;
  std::optional<std::string> poll_error;
  ProcessOutput result;
  auto buf = std::make_unique<char[]>(kReadChunk);

  for (;;) {
    if (exited && !out.fd && !err.fd) break;
    const auto now = Clock::now();
    if (spec.cancel && spec.cancel->is_cancelled()) {
      result.cancelled = kill_group = true;
      break;
    }
    if (deadline && now >= *deadline) {
      result.timed_out = kill_group = true;
      break;
    }
    if (drain_deadline && now >= *drain_deadline) break;

    pollfd fds[5];
    nfds_t count = 0;
    auto watch = [&](int fd, short events) -> pollfd* {
      if (fd < 0) return nullptr;
      fds[count] = {fd, events, 0};
      return &fds[count++];
    };
    pollfd* out_poll = watch(out.fd.get(), POLLIN);
    pollfd* err_poll = watch(err.fd.get(), POLLIN);
    pollfd* in_poll = watch(in.get(), POLLOUT);
    pollfd* exit_poll = exited ? nullptr : watch(child.pidfd.get(), POLLIN);
    watch(wakeup && wakeup->fd ? wakeup->fd.get() : -1, POLLIN);

    int wait_ms = poll_wait_ms(now, earliest(deadline, drain_deadline));
    // Without a pidfd (or an eventfd for the cancel) nothing wakes us for those: look often.
    if ((!exited && !child.pidfd) || (spec.cancel && !wakeup->fd))
      wait_ms = wait_ms < 0 ? int(kExitCheckInterval.count()) : std::min(wait_ms, int(kExitCheckInterval.count()));
    if (::poll(fds, count, wait_ms) < 0) {
      if (errno == EINTR) continue;
      poll_error = call_error("poll");
      kill_group = true;
      break;
    }

    if (out_poll && out_poll->revents) out.read_once(buf.get());
    if (err_poll && err_poll->revents) err.read_once(buf.get());
    if (in_poll && in_poll->revents) {
      ssize_t n = ::write(in.get(), pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
      // EPIPE: the child closed its end (or ended) without reading everything; fine.
      if (pending.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) in.reset();
    }
    if (!exited && (child.pidfd ? (exit_poll && exit_poll->revents) : exited_without_pidfd(child.pid))) {
      exited = true;
      if (spec.drain_after_exit) drain_deadline = Clock::now() + *spec.drain_after_exit;
    }
  }

  if (spec.cancel) spec.cancel->remove_callback(cancel_callback);
  in.reset();
  result.out_closed = !out.fd;
  if (kill_group) {
    kill_group_and_wait(child.pid);
    // What the group wrote before it died is still in the pipes.
    out.read_available(buf.get());
    err.read_available(buf.get());
  }
  out.fd.reset();
  err.fd.reset();

  ExitStatus status = TRY(wait_pid(child.pid, true)).value_or(ExitStatus{});
  if (poll_error) return fail(*poll_error);
  result.exit_code = status.exit_code;
  result.signal = status.signal;
  result.out = std::move(out.bytes);
  result.err = std::move(err.bytes);
  result.out_truncated = out.truncated;
  result.err_truncated = err.truncated;
  result.elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - started).count());
  return result;
}

// ---- spawn_process --------------------------------------------------------------------------

Result<ChildProcess> spawn_process(const ProcessSpec& spec, ChildStdio stdio) {
  Spawned spawned = TRY(spawn_child(spec, stdio));
  ChildProcess child;
  child.pid_ = spawned.pid;
  child.pidfd_ = std::move(spawned.pidfd);
  child.in_ = std::move(spawned.in);
  child.out_ = std::move(spawned.out);
  child.err_ = std::move(spawned.err);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(std::move(other.status_)),
      reaped_(other.reaped_.load()) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end_if_running();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    status_ = std::move(other.status_);
    reaped_ = other.reaped_.load();
  }
  return *this;
}

ChildProcess::~ChildProcess() { end_if_running(); }

void ChildProcess::end_if_running() {
  in_.reset();
  out_.reset();
  err_.reset();
  if (pid_ > 0 && !reaped_) {
    (void)kill_group(SIGKILL);
    (void)reap(true);
  }
}

Status ChildProcess::kill_group(int sig) const {
  if (pid_ <= 0) return fail(os_error_text(ESRCH));
  if (::kill(-pid_, sig) != 0) return fail(call_error("kill"));
  return ok();
}

Status ChildProcess::signal(int sig) const {
  if (pid_ <= 0) return fail(os_error_text(ESRCH));
  if (pidfd_) {
    if (send_signal_by_pidfd(pidfd_.get(), sig) != 0) return fail(call_error("pidfd_send_signal"));
    return ok();
  }
  // Without a pidfd, a reaped pid may already belong to someone else.
  if (reaped_) return fail(os_error_text(ESRCH));
  if (::kill(pid_, sig) != 0) return fail(call_error("kill"));
  return ok();
}

Result<std::optional<ExitStatus>> ChildProcess::reap(bool block) {
  if (status_) return status_;
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  auto status = TRY(wait_pid(pid_, block));
  if (status) {
    status_ = status;
    reaped_ = true;
  }
  return status;
}

Result<ExitStatus> ChildProcess::wait() {
  auto status = TRY(reap(true));
  return status.value_or(ExitStatus{});
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() { return reap(false); }

Result<bool> ChildProcess::has_exited() const {
  if (reaped_) return true;
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  for (;;) {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0) return info.si_pid == pid_;
    if (errno == EINTR) continue;
    if (errno == ECHILD) return true;  // reaped meanwhile by wait() on another thread
    return fail(call_error("waitid"));
  }
}

Result<std::optional<ExitStatus>> ChildProcess::wait_unreaped() const {
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  for (;;) {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    if (rc == 0 && info.si_pid == pid_) {
      if (info.si_code == CLD_EXITED) return std::optional(ExitStatus{info.si_status, std::nullopt});
      return std::optional(ExitStatus{std::nullopt, info.si_status});
    }
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 && errno == ECHILD) return std::optional<ExitStatus>();
    return fail(call_error("waitid"));
  }
}

ProcessSpec build_program_command(std::string program, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(std::move(program));
  for (auto& arg : args) spec.argv.push_back(std::move(arg));
  return spec;
}

// ---- PATH lookup ----------------------------------------------------------------------------

std::optional<fs::path> find_program(std::string_view name, std::optional<std::string_view> search_path) {
  if (name.empty()) return std::nullopt;
  auto is_program = [](const fs::path& candidate) {
    struct stat st {};
    return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
  };
  std::error_code ec;
  if (name.find('/') != std::string_view::npos) {
    fs::path candidate(name);
    if (!is_program(candidate)) return std::nullopt;
    auto absolute = fs::absolute(candidate, ec);
    return ec ? candidate : absolute;
  }
  std::string_view dirs = kDefaultSearchPath;
  std::string ours;
  if (search_path) {
    dirs = *search_path;
  } else if (const char* path = ::getenv("PATH")) {
    ours = path;
    dirs = ours;
  }
  for (;;) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
    if (is_program(candidate)) {
      auto absolute = fs::absolute(candidate, ec);
      return ec ? candidate : absolute;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// ---- /proc ----------------------------------------------------------------------------------

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  // "pid (comm) state ppid pgrp session ...": comm is whatever the program named itself,
  // blanks and ")" included, so it ends at the last ")".
  const auto open = line.find(" (");
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) return std::nullopt;
  ProcStat stat;
  if (!parse_int(line.substr(0, open), stat.pid)) return std::nullopt;
  stat.comm = std::string(line.substr(open + 2, close - open - 2));
  std::string_view rest = line.substr(close + 1);
  std::string_view fields[4];
  for (auto& field : fields) {
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    const auto end = std::min(rest.find(' '), rest.size());
    field = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  if (fields[0].size() != 1) return std::nullopt;
  stat.state = fields[0][0];
  if (!parse_int(fields[1], stat.ppid) || !parse_int(fields[2], stat.pgid) || !parse_int(fields[3], stat.session))
    return std::nullopt;
  return stat;
}

std::vector<ProcStat> list_processes() {
  std::vector<ProcStat> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir.get())) {
    pid_t pid = 0;
    if (!parse_int(std::string_view(entry->d_name), pid)) continue;
    const std::string path = "/proc/" + std::string(entry->d_name) + "/stat";
    if (auto text = read_small_file(path.c_str()))
      if (auto stat = parse_proc_stat(*text)) out.push_back(std::move(*stat));
  }
  return out;
}

void kill_until_gone(const std::function<std::vector<pid_t>(const std::vector<ProcStat>&)>& members) {
  const auto give_up = Clock::now() + kGroupDeathLimit;
  auto pause = milliseconds(1);
  for (;;) {
    const auto alive = members(list_processes());
    if (alive.empty() || Clock::now() >= give_up) return;
    for (pid_t pid : alive) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, milliseconds(20));
  }
}

void kill_group_and_wait(pid_t pgid) {
  // The whole group at once first; the look at /proc then catches what was forking meanwhile.
  ::kill(-pgid, SIGKILL);
  kill_until_gone([pgid](const std::vector<ProcStat>& all) {
    std::vector<pid_t> members;
    for (const auto& p : all)
      if (p.pgid == pgid && is_alive(p)) members.push_back(p.pid);
    return members;
  });
}

bool process_has_children(pid_t pid) {
  const auto all = list_processes();
  return std::any_of(all.begin(), all.end(), [&](const ProcStat& p) { return p.ppid == pid && is_alive(p); });
}

}  // namespace torvanel
