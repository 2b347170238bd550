/*
 * Runs language servers as child processes and carries messages to them from the command layer. A
 * spawn starts the child and a guard process, hands stdout to a StdoutPump, and starts workers for
 * stderr, memory use, stdin writes and the final wait; the session enters the shared registry only
 * after that. Outgoing messages are framed and written to the pipe at once where possible,
 * otherwise queued for the writer. A kill signals the process group and leaves the reaping to the
 * waiter, which also unregisters the session and sends the exit notice. Workers hold the session
 * strongly and the registry weakly, and reap_mutex keeps signals and measurements from touching a
 * process id that has been reaped.
 */
#include "modules/lsp/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/hop_trace.hpp"
#include "core/log.hpp"
#include "core/sys_call.hpp"
#include "core/text.hpp"
#include "modules/lsp/discovery.hpp"
#include "modules/lsp/framing.hpp"
#include "modules/lsp/stdout_pump.hpp"
#include "modules/shell/invocation.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::lsp {

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> lsp_log() { return log::get("torvanel_lib::modules::lsp"); }
std::shared_ptr<spdlog::logger> session_log() { return log::get("torvanel_lib::modules::lsp::session"); }

std::string some_or_none(const std::optional<int>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

// ---- threads ------------------------------------------------------------------------------

void stderr_line(LspSession& session, std::string& line) {
  // Blank lines are dropped here, which also covers the reader's closing call when the stream
  // ended on a newline.
  if (line.empty()) return;
  // The byte cap in stderr_reader can cut a multi-byte character in two, and the tail later goes
  // into a JSON notice, so the raw bytes are converted first.
  std::string text = utf8_lossy(line);
  line.clear();
  session_log()->debug("lsp id={} stderr: {}", session.id, text);
  std::lock_guard lock(session.tail_mutex);
  // Making room before the push keeps the tail at kStderrTailLines at most, with the oldest line
  // lost first.
  if (session.stderr_tail.size() >= kStderrTailLines) session.stderr_tail.pop_front();
  session.stderr_tail.push_back(std::move(text));
}

// Drains stderr until it closes, so the server does not block on a full pipe. Bytes past
// kStderrLineBytes are read and discarded up to the next newline, which bounds memory for a server
// that writes without line breaks. The descriptor is owned here and closes on return.
void stderr_reader(const std::shared_ptr<LspSession>& session, UniqueFd err) {
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(err.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file, reached once every process holding the write end has closed it; a read
    // error ends the loop the same way.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') stderr_line(*session, line);
      else if (line.size() < kStderrLineBytes) line.push_back(buffer[i]);
    }
  }
  // A last line without a newline is still sitting in the buffer and must reach the tail before
  // the flag is set: the release store pairs with the waiter's acquire load, which then reads the
  // tail.
  stderr_line(*session, line);
  session->stderr_done.store(true, std::memory_order_release);
}

// True when the server ended (or the program is stopping) within `period`.
bool wait_for_exit(LspSession& session, const std::stop_token& stop, std::chrono::milliseconds period) {
  // The wait takes the stop token, so a stop request cuts the period short instead of being
  // noticed only at its end.
  std::unique_lock lock(session.exit_mutex);
  session.exit_cv.wait_for(lock, stop, period, [&] { return session.exited.load(); });
  return session.exited.load() || stop.stop_requested();
}

// Leaves the server unmeasured for the grace period, then compares its resident size with the
// budget every measure_every until it exits, is killed or the program stops. The budget applies to
// the server's own process, not to children it starts.
void memory_watch(const std::shared_ptr<LspSession>& session, std::uint64_t budget_mb, const LspTimings& timings,
                  const ResidentReader& resident, const std::stop_token& stop) {
  const auto grace_end = Clock::now() + timings.grace;
  for (auto now = Clock::now(); now < grace_end; now = Clock::now()) {
    // Rounding up keeps a remainder below one millisecond from becoming a zero wait that would
    // spin. With a grace of 2500 ms and a check of 1000 ms, the waits are about 1000, 1000 and 500
    // ms.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(grace_end - now);
    if (wait_for_exit(*session, stop, std::min(timings.grace_check, left))) return;
  }
  for (;;) {
    if (session->exited.load() || stop.stop_requested()) return;
    std::optional<std::uint64_t> bytes;
    {
      // The unreaped server pins its pid: /proc/<pid> is still this server's.
      std::lock_guard lock(session->reap_mutex);
      if (!session->reaped) bytes = resident(session->pid);
    }
    // A failed reading is no verdict: the round is skipped and the next one measures again.
    if (bytes) {
      // The shift drops the fraction, so a budget of 1024 tolerates anything below 1025 MiB:
      // 1024.9 becomes 1024 and passes.
      const std::uint64_t mb = *bytes >> 20;
      if (mb > budget_mb) {
        session_log()->warn("lsp id={} rss {} MB over budget {} MB; killing", session->id, mb, budget_mb);
        {
          // The reason is stored before the kill because the kill wakes the waiter, which takes
          // the reason for its exit notice.
          std::lock_guard lock(session->reason_mutex);
          session->exit_reason =
              fmt::format("Killed after exceeding the {} MB memory budget ({} MB resident).", budget_mb, mb);
        }
        lsp_session_kill(*session);
        return;
      }
    }
    if (wait_for_exit(*session, stop, timings.measure_every)) return;
  }
}

// Sees the session to its end in a fixed order: wait without reaping, kill the rest of the group,
// reap, publish the exit, let the readers finish, unregister, send the notice. Reaping earlier
// would free the process id while others may still signal or measure it.
void waiter(const std::shared_ptr<LspSession>& session, const std::weak_ptr<LspState>& state,
            const host::Channel& on_exit, const LspTimings& timings, const std::stop_token& stop) {
  // Stays empty when the wait fails, and the notice then carries a null code.
  std::optional<int> code;
  auto status = session->child->wait_unreaped();
  if (!status || !*status) {
    session_log()->warn("lsp id={} wait failed: {}", session->id,
                        status ? "the process was reaped elsewhere" : status.error());
  } else {
    const ExitStatus& how = **status;
    // An exit with 3 gives 3. A SIGKILL after lsp_session_kill gives 1, while one from elsewhere
    // gives 128 + 9 = 137, and a SIGSEGV gives 128 + 11 = 139.
    if (how.exit_code) code = *how.exit_code;
    else if (how.signal && *how.signal == SIGKILL && session->killed.load()) code = 1;
    else if (how.signal) code = 128 + *how.signal;
  }
  {
    // Held across both the group kill and the reap, so memory_watch and lsp_session_kill see the
    // process either still pinned or already marked reaped, not something in between.
    std::lock_guard lock(session->reap_mutex);
    // Whatever the server left in its group goes with it; the zombie still pins the group id.
    (void)session->child->kill_group(SIGKILL);
    if (session->child->wait()) session->reaped = true;
    session->guard.reset();
  }
  // New sends are refused from here on, and an idle writer thread wakes up and returns.
  lsp_close_send_queue(*session);
  {
    // Storing under exit_mutex closes the gap in which wait_for_exit has tested the flag but is
    // not yet asleep; without the lock the notification could fall there and be lost until the
    // period ran out.
    std::lock_guard lock(session->exit_mutex);
    session->exited.store(true);
  }
  session->exit_cv.notify_all();
  // The server's last messages go out before its exit notice, and its last stderr lines are in
  // the tail. A program that is ending does not wait: its loop, where the output may be read,
  // no longer runs.
  const auto reader_deadline = Clock::now() + timings.reader_wait;
  // The deadline matters because a descendant that moved to another process group survives the
  // group kill and can hold the pipes open indefinitely.
  while (
      !(session->reader_done.load(std::memory_order_acquire) && session->stderr_done.load(std::memory_order_acquire)) &&
      Clock::now() < reader_deadline && !stop.stop_requested())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The registry may already be gone, hence the weak pointer. After lsp_kill the entry is missing
  // too, and the removal does nothing.
  if (auto registry = state.lock()) (void)lsp_remove_session(*registry, session->id);
  session_log()->info("lsp id={} exited code={}", session->id, some_or_none(code));
  std::string tail;
  {
    std::lock_guard lock(session->tail_mutex);
    for (const auto& line : session->stderr_tail) {
      if (!tail.empty()) tail += '\n';
      tail += line;
    }
  }
  std::optional<std::string> reason;
  {
    std::lock_guard lock(session->reason_mutex);
    reason = std::exchange(session->exit_reason, std::nullopt);
  }
  ordered_json notice{{"code", code ? ordered_json(*code) : ordered_json(nullptr)},
                      {"stderrTail", std::move(tail)},
                      {"reason", reason ? ordered_json(*reason) : ordered_json(nullptr)}};
  // A closed channel leaves nobody to tell, so this is only a debug entry.
  if (on_exit.send(std::move(notice)) == host::SendResult::Gone)
    session_log()->debug("lsp id={} exit send failed (channel closed)", session->id);
}

}  // namespace

// ---- process helpers ----------------------------------------------------------------------

std::optional<std::uint64_t> read_resident_bytes(pid_t pid) {
  const std::string path = fmt::format("/proc/{}/statm", pid);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[256];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  // Both a read error and an empty file count as no reading; memory_watch then tries again later.
  if (n <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  // "size resident shared ...", in pages.
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  text.remove_prefix(space + 1);
  // Only the second field is parsed. For "5000 1200 300" the prefix up to the first space goes,
  // the digits give 1200 and the next space stops the loop; with 4096-byte pages that is 4915200
  // bytes, which memory_watch counts as 4 MB.
  std::uint64_t pages = 0;
  bool any = false;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    pages = pages * 10 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  // Tells a missing number apart from a real value of zero.
  if (!any) return std::nullopt;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Starts a shell that blocks reading its stdin. If this program dies, even by SIGKILL, the kernel
// closes the pipe, the read fails and the shell kills the group. The caller must keep the returned
// process, whose stdin pipe is the signal. For pgid 4242, $1 is 4242 and the minus sign makes the
// target the whole group; the name before it only fills $0.
Result<ChildProcess> start_group_guard(pid_t pgid) {
  ProcessSpec spec;
  // End of input means the writer, this program, is gone.
  spec.argv = {"/bin/sh", "-c", "read -r _ || kill -KILL \"-$1\"", "torvanel-lsp-guard", std::to_string(pgid)};
  return spawn_process(spec, {Stdio::Pipe, Stdio::Null, Stdio::Null});
}

// Covers the early error returns of lsp_spawn_blocking, where no worker exists yet. Once workers
// run they hold references too, so dropping the registry's pointer does not end the server by
// itself; callers have to call lsp_session_kill.
LspSession::~LspSession() { lsp_session_kill(*this); }

LspState::~LspState() { lsp_kill_all(*this); }

// ---- operations ---------------------------------------------------------------------------

namespace {

// Writes what the pipe takes now; the count written, or the write's error.
Result<std::size_t> write_available(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // The pipe is full. This relies on the non-blocking mode set at spawn; on a blocking
    // descriptor the call would stall here while lsp_queue_send holds its locks.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return fail("lsp write failed: " + call_error("write"));
    written += static_cast<std::size_t>(n);
  }
  return written;
}

// The whole of `bytes`, waiting for room in the pipe; the caller holds stdin_mutex.
Status write_all(LspSession& session, std::string_view bytes) {
  // lsp_session_kill resets the pipe under the same mutex, so the check holds for the whole write.
  if (!session.stdin_pipe) return fail("lsp session stdin closed");
  const int fd = session.stdin_pipe.get();
  for (;;) {
    // A 100000-byte frame meeting an empty 65536-byte pipe leaves 34464 bytes, which go out after
    // poll reports room, possibly in several rounds.
    const std::size_t done = TRY(write_available(fd, bytes));
    bytes.remove_prefix(done);
    if (bytes.empty()) return ok();
    // Once the server and its group are gone, the wait ends and the next write fails (EPIPE).
    pollfd waiting{fd, POLLOUT, 0};
    // There is no timeout, so a server that stops reading holds the caller here until it reads
    // again or is killed. An interrupted poll just leads to another write attempt.
    if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return fail("lsp write failed: " + call_error("poll"));
  }
}

}  // namespace

// Accepts a message without waiting for the server to read it. Success means the frame was written
// or queued, not delivered; a later write failure shows up only in the log and as an error on
// following sends.
Status lsp_queue_send(LspSession& session, std::string message) {
  std::string frame = frame_message(message);
  {
    std::lock_guard lock(session.send_mutex);
    if (session.send_closed) return fail("lsp session stdin closed");
    // With nothing queued or being written, the frame goes now, as far as the pipe takes it,
    // without waking the writer thread; the held lock keeps later frames behind its rest.
    if (session.send_queue.empty() && !session.writer_busy) {
      // Only tried, not waited for: another holder may be blocked on a full pipe, and waiting here
      // would stall this caller and everyone needing send_mutex.
      std::unique_lock pipe(session.stdin_mutex, std::try_to_lock);
      if (pipe.owns_lock() && session.stdin_pipe) {
        auto written = write_available(session.stdin_pipe.get(), frame);
        // A failed write is the writer's to report: it meets the same error with the rest.
        if (written && *written == frame.size()) return ok();
        // Only the unsent rest is queued. If 60 of 100 bytes went out, the writer continues with
        // the last 40, and the non-empty queue sends later frames behind them.
        if (written) frame.erase(0, *written);
      }
    }
    session.send_queue.push_back(std::move(frame));
  }
  session.send_cv.notify_one();
  return ok();
}

// Refuses new frames but keeps the queued ones: the writer still works through those unless the
// session was killed.
void lsp_close_send_queue(LspSession& session) {
  {
    std::lock_guard lock(session.send_mutex);
    session.send_closed = true;
  }
  session.send_cv.notify_all();
}

namespace {

// Writes queued frames in order, one at a time, and returns when the queue is empty after a close
// or stop, when the session was killed, or when a write fails.
void stdin_writer(const std::shared_ptr<LspSession>& session, std::stop_token stop) {
  for (;;) {
    std::string frame;
    {
      std::unique_lock lock(session->send_mutex);
      // Cleared only on coming back, after the previous frame is fully written. Until then
      // lsp_queue_send sees a busy writer even with an empty queue, and cannot slip a frame into
      // the middle of that one.
      session->writer_busy = false;
      session->send_cv.wait(lock, stop, [&] { return !session->send_queue.empty() || session->send_closed; });
      if (session->send_queue.empty() || session->killed.load()) return;
      frame = std::move(session->send_queue.front());
      session->send_queue.pop_front();
      session->writer_busy = true;
    }
    // Runs without send_mutex, so senders can go on queueing while this write waits for room.
    Status written = [&] {
      std::lock_guard lock(session->stdin_mutex);
      return write_all(*session, frame);
    }();
    if (!written) {
      session_log()->warn("lsp id={} write failed: {}", session->id, written.error());
      // Closing comes before clearing, so no frame can enter the queue after it is emptied and
      // wait there with no writer.
      lsp_close_send_queue(*session);
      std::lock_guard lock(session->send_mutex);
      session->send_queue.clear();
      return;
    }
  }
}

}  // namespace

// Ends the server without waiting for its exit; the waiter reaps it. Repeated calls are harmless,
// since a reaped group is not signalled and a closed pipe stays closed. The caller must hold none
// of send_mutex, reap_mutex or stdin_mutex.
void lsp_session_kill(LspSession& session) {
  // Set before the signal, so the waiter reads the resulting SIGKILL as a requested end and the
  // writer drops its remaining frames.
  session.killed.store(true);
  lsp_close_send_queue(session);
  {
    std::lock_guard lock(session.reap_mutex);
    if (!session.reaped && session.child) (void)session.child->kill_group(SIGKILL);
  }
  // A write blocked on the pipe has failed with EPIPE by now (every reader is dead), so the
  // lock comes free.
  std::lock_guard lock(session.stdin_mutex);
  session.stdin_pipe.reset();
}

// Hands the session to the caller, so killing or destroying it happens outside sessions_mutex. The
// waiter and lsp_kill may both ask for the same id: one gets the session, the other null.
std::shared_ptr<LspSession> lsp_remove_session(LspState& state, std::uint32_t id) {
  std::unique_lock lock(state.sessions_mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return nullptr;
  auto session = std::move(it->second);
  state.sessions.erase(it);
  return session;
}

// Empties the registry under the lock and kills afterwards, because a kill can wait for
// stdin_mutex and the waiters need sessions_mutex to finish.
void lsp_kill_all(LspState& state) {
  std::map<std::uint32_t, std::shared_ptr<LspSession>> taken;
  {
    std::unique_lock lock(state.sessions_mutex);
    taken.swap(state.sessions);
  }
  for (auto& [id, session] : taken) lsp_session_kill(*session);
}

// Holds the pipe for the whole frame and returns once the pipe has taken it all, without passing
// through the send queue.
Status lsp_send_blocking(LspSession& session, std::string_view message) {
  std::lock_guard lock(session.stdin_mutex);
  return write_all(session, frame_message(message));
}

// Builds a running session but does not register it; that is left to the caller. On failure after
// the child exists, the session is killed, either explicitly or by its destructor.
Result<std::shared_ptr<LspSession>> lsp_spawn_blocking(const std::shared_ptr<LspState>& state, std::uint32_t id,
                                                       const SpawnRequest& request) {
  auto executable = lsp_resolve_executable(request.command);
  if (!executable) return fail("lsp: binary not found: " + request.command);

  ProcessSpec spec;
  spec.argv.push_back(executable->string());
  spec.argv.insert(spec.argv.end(), request.args.begin(), request.args.end());
  spec.cwd = request.cwd;
  spec.die_with_parent = true;
  if (auto path = lsp_child_path_env()) spec.env.set("PATH", *path);
  for (const auto& [name, value] : request.env) spec.env.set(name, value);

  auto child = spawn_process(spec, {Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
  if (!child) return fail(fmt::format("lsp spawn failed for {}: {}", executable->string(), child.error()));

  auto session = std::make_shared<LspSession>();
  session->id = id;
  session->pid = child->pid();
  // The pipe ends are taken out before the child object is moved into the session, and each then
  // gets its own owner.
  UniqueFd in = std::move(child->stdin_pipe());
  UniqueFd out = std::move(child->stdout_pipe());
  UniqueFd err = std::move(child->stderr_pipe());
  session->child = std::make_shared<ChildProcess>(std::move(*child));
  if (!in) return fail("lsp: no stdin pipe");
  if (!out) return fail("lsp: no stdout pipe");
  if (!err) return fail("lsp: no stderr pipe");
  session->stdin_pipe = std::move(in);
  // Sends write what the pipe takes at once and leave the rest to the writer thread.
  if (auto nonblocking = sys::set_nonblocking(session->stdin_pipe.get()); !nonblocking)
    return fail("lsp: stdin pipe: " + nonblocking.error());

  if (auto guard = start_group_guard(session->child->pgid())) session->guard.emplace(std::move(*guard));
  else session_log()->warn("lsp kill-on-exit guard setup failed for pid={}: {}", session->pid, guard.error());

  // Copied out so that the workers can use them without reaching into LspState, which they do not
  // keep alive.
  const LspTimings timings = state->timings;
  const ResidentReader resident = state->resident;
  const std::uint64_t budget = request.budget_mb;
  std::weak_ptr<LspState> weak_state = state;
  try {
    std::make_shared<StdoutPump>(session, std::move(out), request.on_message, weak_state)->start();
    // The shared pointer lets the lambda own the descriptor and still be copyable.
    state->workers.start(fmt::format("torvanel-lsp-stderr-{}", id),
                         [session, fd = std::make_shared<UniqueFd>(std::move(err))](std::stop_token) mutable {
                           stderr_reader(session, std::move(*fd));
                         });
    state->workers.start(fmt::format("torvanel-lsp-memwatch-{}", id),
                         [session, budget, timings, resident](std::stop_token stop) {
                           memory_watch(session, budget, timings, resident, stop);
                         });
    state->workers.start(fmt::format("torvanel-lsp-writer-{}", id),
                         [session](std::stop_token stop) { stdin_writer(session, std::move(stop)); });
    state->workers.start(fmt::format("torvanel-lsp-waiter-{}", id),
                         [session, weak_state, channel = request.on_exit, timings](std::stop_token stop) {
                           waiter(session, weak_state, channel, timings, stop);
                         });
  } catch (const std::system_error& e) {
    // A server without all its threads is not kept: the ones started end with it.
    lsp_session_kill(*session);
    return fail(os_error_text(e.code().value()));
  }
  return session;
}

// ---- commands -----------------------------------------------------------------------------

Result<ordered_json> lsp_spawn(const host::Invocation& inv) {
  SpawnRequest request;
  request.command = TRY(inv.arg<std::string>("command"));
  request.args = TRY(inv.arg<std::vector<std::string>>("args"));
  auto env = TRY(inv.arg<std::optional<std::map<std::string, std::string>>>("env"));
  auto root = TRY(inv.arg<std::string>("root"));
  auto max_rss = TRY(inv.arg<std::optional<std::uint64_t>>("maxRssMb"));
  auto workspace = TRY(inv.arg<std::optional<workspace::WorkspaceEnv>>("workspace"));
  request.on_message = TRY(inv.channel("onMessage"));
  request.on_exit = TRY(inv.channel("onExit"));
  auto state = TRY(inv.state<LspState>());
  auto registry = TRY(inv.state<workspace::WorkspaceRegistry>());

  if (workspace && !workspace->is_local()) return fail("lsp: WSL workspaces are not supported yet");
  auto cwd = TRY(shell::resolve_command_cwd(*registry, root, workspace::WorkspaceEnv::local()));
  if (!cwd) return fail("lsp: workspace root is required");
  request.cwd = std::move(*cwd);
  if (env) request.env = std::move(*env);
  if (max_rss) request.budget_mb = *max_rss;

  // Taken here, so a spawn that fails from now on still uses its id up.
  const std::uint32_t id = state->next_id.fetch_add(1);
  const std::string label = fmt::format("cmd={} root={}", request.command, request.cwd.string());
  auto session = TRY(lsp_spawn_blocking(state, id, request));
  {
    std::unique_lock lock(state->sessions_mutex);
    // The id becomes reachable for lsp_send and lsp_kill only from this point.
    state->sessions[id] = session;
  }
  bool ended_early = false;
  {
    // A server that ended before it was registered found nothing for its waiter to remove.
    std::shared_lock lock(state->sessions_mutex);
    auto it = state->sessions.find(id);
    // If exited is still false, the waiter sets it later and its own removal finds the entry. If
    // it is true, that removal may have run too soon, so it is repeated; should both run, the
    // second finds nothing.
    ended_early = it != state->sessions.end() && it->second->exited.load();
  }
  if (ended_early) (void)lsp_remove_session(*state, id);
  lsp_log()->info("lsp spawned id={} {}", id, label);
  // The id is returned even when the server has already ended; the caller learns of that through
  // onExit.
  return ordered_json(id);
}

Result<json> lsp_send(const host::Invocation& inv) {
  auto id = TRY(inv.arg<std::uint32_t>("id"));
  auto message = TRY(inv.arg<std::string>("message"));
  auto state = TRY(inv.state<LspState>());
  std::shared_ptr<LspSession> session;
  {
    // The lock covers only the lookup. The copied pointer keeps the session alive if it is removed
    // meanwhile, and the send then fails as closed once a kill has begun.
    std::shared_lock lock(state->sessions_mutex);
    if (auto it = state->sessions.find(id); it != state->sessions.end()) session = it->second;
  }
  if (!session) return fail(fmt::format("lsp_send: unknown id={}", id));
  hop_trace::mark("lspsend");
  TRY_STATUS(lsp_queue_send(*session, std::move(message)));
  hop_trace::mark("lspwritten");
  return json(nullptr);
}

Result<json> lsp_kill(const host::Invocation& inv) {
  auto id = TRY(inv.arg<std::uint32_t>("id"));
  auto state = TRY(inv.state<LspState>());
  // Removing first makes further sends fail as unknown. The waiter still holds the session and
  // sends the exit notice. An unknown or already finished id is not an error.
  if (auto session = lsp_remove_session(*state, id)) {
    lsp_session_kill(*session);
    lsp_log()->info("lsp killed id={}", id);
  }
  return json(nullptr);
}

// Gives the process id of this program, not that of a language server.
Result<json> lsp_host_pid(const host::Invocation&) { return json(static_cast<std::uint32_t>(::getpid())); }

}  // namespace torvanel::lsp
