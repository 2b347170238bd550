#pragma once
// The table of open terminals and what each one holds.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/threads.hpp"
#include "modules/pty/pseudo_terminal.hpp"

namespace torvanel::pty {

// The input side of a terminal. Typed input and the reader's query answers both go through
// it, each written whole under its lock, so they never interleave.
struct PtyWriter {
  std::mutex mutex;
  std::shared_ptr<PtyMaster> master;
  Status write(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    return master->write_all(bytes);
  }
};

// The three output workers of one terminal (output.hpp): they end once the terminal, its
// child and the last output have, and are joined by the teardown of the session owning them.
struct OutputWorkers {
  std::jthread reader;
  std::jthread flusher;
  std::jthread waiter;
};

// One open terminal. Shared by the table, the commands using it and the teardown; the
// workers hold only the parts they need. Its destruction is the teardown: the child and
// every process of its tree are killed, the reader is told to end (which closes the
// terminal once it has), and the child is reaped.
class PtySession {
 public:
  PtySession() = default;
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // The terminal's own session (its shell's pid): every process in it dies with the terminal.
  std::optional<pid_t> job;
  std::string owner;  // label of the window that opened it
  std::shared_ptr<PtyWriter> writer;
  std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false);
  // When input was last written (steady clock ticks; 0: never), shared with the output path.
  std::shared_ptr<std::atomic<std::int64_t>> input_at = std::make_shared<std::atomic<std::int64_t>>(0);
  std::mutex killer_mutex;
  std::shared_ptr<PtyChild> killer;
  std::mutex master_mutex;
  std::shared_ptr<PtyMaster> master;
  pid_t pid = 0;
  // Last: joined first, once the destructor has ended the child and the terminal.
  OutputWorkers workers;

  // Terminates the child and, from the same look at the process table, everything it
  // started (their parent links are lost once the child is gone).
  Status kill_child();
};

struct PtyState {
  static constexpr std::string_view kStateName = "PtyState";

  PtyState() = default;
  PtyState(const PtyState&) = delete;
  PtyState& operator=(const PtyState&) = delete;
  // Tears down every terminal left, then joins the teardowns still running.
  ~PtyState();

  std::shared_mutex sessions_mutex;
  std::map<std::uint32_t, std::shared_ptr<PtySession>> sessions;
  std::atomic<std::uint32_t> next_id{1};
  // The threads "torvanel-pty-drop-<id>" that tear terminals down.
  threads::ThreadGroup drops;
};

// The terminals whose processes must not outlive the program: when it exits, every process
// of each of them is killed, as the process group of a closed terminal would be.
void keep_for_exit(pid_t leader);
void release_at_exit(pid_t leader);

// Held for every whole blocking open and around every teardown, so creations and teardowns
// of terminals never overlap. Never held together with the table's lock.
std::mutex& pty_lifecycle_lock();

// Removes the entry of `id` from the table and hands it over (null when there is none).
std::shared_ptr<PtySession> take_session(PtyState& state, std::uint32_t id);
// The session of `id` with a reference taken, the table's lock released (null when none).
std::shared_ptr<PtySession> find_session(PtyState& state, std::uint32_t id);
// Releases one reference under pty_lifecycle_lock (the teardown when it was the last).
void drop_session_locked(std::shared_ptr<PtySession> session);
// Starts the thread "torvanel-pty-drop-<id>" that drops `session`; `timed` adds the line
// telling how long it took.
void drop_on_own_thread(PtyState& state, std::uint32_t id, std::shared_ptr<PtySession> session, bool timed);
// The waiter's end of a terminal whose child ended: removes `id` from the table and drops it on
// a thread of its own (the teardown joins the waiter). When no thread can be had the entry
// stays, for a close or the state's end.
void drop_exited_session(PtyState& state, std::uint32_t id);

}  // namespace torvanel::pty
