#pragma once
// Runs the terminal commands the way the dispatcher does, behind a headless host that keeps
// every channel message and event in one timeline, and waits for conditions on it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "host/headless/headless_host.hpp"
#include "host/invocation.hpp"
#include "modules/pty/pty_state.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::testing {

using namespace std::chrono_literals;

class TerminalHarness {
 public:
  struct Terminal {
    std::uint32_t id = 0;
    std::uint64_t data_channel = 0;
    std::uint64_t exit_channel = 0;
  };
  // One thing the host delivered, in delivery order.
  struct Entry {
    enum Kind { kData, kExit, kEvent } kind;
    std::uint64_t channel = 0;
    std::string bytes;  // data
    json value;         // exit code, or the event's payload
  };

  TerminalHarness();
  // Closes every terminal and waits until all terminal threads have ended.
  ~TerminalHarness();

  host::AppContext& ctx() { return ctx_; }
  host::HeadlessHost& host() { return host_; }
  pty::PtyState& state() { return *state_; }
  workspace::WorkspaceRegistry& registry() { return *registry_; }

  // pty_open with fresh channels; `args` needs no cols/rows (80x24 by default).
  Result<Terminal> open(json args = json::object(), const std::string& window = "main");
  Result<json> call(std::string_view command, json args = json::object(), const std::string& window = "main");
  // pty_write with a raw body and the given headers.
  Result<json> write_raw(std::map<std::string, std::string> headers, std::string_view bytes);
  Result<json> type(const Terminal& t, std::string_view bytes);

  std::string output(const Terminal& t) const;
  std::optional<int> exit_code(const Terminal& t) const;
  std::vector<Entry> timeline() const;
  std::vector<json> events() const;

  // Waits until `done` holds for the output (or the time runs out); answers whether it held.
  bool wait_output(const Terminal& t, const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds limit = 20s);
  bool wait_for_text(const Terminal& t, std::string_view text, std::chrono::milliseconds limit = 20s);
  std::optional<int> wait_exit(const Terminal& t, std::chrono::milliseconds limit = 20s);
  // Waits for any condition on the harness (polled on every delivery, and every 20 ms).
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

  // Called on the flusher's thread for every data message before it is recorded.
  void set_data_hook(std::function<void(std::uint64_t channel)> hook);

 private:
  host::HeadlessHost host_;
  host::AppContext ctx_;
  std::shared_ptr<pty::PtyState> state_ = std::make_shared<pty::PtyState>();
  std::shared_ptr<workspace::WorkspaceRegistry> registry_ = std::make_shared<workspace::WorkspaceRegistry>();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> timeline_;
  std::map<std::uint64_t, int> exits_;
  std::uint64_t next_channel_ = 1;
  std::vector<std::string> windows_{"main"};
  std::function<void(std::uint64_t)> data_hook_;
};

// True while some thread of a terminal ("torvanel-pty-...") is alive.
bool terminal_threads_alive();

}  // namespace torvanel::testing
