#pragma once
// The application as the run paths assemble it, in the test's process: the states and the
// dispatcher on a headless host, the set-up hook run on it, every log line captured; and
// helpers to look at the process's threads and at who opened a file.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "host/headless/headless_host.hpp"

namespace spdlog::sinks {
class sink;
}

namespace torvanel::testing {

// Every line any logger writes while it lives, as "<level> <message>".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() const;
  // The index of the first line holding `text`, or -1.
  int find(std::string_view text) const;
  // Waits (polling, up to `limit`) for a line holding `text`.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

// The application built on a headless host, then set up with `cl`.
struct StartedApp {
  host::HeadlessHost host;
  std::unique_ptr<app::Application> app;
};
std::unique_ptr<StartedApp> start_app(const app::CommandLine& cl);
// How many turns the application's harness has running.
std::size_t running_turn_count(StartedApp& started);

// The names of this process's threads (/proc/self/task/*/comm).
std::multiset<std::string> thread_names(pid_t pid = 0);

// Watches one folder for files being opened (inotify), from this process or any other.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& folder);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  // The names opened since the last call (or the start), without waiting.
  std::set<std::string> opened();

 private:
  int fd_ = -1;
};

// The built program (build/torvanel) started with `args`, its standard output and error read
// into one text as they come. Killed (SIGKILL) and reaped at destruction if still running.
class Daemon {
 public:
  explicit Daemon(const std::vector<std::string>& args, std::string program = "");  // "": build/torvanel
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  pid_t pid() const { return pid_; }
  std::string output() const;
  // Waits (polling, up to `limit`) until the output holds `text`.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(90)) const;
  void signal(int sig) const;
  // The exit code (128 + the signal for a death by signal); none if still running at `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(90));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  int out_ = -1;
  std::atomic<bool> stop_reading_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string text_;
};

// Real peers on the application's states, each with `marker_name=marker` in its environment:
// two clangd sessions (in `scratch`), the reference MCP server over stdio, the ACP fixture
// agent and a stand-in whisper-server (FAKE_WHISPER_DIR must name a folder).
struct PeerStart {
  int started = 0;  // of 6
  std::vector<std::string> failures;
};
PeerStart start_peers(StartedApp& started, const std::string& marker_name, const std::string& marker,
                      const std::filesystem::path& scratch);

// A turn on the application (harness_start_turn, model "ollama:m1" at `provider_base`, its
// events on channel 7), run on its own thread until it ends; `done` once it has.
class TurnInFlight {
 public:
  TurnInFlight(StartedApp& started, std::string session_id, std::string provider_base);
  ~TurnInFlight();
  bool done() const { return done_; }
  // Waits (polling) until the turn has registered and its model call reached the provider
  // (`requested` tells).
  template <class Requested>
  bool wait_running(Requested requested) const;

 private:
  StartedApp& started_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The processes (other than this one) whose environment holds the entry `name=value`.
std::vector<pid_t> processes_with_env(const std::string& name, const std::string& value);

// Polls `pred` every 10 ms for up to `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

template <class Requested>
bool TurnInFlight::wait_running(Requested requested) const {
  return eventually([&] { return running_turn_count(started_) > 0 && requested(); });
}

}  // namespace torvanel::testing
