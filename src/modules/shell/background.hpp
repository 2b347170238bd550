#pragma once
// Background shells: a command started without waiting for it, its standard output and error
// captured together into a bounded buffer that callers read by byte offset. Every registered
// command keeps its handle for the life of the program.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "modules/shell/invocation.hpp"
#include "modules/shell/shell_state.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::shell {

inline constexpr std::size_t kBackgroundInitialCapacity = 65'536;
inline constexpr std::size_t kBackgroundLimit = 4'194'304;
inline constexpr std::string_view kNoBackgroundHandle = "no background handle";
inline constexpr std::string_view kEmptyCommand = "empty command";

// The newest captured bytes; the queue holds the offsets total - size .. total - 1.
struct BackgroundOutput {
  std::deque<char> bytes;
  std::size_t limit = kBackgroundLimit;
  std::uint64_t total = 0;
  std::uint64_t dropped = 0;
};

void append_background_output(BackgroundOutput& output, std::string_view chunk);

// One background command and its workers: two pipe readers and the waiter, owned by the
// record and joined when it goes (a command still running then is killed with its group).
struct BackgroundShell {
  BackgroundShell();
  ~BackgroundShell();
  BackgroundShell(const BackgroundShell&) = delete;
  BackgroundShell& operator=(const BackgroundShell&) = delete;

  std::string command;
  std::optional<std::string> cwd;
  std::shared_ptr<ChildProcess> child;
  std::uint64_t started_at_ms = 0;

  std::mutex output_mutex;
  BackgroundOutput output;

  // Written by the waiter only: the code (when there is one) before `exited`.
  std::atomic<std::int32_t> exit_code{0};
  std::atomic<bool> has_exit_code{false};
  std::atomic<bool> exited{false};
  // Set by our own kill before the signal goes out, so the waiter reports a killed command
  // as exit code 1.
  std::atomic<bool> killed{false};
  // Pipe readers still reading; the last output may arrive after `exited`.
  std::atomic<int> open_readers{0};

  // Raised when the waiter has seen the command end and when a reader has closed its pipe, so
  // that a caller waiting for either wakes at that moment rather than on a timer.
  std::mutex progress_mutex;
  std::condition_variable progress;
  void announce_progress();

  std::optional<std::int32_t> reported_exit_code() const;

  // Ends the readers' waits (an eventfd): processes the command left running may hold the
  // pipes open for ever.
  UniqueFd wake;
  // Last: joined first, once the destructor has ended the command.
  std::jthread stdout_reader;
  std::jthread stderr_reader;
  std::jthread waiter;
};

struct BackgroundLogs {
  std::string bytes;
  std::uint64_t next_offset = 0;
  std::uint64_t dropped = 0;
  bool exited = false;
  std::optional<std::int32_t> exit_code;
};
ordered_json to_json(const BackgroundLogs& logs);

struct BackgroundShellSummary {
  std::uint32_t handle = 0;
  std::string command;
  std::optional<std::string> cwd;
  std::uint64_t started_at_ms = 0;
  bool exited = false;
  std::optional<std::int32_t> exit_code;
};
ordered_json to_json(const BackgroundShellSummary& summary);

// Starts the command with its two pipe readers and its waiter; does not register it.
Result<std::shared_ptr<BackgroundShell>> spawn_background_process(std::string_view command,
                                                                  const std::optional<std::string>& cwd,
                                                                  const workspace::WorkspaceEnv& workspace);
std::uint32_t register_background_shell(ShellState& state, std::shared_ptr<BackgroundShell> record);
Result<std::uint32_t> background_shell_spawn(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                             std::string_view command, const std::optional<std::string>& cwd,
                                             const workspace::WorkspaceEnv& workspace);
Result<BackgroundLogs> background_shell_logs(ShellState& state, std::uint32_t handle, std::uint64_t since_offset);
BackgroundLogs read_background_output(BackgroundShell& record, std::uint64_t since_offset);
// Ends the command's whole process group. Unknown handles and failures pass silently.
// Ends the command's group and waits, at most `kKillSettleLimit`, until the waiter has seen it end.
inline constexpr std::chrono::milliseconds kKillSettleLimit{2000};
void background_shell_kill(ShellState& state, std::uint32_t handle);
std::vector<BackgroundShellSummary> background_shell_list(ShellState& state);

// How long a wait gives the pipe readers after the process ended, for the last output.
inline constexpr std::chrono::milliseconds kReaderDrainLimit{2000};

// Waits until the command ends or `limit` passes, then reads everything from offset 0. A
// command still running comes back detached with its handle. The wait ends as the command
// does: the waiter (blocked on the child's pidfd) and the pipe readers wake it.
ShellCommandResult wait_background_shell(BackgroundShell& record, std::uint32_t handle,
                                         std::chrono::milliseconds limit);

}  // namespace torvanel::shell
