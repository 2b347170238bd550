#pragma once
// Running language servers: the registry, one session per server with its stdout pump (which
// posts its messages, on the page's loop where the host has one: stdout_pump.hpp) and its
// threads (the stderr tail, the memory watch, the writer, the waiter that posts the one exit
// notice), the framed writes, the kill, and the kill of everything at exit.
//
// Each server runs in its own process group, started with the parent-death signal, and a small
// guard process kills that group should this program die without cleaning up: nothing the
// server started outlives it, its kill, or the program.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "core/threads.hpp"
#include "host/invocation.hpp"
#include "modules/lsp/install.hpp"

namespace torvanel::lsp {

// Every wait of a session, so tests can shorten them.
struct LspTimings {
  std::chrono::milliseconds grace{120'000};      // no measurement before this
  std::chrono::milliseconds grace_check{1'000};  // how often the grace looks for an exit
  std::chrono::milliseconds measure_every{30'000};
  std::chrono::milliseconds reader_wait{500};  // the waiter lets the reader post its last messages
};

inline constexpr std::uint64_t kDefaultBudgetMb = 4096;
inline constexpr std::size_t kStderrTailLines = 8;
inline constexpr std::size_t kStderrLineBytes = 512;

// The resident size of a live process in bytes, or none when it cannot be read.
using ResidentReader = std::function<std::optional<std::uint64_t>(pid_t)>;
// The resident size from /proc/<pid>/statm.
std::optional<std::uint64_t> read_resident_bytes(pid_t pid);

// Starts a process that kills process group `pgid` (SIGKILL) once its standard input reaches
// end of file, that is once this program is gone, however it went. Dropping the answer ends
// the guard without touching the group.
Result<ChildProcess> start_group_guard(pid_t pgid);

struct LspSession {
  std::uint32_t id = 0;
  std::shared_ptr<ChildProcess> child;
  pid_t pid = 0;

  std::mutex stdin_mutex;  // serialises whole frames; the kill closes the pipe under it
  UniqueFd stdin_pipe;
  // Frames (or a frame's rest) lsp_send took, in the order it took them, for the session's
  // writer thread: a client's didOpen must reach the server before the hover that follows it.
  // A send with nothing queued and the writer idle writes at once what the pipe takes.
  std::mutex send_mutex;
  std::condition_variable_any send_cv;
  std::deque<std::string> send_queue;
  bool writer_busy = false;  // the writer holds a frame it took from the queue
  bool send_closed = false;

  // Guards signalling the group against the reap: once reaped, the ids may belong to others.
  std::mutex reap_mutex;
  bool reaped = false;
  std::optional<ChildProcess> guard;

  std::atomic<bool> killed{false};  // a kill of ours: the notice reports 1
  std::atomic<bool> exited{false};
  std::mutex exit_mutex;
  std::condition_variable_any exit_cv;  // the memory watch sleeps on it

  std::atomic<bool> reader_done{false};
  std::atomic<bool> stderr_done{false};

  std::mutex tail_mutex;
  std::deque<std::string> stderr_tail;
  std::mutex reason_mutex;
  std::optional<std::string> exit_reason;

  LspSession() = default;
  LspSession(const LspSession&) = delete;
  LspSession& operator=(const LspSession&) = delete;
  // The last holder letting go kills the server (harmless once it has ended).
  ~LspSession();
};

struct LspState {
  static constexpr std::string_view kStateName = "LspState";

  std::shared_mutex sessions_mutex;
  std::map<std::uint32_t, std::shared_ptr<LspSession>> sessions;
  std::atomic<std::uint32_t> next_id{1};

  // Set before any spawn (tests).
  LspTimings timings;
  ResidentReader resident = read_resident_bytes;
  InstallTimings install_timings;

  // The sessions' threads and the installs. Last: they end before the rest goes.
  threads::ThreadGroup workers;

  LspState() = default;
  LspState(const LspState&) = delete;
  LspState& operator=(const LspState&) = delete;
  // Kills every server, then joins the threads.
  ~LspState();
};

struct SpawnRequest {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::filesystem::path cwd;
  std::uint64_t budget_mb = kDefaultBudgetMb;
  host::Channel on_message;
  host::Channel on_exit;
};

// Starts the server and its threads; the caller registers the answer.
Result<std::shared_ptr<LspSession>> lsp_spawn_blocking(const std::shared_ptr<LspState>& state, std::uint32_t id,
                                                       const SpawnRequest& request);
// Frames and writes one message.
Status lsp_send_blocking(LspSession& session, std::string_view message);
// Sends one message in order with the others, never waiting on the pipe: what it cannot write
// at once goes to the session's writer thread; a session that is killed, ended or whose pipe
// failed takes no more.
Status lsp_queue_send(LspSession& session, std::string message);
// Ends the writer thread once it has written what is queued (nothing more is written after a kill).
void lsp_close_send_queue(LspSession& session);
// Kills the server's process group, then closes its stdin (a write blocked on a server that
// does not read gets EPIPE first, so the kill never waits behind it). Never fails.
void lsp_session_kill(LspSession& session);
std::shared_ptr<LspSession> lsp_remove_session(LspState& state, std::uint32_t id);
// The exit step: takes every session out of the registry, then kills each.
void lsp_kill_all(LspState& state);

// The commands' bodies.
Result<ordered_json> lsp_spawn(const host::Invocation& inv);
Result<json> lsp_send(const host::Invocation& inv);
Result<json> lsp_kill(const host::Invocation& inv);
Result<json> lsp_host_pid(const host::Invocation& inv);

}  // namespace torvanel::lsp
