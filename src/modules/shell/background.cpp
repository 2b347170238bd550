#include "modules/shell/background.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <shared_mutex>

#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace torvanel::shell {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void read_pipe(BackgroundShell* record, UniqueFd fd) {
  char block[8192];
  for (;;) {
    pollfd fds[2] = {{fd.get(), POLLIN, 0}, {record->wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(record->output_mutex);
    append_background_output(record->output, std::string_view(block, static_cast<std::size_t>(n)));
  }
  fd.reset();
  record->open_readers.fetch_sub(1, std::memory_order_acq_rel);
  record->announce_progress();
}

void wait_child(BackgroundShell* record) {
  auto status = record->child->wait();
  if (status) {
    if (status->exit_code) {
      record->exit_code.store(*status->exit_code, std::memory_order_relaxed);
      record->has_exit_code.store(true, std::memory_order_relaxed);
    } else if (record->killed.load(std::memory_order_acquire)) {
      // Our own kill reports what a killed command gives everywhere: exit code 1.
      record->exit_code.store(1, std::memory_order_relaxed);
      record->has_exit_code.store(true, std::memory_order_relaxed);
    }
  }
  record->exited.store(true, std::memory_order_release);
  record->announce_progress();
}

}  // namespace

void append_background_output(BackgroundOutput& output, std::string_view chunk) {
  const std::size_t n = chunk.size();
  output.total = saturating_add(output.total, n);
  if (n < output.limit) {
    const std::size_t length = output.bytes.size();
    if (length + n > output.limit) {
      const std::size_t excess = length + n - output.limit;
      output.bytes.erase(output.bytes.begin(), output.bytes.begin() + static_cast<std::ptrdiff_t>(excess));
      output.dropped = saturating_add(output.dropped, excess);
    }
    output.bytes.insert(output.bytes.end(), chunk.begin(), chunk.end());
  } else {
    output.dropped = saturating_add(output.dropped, saturating_add(output.bytes.size(), n - output.limit));
    output.bytes.clear();
    const auto tail = chunk.substr(n - output.limit);
    output.bytes.insert(output.bytes.end(), tail.begin(), tail.end());
  }
}

BackgroundShell::BackgroundShell() : wake(::eventfd(0, EFD_CLOEXEC)) {}

BackgroundShell::~BackgroundShell() {
  if (child && !exited.load(std::memory_order_acquire)) {
    killed.store(true, std::memory_order_release);
    (void)child->kill_group(SIGKILL);
  }
  const std::uint64_t one = 1;
  (void)!::write(wake.get(), &one, sizeof one);
}

void BackgroundShell::announce_progress() {
  // Taking the lock between the change and the notice: a waiter that checked its condition just
  // before the change is then already waiting, and cannot miss the notice.
  { std::lock_guard lock(progress_mutex); }
  progress.notify_all();
}

std::optional<std::int32_t> BackgroundShell::reported_exit_code() const {
  if (!exited.load(std::memory_order_acquire) || !has_exit_code.load(std::memory_order_relaxed)) return std::nullopt;
  return exit_code.load(std::memory_order_relaxed);
}

constexpr auto json_fields(jsonrecord::Of<BackgroundLogs> r) {
  return r.table("BackgroundLogs", r.field("bytes", &BackgroundLogs::bytes),
                 r.field("next_offset", &BackgroundLogs::next_offset), r.field("dropped", &BackgroundLogs::dropped),
                 r.field("exited", &BackgroundLogs::exited), r.nullable("exit_code", &BackgroundLogs::exit_code));
}

constexpr auto json_fields(jsonrecord::Of<BackgroundShellSummary> r) {
  return r.table("BackgroundShellSummary", r.field("handle", &BackgroundShellSummary::handle),
                 r.field("command", &BackgroundShellSummary::command), r.nullable("cwd", &BackgroundShellSummary::cwd),
                 r.field("started_at_ms", &BackgroundShellSummary::started_at_ms),
                 r.field("exited", &BackgroundShellSummary::exited),
                 r.nullable("exit_code", &BackgroundShellSummary::exit_code));
}

ordered_json to_json(const BackgroundLogs& logs) { return jsonrecord::write(logs); }
ordered_json to_json(const BackgroundShellSummary& summary) { return jsonrecord::write(summary); }

Result<std::shared_ptr<BackgroundShell>> spawn_background_process(std::string_view command,
                                                                  const std::optional<std::string>& cwd,
                                                                  const workspace::WorkspaceEnv& workspace) {
  const std::string trimmed(trim_whitespace(command));
  if (trimmed.empty()) return fail(std::string(kEmptyCommand));
  if (cwd) {
    auto host = TRY(workspace::to_host_path(*cwd, workspace));
    std::error_code ec;
    if (!std::filesystem::is_directory(host, ec)) return fail(std::string(kCwdNotDirectory) + *cwd);
  }
  auto spec = TRY(build_shell_invocation(trimmed, workspace, cwd));
  if (workspace.is_local() && cwd) spec.cwd = std::filesystem::path(*cwd);
  auto child = TRY(spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Pipe, Stdio::Pipe}));

  auto record = std::make_shared<BackgroundShell>();
  record->command = trimmed;
  record->cwd = cwd;
  record->started_at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms()));
  UniqueFd out = std::move(child.stdout_pipe());
  UniqueFd err = std::move(child.stderr_pipe());
  record->child = std::make_shared<ChildProcess>(std::move(child));
  if (!record->wake) return fail(call_error("eventfd"));
  record->open_readers.store(2);
  BackgroundShell* self = record.get();
  try {
    record->stdout_reader =
        threads::start("torvanel-shell-bg-out",
                       [self, fd = std::move(out)](std::stop_token) mutable { read_pipe(self, std::move(fd)); });
    record->stderr_reader =
        threads::start("torvanel-shell-bg-err",
                       [self, fd = std::move(err)](std::stop_token) mutable { read_pipe(self, std::move(fd)); });
    record->waiter = threads::start("torvanel-shell-bg-wait", [self](std::stop_token) { wait_child(self); });
  } catch (const std::system_error& e) {
    return fail(e.what());  // the record's end kills the command and joins what started
  }
  return record;
}

std::uint32_t register_background_shell(ShellState& state, std::shared_ptr<BackgroundShell> record) {
  const std::uint32_t handle = state.next_handle.fetch_add(1);
  std::unique_lock lock(state.background_mutex);
  state.background[handle] = std::move(record);
  return handle;
}

Result<std::uint32_t> background_shell_spawn(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                             std::string_view command, const std::optional<std::string>& cwd,
                                             const workspace::WorkspaceEnv& workspace) {
  TRY(resolve_command_cwd(registry, cwd, workspace));
  std::optional<std::string> folder;
  if (cwd && !trim_whitespace(*cwd).empty()) folder = std::string(trim_whitespace(*cwd));
  auto record = TRY(spawn_background_process(command, folder, workspace));
  return register_background_shell(state, std::move(record));
}

namespace {
std::shared_ptr<BackgroundShell> find_background(ShellState& state, std::uint32_t handle) {
  std::shared_lock lock(state.background_mutex);
  auto it = state.background.find(handle);
  return it == state.background.end() ? nullptr : it->second;
}
}  // namespace

Result<BackgroundLogs> background_shell_logs(ShellState& state, std::uint32_t handle, std::uint64_t since_offset) {
  auto record = find_background(state, handle);
  if (!record) return fail(std::string(kNoBackgroundHandle));
  return read_background_output(*record, since_offset);
}

BackgroundLogs read_background_output(BackgroundShell& record, std::uint64_t since_offset) {
  std::string raw;
  BackgroundLogs logs;
  {
    std::lock_guard lock(record.output_mutex);
    const auto& out = record.output;
    const std::uint64_t length = out.bytes.size();
    const std::uint64_t start = out.total >= length ? out.total - length : 0;
    const std::uint64_t index = since_offset > start ? since_offset - start : 0;
    if (index < length) raw.assign(out.bytes.begin() + static_cast<std::ptrdiff_t>(index), out.bytes.end());
    logs.next_offset = out.total;
    logs.dropped = out.dropped;
  }
  logs.exited = record.exited.load(std::memory_order_acquire);
  logs.exit_code = record.reported_exit_code();
  logs.bytes = utf8_lossy(raw);
  return logs;
}

void background_shell_kill(ShellState& state, std::uint32_t handle) {
  std::shared_ptr<BackgroundShell> found;
  {
    std::shared_lock lock(state.background_mutex);
    auto it = state.background.find(handle);
    if (it == state.background.end()) return;
    found = it->second;
  }
  BackgroundShell& record = *found;
  const bool running = !record.exited.load(std::memory_order_acquire);
  // Once the shell itself has ended, its group lives on only in what it left running (which
  // still holds our pipes); that is what is left to end.
  if (!running && record.open_readers.load(std::memory_order_acquire) == 0) return;
  if (running) record.killed.store(true, std::memory_order_release);
  (void)record.child->kill_group(SIGKILL);
  // Callers list the shells right after a stop: the waiter gets a moment to see the end, so
  // the list shows the shell ended rather than running.
  std::unique_lock lock(record.progress_mutex);
  record.progress.wait_for(lock, kKillSettleLimit, [&] { return record.exited.load(std::memory_order_acquire); });
}

std::vector<BackgroundShellSummary> background_shell_list(ShellState& state) {
  std::vector<BackgroundShellSummary> list;
  {
    std::shared_lock lock(state.background_mutex);
    for (const auto& [handle, record] : state.background) {
      list.push_back({handle, record->command, record->cwd, record->started_at_ms,
                      record->exited.load(std::memory_order_acquire), record->reported_exit_code()});
    }
  }
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.handle < b.handle; });
  return list;
}

ShellCommandResult wait_background_shell(BackgroundShell& record, std::uint32_t handle,
                                         std::chrono::milliseconds limit) {
  bool exited = false;
  {
    std::unique_lock lock(record.progress_mutex);
    exited = record.progress.wait_for(lock, limit, [&] { return record.exited.load(std::memory_order_acquire); });
    if (exited) {
      // The readers may still hold the command's last output; give them a bounded moment (a
      // process the command left running can keep the pipes open for ever).
      record.progress.wait_for(lock, kReaderDrainLimit,
                               [&] { return record.open_readers.load(std::memory_order_acquire) == 0; });
    }
  }
  auto logs = read_background_output(record, 0);
  ShellCommandResult result;
  result.stdout_text = std::move(logs.bytes);
  result.truncated = logs.dropped != 0;
  if (exited) {
    result.exit_code = record.reported_exit_code();
  } else {
    result.detached = true;
    result.handle = handle;
  }
  return result;
}

}  // namespace torvanel::shell
