#pragma once
// The shared state of shell commands outside terminals: the persistent shell sessions and the
// background shells, each table behind its own reader-writer lock and numbered from 1.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string_view>

#include "core/threads.hpp"

namespace torvanel::shell {

struct ShellSession;
struct BackgroundShell;

struct ShellState {
  static constexpr std::string_view kStateName = "ShellState";

  std::shared_mutex sessions_mutex;
  std::map<std::uint32_t, std::shared_ptr<ShellSession>> sessions;
  std::atomic<std::uint32_t> next_session_id{1};

  std::shared_mutex background_mutex;
  std::map<std::uint32_t, std::shared_ptr<BackgroundShell>> background;
  std::atomic<std::uint32_t> next_handle{1};

  // The threads that run shell_run_command and shell_session_run to their answer. Last: they
  // end before the tables go.
  threads::ThreadGroup commands;
};

}  // namespace torvanel::shell
