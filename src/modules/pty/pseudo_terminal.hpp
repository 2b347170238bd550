#pragma once
// The pseudo-terminal layer: a controlling side we read and write, a child that runs on the
// subordinate side as the leader of a session of its own (the terminal is its controlling
// terminal), and the operations a terminal needs on both.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/result.hpp"

namespace torvanel::pty {

// The controlling side of one terminal. Reading belongs to one thread; writes and resizes
// may come from any. Another thread can end a read that waits with shutdown().
class PtyMaster {
 public:
  PtyMaster(UniqueFd master, UniqueFd wake);
  // Takes the controlling side of a pair.
  static Result<std::shared_ptr<PtyMaster>> create(UniqueFd master);
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  // Waits for output and reads at most `buffer.size()` bytes. 0 means the end: every process
  // holding the subordinate side closed it (the kernel answers EIO then), or shutdown() was
  // called and what was already pending has been read.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);
  // Writes all of `bytes`, waiting while the terminal's input queue is full.
  Status write_all(std::span<const std::uint8_t> bytes);
  Status resize(std::uint16_t rows, std::uint16_t cols);
  // Makes read() return what is pending, then the end.
  void shutdown();

 private:
  UniqueFd fd_;
  UniqueFd wake_;  // eventfd
  std::atomic<bool> shut_{false};
  std::size_t drained_ = 0;  // bytes read since shutdown (bounded)
};

// A freshly opened terminal, before its child runs.
struct PtyPair {
  UniqueFd master;
  UniqueFd subordinate;  // kept open until the child holds its own descriptors
  std::string subordinate_path;
};

Result<PtyPair> open_pty_pair(std::uint16_t rows, std::uint16_t cols);

// What runs on the subordinate side: program (found on the child's PATH when it has no
// "/", "/bin:/usr/bin" when it has none), its arguments after argv[0], the environment and
// the working folder.
struct PtyCommand {
  std::string program;
  std::vector<std::string> args;
  Environment env;
  std::optional<std::filesystem::path> cwd;
};

// The child, the leader of the terminal's session. One thread waits for its end while others
// may kill it. The wait does not reap it: its zombie keeps its pid (the session id of
// everything it started) from being reused until the teardown has killed the session and
// reaps it, so a sweep by session id can never reach an unrelated process.
class PtyChild {
 public:
  explicit PtyChild(ChildProcess child) : child_(std::move(child)) {}
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return child_.pid(); }
  // SIGKILL to the child, remembered so its end reads as our own kill.
  Status kill();
  // Remembers a kill about to reach the child by another way (a kill of its whole tree).
  void mark_killed() { killed_.store(true); }
  bool killed_by_us() const { return killed_.load(); }
  // Blocks until the child has ended; leaves it unreaped.
  Result<ExitStatus> wait_end();
  // Blocks until the child has ended and reaps it (once; later calls return at once).
  void reap();

 private:
  ChildProcess child_;
  std::atomic<bool> killed_{false};
  std::mutex mutex_;
  std::condition_variable reaped_cv_;
  std::optional<ExitStatus> reaped_;  // set once reaped
};

// Starts `command` on the subordinate side of `pair` (through the program's one spawner):
// standard input, output and error are the terminal, no other descriptor is inherited, every
// signal is at its default.
Result<std::shared_ptr<PtyChild>> spawn_on_pty(const PtyCommand& command, const PtyPair& pair);

// The exit code a terminal reports: an exit gives its code, a signal 128 + its number, and
// our own kill the code of a terminated terminal (1).
std::int32_t terminal_exit_code(const ExitStatus& end, bool killed_by_us);

}  // namespace torvanel::pty
