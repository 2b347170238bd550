/*
 * Installs a language server through npm or bun, rustup or go, sends progress events, and keeps a
 * log and a marker in a folder per preset. lsp_install reads the request and moves it to a worker
 * thread; run_install validates it, opens the log and calls the Installer method for the kind.
 * That method runs the package manager as a child process and then looks for the wanted binary.
 * The marker is written last, so marker and binary together let a later request skip the child.
 * Output threads share the log and the progress object and may outlive the run that started them.
 */
#include "modules/lsp/install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/fd.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "host/command.hpp"
#include "modules/lsp/discovery.hpp"
#include "modules/lsp/session.hpp"

namespace torvanel::lsp {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxFieldBytes = 256;
// A line longer than this keeps its start only (it is far past what is ever forwarded).
constexpr std::size_t kMaxStreamLineBytes = 64 * 1024;

bool preset_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}
bool field_char(char c) { return preset_char(c) || c == '@' || c == '/' || c == ':'; }
// A value that began with "-" would be read by the package manager as an option instead of a name;
// "@" is let through for scoped npm packages.
bool field_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@';
}

Status validate_field(std::string_view label, std::string_view value) {
  if (value.empty() || value.size() > kMaxFieldBytes || !std::ranges::all_of(value, field_char))
    return fail(fmt::format("lsp_install: invalid {} {}: only [A-Za-z0-9@._/:-] are allowed", label, value));
  if (!field_start(value.front()))
    return fail(fmt::format("lsp_install: invalid {} {}: must begin with a letter, a digit or @", label, value));
  return ok();
}

// ["a", "b"]
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

std::string exit_status_text(const ExitStatus& status) {
  if (status.exit_code) return fmt::format("ExitStatus({})", *status.exit_code);
  // A child ended by a signal is shown the way shells do it: SIGKILL, number 9, gives
  // ExitStatus(137).
  return fmt::format("ExitStatus({})", 128 + status.signal.value_or(0));
}

// install.log, written whole lines at a time by the install and its output threads.
class InstallLog {
 public:
  explicit InstallLog(UniqueFd fd) : fd_(std::move(fd)) {}
  void line(std::string_view text) {
    std::string bytes(text);
    bytes += '\n';
    // The lock is held over the whole loop because write may take just part of the bytes; without
    // it, lines of the two output threads could be mixed halfway.
    std::lock_guard lock(mutex_);
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(fd_.get(), bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the log is best effort; the install goes on
      at += static_cast<std::size_t>(n);
    }
  }

 private:
  std::mutex mutex_;
  UniqueFd fd_;
};

// The progress events of one install; output lines stop for good once it has finished.
class Progress {
 public:
  Progress(host::Channel channel, std::string preset, std::string method)
      : channel_(std::move(channel)), preset_(std::move(preset)), method_(std::move(method)) {}

  // Takes no lock itself: output and finish call it with mutex_ held, and locking a std::mutex
  // twice on one thread is not allowed. Absent values are passed through or_null, so the keys are
  // the same in all events.
  void send(std::string_view phase, std::optional<std::string> line = std::nullopt,
            std::optional<std::string> path = std::nullopt, std::optional<std::string> error = std::nullopt) {
    (void)channel_.send(ordered_json{{"phase", phase},
                                     {"presetId", preset_},
                                     {"method", method_},
                                     {"line", or_null<ordered_json>(line)},
                                     {"path", or_null<ordered_json>(path)},
                                     {"error", or_null<ordered_json>(error)}});
  }
  void output(std::string line) {
    std::lock_guard lock(mutex_);
    // A line dropped here is still in the log, because stream_lines writes it there first. An
    // overlong line does not use up any of the kMaxOutputEvents allowance.
    if (finished_ || forwarded_ >= kMaxOutputEvents || utf8_scalar_count(line) > kMaxOutputLineChars) return;
    ++forwarded_;
    send("output", std::move(line));
  }
  // The final event; nothing is forwarded after it.
  void finish(std::string_view phase, std::optional<std::string> path, std::optional<std::string> error) {
    // Sharing the lock with output means that a line is either sent before the final event or not
    // at all.
    std::lock_guard lock(mutex_);
    finished_ = true;
    send(phase, std::nullopt, std::move(path), std::move(error));
  }

 private:
  host::Channel channel_;
  std::string preset_, method_;
  std::mutex mutex_;
  bool finished_ = false;
  std::size_t forwarded_ = 0;
};

// Counts the output threads still at work. run raises it before starting a thread and the thread
// lowers it after its last line, so zero means that the output has been passed on.
struct Streams {
  std::atomic<int> open{0};
};

// Owns the pipe end and reads it until end of file or an error, cutting the bytes at "\n". Each
// line goes to the log and then to the progress events; "a\r\n\r\nb" yields "a" and "b", as blank
// lines are skipped.
void stream_lines(UniqueFd fd, InstallLog& log, Progress& progress) {
  std::string pending;
  auto emit = [&](std::string_view raw) {
    // Installers may print any bytes, while the events carry JSON text, so invalid UTF-8 is
    // replaced first.
    std::string text = utf8_lossy(raw);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.empty()) return;
    log.line(text);
    progress.output(std::move(text));
  };
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log.line("! install stream read error: " + call_error("read"));
      break;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        emit(pending);
        pending.clear();
      } else if (pending.size() < kMaxStreamLineBytes) {
        pending.push_back(buffer[i]);
      }
    }
  }
  // The last line may lack a newline; when nothing is pending, emit ignores the empty text.
  emit(pending);
}

struct Installer {
  // A reference, so the request must outlive the Installer. The output threads therefore capture
  // neither of the two.
  const InstallRequest& request;
  threads::ThreadGroup& threads;
  // Shared with the output threads, which may outlive the call until the pipes close.
  std::shared_ptr<InstallLog> log;
  std::shared_ptr<Progress> progress;
  fs::path folder;

  fs::path marker() const { return folder / "INSTALL_OK"; }
  // An error while looking counts as no marker, which merely leads to the install being run again.
  bool has_marker() const {
    std::error_code ec;
    return fs::exists(marker(), ec);
  }
  void already_present(const fs::path& path) {
    log->line(fmt::format("{} already present; {} resolves to {}", marker().string(), request.spec.bin, path.string()));
  }

  // Runs one child without input and with both outputs piped, until it ends or the deadline
  // passes. The result is an error only if the child could not be started, waited for or finished
  // in time; a nonzero exit code is returned as a status, which run_checked judges.
  Result<ExitStatus> run(const fs::path& program, const std::vector<std::string>& args, std::optional<fs::path> gobin) {
    ProcessSpec spec;
    spec.argv.push_back(program.string());
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.die_with_parent = true;
    // The child searches the toolchain folders first, like lsp_resolve_executable. When there is
    // no such list, PATH is not set here.
    if (auto path = lsp_child_path_env()) spec.env.set("PATH", *path);
    if (gobin) spec.env.set("GOBIN", gobin->string());
    auto started = spawn_process(spec, {Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!started) return fail("lsp_install: spawn failed: " + started.error());
    ChildProcess child = std::move(*started);
    // Should this program die mid-install, the guard takes the installer's tree with it.
    auto guard = start_group_guard(child.pgid());
    // Unreaped, the child pins its pid: this descriptor names it and nothing else.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));

    auto streams = std::make_shared<Streams>();
    for (UniqueFd* pipe : {&child.stdout_pipe(), &child.stderr_pipe()}) {
      if (!*pipe) continue;
      auto fd = std::make_shared<UniqueFd>(std::move(*pipe));
      // Counted before the thread exists, or wait_streams could see zero while a thread had yet to
      // read its first byte. The catch below takes the count back, and the install goes on without
      // that stream.
      streams->open.fetch_add(1);
      try {
        threads.start("torvanel-lsp-install-stream", [fd, streams, log = log, progress = progress](std::stop_token) {
          stream_lines(std::move(*fd), *log, *progress);
          streams->open.fetch_sub(1);
        });
      } catch (const std::system_error&) {
        streams->open.fetch_sub(1);
      }
    }

    // Measured on the steady clock, so a change of the system time neither shortens nor extends
    // the limit.
    const auto deadline = Clock::now() + request.timings.deadline;
    for (;;) {
      bool ended = false;
      // A pidfd becomes readable when its process ends, so poll wakes at once; otherwise it
      // returns after one poll interval, which gives the deadline check its turn. An interrupted
      // poll counts as not ended. Where the kernel gives no pidfd, the other branch asks with
      // try_wait and sleeps for the same interval.
      if (pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(request.timings.poll.count()));
        if (n < 0 && errno != EINTR) {
          // The text is taken before the kill and the wait, since their system calls may overwrite
          // errno.
          const std::string error = call_error("poll");
          (void)child.kill_group(SIGKILL);
          (void)child.wait();
          return fail("lsp_install: wait failed: " + error);
        }
        ended = n > 0;
      } else {
        auto status = child.try_wait();
        if (!status) {
          (void)child.kill_group(SIGKILL);
          (void)child.wait();
          return fail("lsp_install: wait failed: " + status.error());
        }
        ended = status->has_value();
        if (!ended) std::this_thread::sleep_for(request.timings.poll);
      }
      // Tested before the deadline, so a child that ended during the last interval counts as
      // finished, not as timed out.
      if (ended) break;
      if (Clock::now() >= deadline) {
        (void)child.kill_group(SIGKILL);
        (void)child.wait();
        log->line("! install process tree killed");
        // Killing the group closes its ends of the pipes, so the output threads reach end of file
        // and the last lines are in the log before the failure is reported.
        wait_streams(*streams);
        return fail(fmt::format("lsp_install: install timed out after {}s and was killed",
                                std::chrono::duration_cast<std::chrono::seconds>(request.timings.deadline).count()));
      }
    }
    // What the installer left running in its group ends with it.
    (void)child.kill_group(SIGKILL);
    // After a pidfd wakeup the child is still unreaped when its group is signalled, so the group
    // id cannot have been reused. The signal does not alter the status of a process that has
    // already ended.
    auto status = child.wait();
    if (!status) return fail("lsp_install: wait failed: " + status.error());
    wait_streams(*streams);
    return *status;
  }

  // The last output lines are logged (and forwarded) before the install goes on. Bounded: a
  // process that left the group may hold a pipe open.
  static void wait_streams(const Streams& streams) {
    // When the time is up the threads are simply left running: their shared pointers keep the log
    // and the progress object alive, and Progress drops lines that arrive after finish.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (streams.open.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  Status run_checked(const fs::path& program, const std::vector<std::string>& args, std::optional<fs::path> gobin) {
    auto status = TRY(run(program, args, std::move(gobin)));
    // After a death by signal exit_code is empty, which compares unequal to 0 and so counts as a
    // failure.
    if (status.exit_code == 0) return ok();
    std::string message = "lsp_install: installer process exited with " + exit_status_text(status);
    log->line(message);
    return fail(std::move(message));
  }

  Result<fs::path> npm() {
    const fs::path packages = folder / "npm";
    const fs::path bin_dir = packages / "node_modules" / ".bin";
    // Marker and binary are both required. A marker whose binary has since been deleted does not
    // stop a new install, nor does a binary left by an install that never got as far as the
    // marker.
    if (has_marker())
      if (auto found = find_executable_in(bin_dir, request.spec.bin)) {
        already_present(*found);
        return *found;
      }
    std::error_code ec;
    fs::create_directories(packages, ec);
    if (ec) return fail(fmt::format("lsp_install: cannot create {}: {}", packages.string(), os_error_text(ec.value())));
    // Its own manifest makes this folder a package root, so that the modules are placed here. Each
    // attempt that gets this far writes it anew, without the dependencies an earlier run recorded.
    const ordered_json manifest{{"name", manifest_name(request.preset_id)}, {"private", true}};
    const fs::path manifest_path = packages / "package.json";
    if (auto written = write_file_atomic(manifest_path, dump_json_pretty(manifest)); !written)
      return fail(fmt::format("lsp_install: cannot write {}: {}", manifest_path.string(), written.error()));
    fs::path program;
    std::vector<std::string> args;
    // npm is preferred and bun is the fallback. Both put their launchers into node_modules/.bin
    // below the given folder, so the check after the install is the same for either.
    if (auto npm = lsp_resolve_executable("npm")) {
      program = *npm;
      args = {"install", "--prefix", packages.string(), "--no-audit", "--no-fund", "--loglevel=info"};
    } else if (auto bun = lsp_resolve_executable("bun")) {
      program = *bun;
      args = {"add", "--cwd", packages.string()};
    } else {
      return fail("toolchain_missing: install Node.js or Bun");
    }
    args.insert(args.end(), request.spec.packages.begin(), request.spec.packages.end());
    log->line(fmt::format("$ {} {}", program.string(), list_text(args)));
    TRY_STATUS(run_checked(program, args, std::nullopt));
    // An exit code of 0 does not prove that the packages provide this binary, so it is looked up
    // again.
    if (auto found = find_executable_in(bin_dir, request.spec.bin)) return *found;
    return fail(
        fmt::format("lsp_install: binary {} not found in {} after install", request.spec.bin, bin_dir.string()));
  }

  // rustup adds the component to its own toolchain, not to the preset folder. The binary is
  // therefore searched with lsp_resolve_executable both before and after, and the preset folder
  // receives just the log and the marker.
  Result<fs::path> rustup() {
    if (has_marker())
      if (auto found = lsp_resolve_executable(request.spec.bin)) {
        already_present(*found);
        return *found;
      }
    auto program = lsp_resolve_executable("rustup");
    if (!program)
      return fail("toolchain_missing: install Rust via rustup (component add is how this server is provided)");
    const std::vector<std::string> args{"component", "add", request.spec.component};
    log->line(fmt::format("$ {} {}", program->string(), list_text(args)));
    TRY_STATUS(run_checked(*program, args, std::nullopt));
    if (auto found = lsp_resolve_executable(request.spec.bin)) return *found;
    return fail(fmt::format("lsp_install: binary {} not found on PATH after install", request.spec.bin));
  }

  // GOBIN makes "go install" put the binary into the preset's bin folder, one of the two places
  // lsp_toolchain_dirs lists for a preset. Unlike in npm, the folder is created before the marker
  // is checked.
  Result<fs::path> go() {
    const fs::path bin_dir = folder / "bin";
    std::error_code ec;
    fs::create_directories(bin_dir, ec);
    if (ec) return fail(fmt::format("lsp_install: cannot create {}: {}", bin_dir.string(), os_error_text(ec.value())));
    if (has_marker())
      if (auto found = find_executable_in(bin_dir, request.spec.bin)) {
        already_present(*found);
        return *found;
      }
    auto program = lsp_resolve_executable("go");
    if (!program) return fail("toolchain_missing: install Go (required to build this server)");
    const std::vector<std::string> args{"install", request.spec.module};
    log->line(fmt::format("$ {} {} (GOBIN={})", program->string(), list_text(args), bin_dir.string()));
    TRY_STATUS(run_checked(*program, args, bin_dir));
    if (auto found = find_executable_in(bin_dir, request.spec.bin)) return *found;
    return fail(
        fmt::format("lsp_install: binary {} not found in {} after install", request.spec.bin, bin_dir.string()));
  }
};

// Arguments for the first log line, which records what was asked for. For npm these are just the
// packages; the full command is logged later, once the program is known.
std::vector<std::string> header_argv(const InstallSpec& spec) {
  switch (spec.kind) {
    case InstallSpec::Kind::Npm: return spec.packages;
    case InstallSpec::Kind::Rustup: return {"component", "add", spec.component};
    case InstallSpec::Kind::Go: break;
  }
  return {"install", spec.module};
}

}  // namespace

// These words appear in the events, the log and the marker, and are the same ones the JSON reader
// accepts as "kind".
std::string_view method_name(InstallSpec::Kind kind) {
  switch (kind) {
    case InstallSpec::Kind::Npm: return "npm";
    case InstallSpec::Kind::Rustup: return "rustup";
    case InstallSpec::Kind::Go: break;
  }
  return "go";
}

// The values end up in a folder name, a file name or an argument list, so run_install calls this
// before it creates anything on disk.
Status validate_install(std::string_view preset_id, const InstallSpec& spec) {
  if (preset_id.empty()) return fail("lsp_install: preset_id is empty");
  if (preset_id.size() > kMaxFieldBytes) return fail(fmt::format("lsp_install: preset_id {} is too long", preset_id));
  if (!std::ranges::all_of(preset_id, preset_char))
    return fail(fmt::format("lsp_install: invalid preset_id {}: only [A-Za-z0-9._-] are allowed", preset_id));
  switch (spec.kind) {
    case InstallSpec::Kind::Npm:
      for (const auto& package : spec.packages) TRY_STATUS(validate_field("npm package", package));
      break;
    case InstallSpec::Kind::Rustup: TRY_STATUS(validate_field("rustup component", spec.component)); break;
    case InstallSpec::Kind::Go: TRY_STATUS(validate_field("go module", spec.module)); break;
  }
  return validate_field("bin", spec.bin);
}

// npm does not accept capital letters in the names of new packages, while a preset id may contain
// them.
std::string manifest_name(std::string_view preset_id) { return "torvanel-lsp-" + ascii_lower(preset_id); }

Result<ordered_json> run_install(const InstallRequest& request, threads::ThreadGroup& threads) {
  const std::string method(method_name(request.spec.kind));
  auto progress = std::make_shared<Progress>(request.on_event, request.preset_id, method);
  std::optional<fs::path> log_path;
  // Sends the final event and builds the error answer in one step, so the two carry the same
  // message. The path is null until log_path is set; after that it names the log.
  auto failed = [&](std::string message) -> Result<ordered_json> {
    progress->finish("failed", log_path ? std::optional(log_path->string()) : std::nullopt, message);
    return fail(std::move(message));
  };

  if (auto valid = validate_install(request.preset_id, request.spec); !valid) return failed(valid.error());
  const fs::path folder = request.base / "toolchains" / "lsp" / request.preset_id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failed(fmt::format("lsp_install: cannot create {}: {}", folder.string(), os_error_text(ec.value())));
  log_path = folder / "install.log";
  // Appending keeps the output of earlier attempts, and O_CLOEXEC keeps the descriptor from being
  // inherited by the package manager.
  UniqueFd log_fd(::open(log_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!log_fd) return failed(fmt::format("lsp_install: cannot open {}: {}", log_path->string(), last_os_error()));
  auto log = std::make_shared<InstallLog>(std::move(log_fd));

  progress->send("starting");
  log->line(
      fmt::format("$ method={} preset={} argv={}", method, request.preset_id, list_text(header_argv(request.spec))));

  Installer installer{request, threads, log, progress, folder};
  // Starts as an error with an empty text that the chosen case replaces.
  Result<fs::path> installed = fail(std::string());
  switch (request.spec.kind) {
    case InstallSpec::Kind::Npm: installed = installer.npm(); break;
    case InstallSpec::Kind::Rustup: installed = installer.rustup(); break;
    case InstallSpec::Kind::Go: installed = installer.go(); break;
  }
  if (!installed) return failed(installed.error());

  progress->send("verifying");
  const ordered_json marker{{"installedAt", static_cast<std::int64_t>(std::time(nullptr))},
                            {"method", method},
                            {"path", installed->string()},
                            {"presetId", request.preset_id}};
  // has_marker tests for existence alone, so the file may appear only after the binary was found.
  // The write is atomic, so an interrupted one leaves no partial marker.
  if (auto written = write_file_atomic(installer.marker(), dump_json_pretty(marker)); !written)
    return failed(fmt::format("lsp_install: cannot write {}: {}", installer.marker().string(), written.error()));
  // In a "done" event the path is the installed binary, whereas in a "failed" one it is the log.
  progress->finish("done", installed->string(), std::nullopt);
  return ordered_json{{"path", installed->string()}, {"logPath", log_path->string()}};
}

void lsp_install(host::Invocation&& inv) {
  auto body = [](const host::Invocation& call) -> Result<ordered_json> {
    // A failure in these first reads is answered as an error without any progress event.
    auto preset_id = TRY(call.arg<std::string>("presetId"));
    auto spec = TRY(call.arg<InstallSpec>("spec"));
    auto channel = TRY(call.channel("onEvent"));
    auto state = TRY(call.state<LspState>());
    InstallRequest request{std::move(preset_id), std::move(spec), channel, {}, state->install_timings};
    auto base = default_app_data_dir();
    if (!base) {
      std::string message = "lsp_install: app data dir unavailable: neither XDG_DATA_HOME nor HOME is set";
      // run_install is not reached on this path, so a temporary Progress sends the final event a
      // listener waits for.
      Progress(channel, request.preset_id, std::string(method_name(request.spec.kind)))
          .finish("failed", std::nullopt, message);
      return fail(std::move(message));
    }
    request.base = *base;
    lsp_remember_app_dir(*base);
    // The output threads join the same group that holds the install thread itself.
    return run_install(request, state->workers);
  };
  auto run = [body](host::Invocation& call) {
    // An exception that escaped from here would leave the call without an answer.
    try {
      call.respond(body(call));
    } catch (...) {
      host::answer_exception(call, std::current_exception());
    }
  };
  auto state = inv.state<LspState>();
  // Without the state there is no thread group to use; body then meets the missing state itself
  // and answers with an error.
  if (!state) return run(inv);
  // Shared so that both the new thread and the fallback in the catch can reach the invocation; inv
  // has been moved from and must not be used below.
  auto held = std::make_shared<host::Invocation>(std::move(inv));
  try {
    (*state)->workers.start("torvanel-lsp-install", [held, run](std::stop_token) { run(*held); });
  } catch (const std::system_error&) {
    run(*held);  // no thread to be had: the caller's thread waits instead
  }
}

}  // namespace torvanel::lsp

namespace torvanel::jsonread {

Result<lsp::InstallSpec> Reader<lsp::InstallSpec>::read(const json& value) {
  using lsp::InstallSpec;
  if (!value.is_object()) return fail(invalid_type(value, "internally tagged enum InstallSpec"));
  auto kind_it = value.find("kind");
  if (kind_it == value.end()) return fail("missing field `kind`");
  // The order must match the enumerators of InstallSpec::Kind, because the position found is cast
  // to that type: "rustup" is at index 1 and has to be the value of Rustup.
  static constexpr std::array<std::string_view, 3> kInds{"npm", "rustup", "go"};
  if (!kind_it->is_string()) return fail(invalid_type(*kind_it, "variant identifier"));
  const auto kind_text = kind_it->get<std::string>();
  auto found = std::ranges::find(kInds, kind_text);
  if (found == kInds.end()) return fail(unknown_variant(kind_text, kInds));
  InstallSpec spec;
  spec.kind = static_cast<InstallSpec::Kind>(found - kInds.begin());
  // Picks the reader from the type of the target field, so one helper serves the package list as
  // well as the plain strings. An absent key is an error, not an empty value.
  auto required = [&]<class T>(std::string_view key, T& into) -> Status {
    auto it = value.find(key);
    if (it == value.end()) return fail(fmt::format("missing field `{}`", key));
    into = TRY(Reader<T>::read(*it));
    return ok();
  };
  // Only the field that belongs to the kind is read; one meant for another kind is ignored, even
  // if it is malformed. "bin" is needed by all three.
  switch (spec.kind) {
    case InstallSpec::Kind::Npm: TRY_STATUS(required("packages", spec.packages)); break;
    case InstallSpec::Kind::Rustup: TRY_STATUS(required("component", spec.component)); break;
    case InstallSpec::Kind::Go: TRY_STATUS(required("module", spec.module)); break;
  }
  TRY_STATUS(required("bin", spec.bin));
  return spec;
}

}  // namespace torvanel::jsonread
