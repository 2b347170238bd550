#pragma once
// The language-server commands called the way the dispatcher calls them, behind a headless
// host that keeps every channel message in one timeline, with a workspace root authorised and
// a private home; and what the tests look at: messages, exit notices, log lines, /proc.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/lsp/session.hpp"
#include "modules/workspace/registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

using namespace std::chrono_literals;

// tests/modules/lsp/fake_server.py
std::string fake_server();
std::string b64(std::string_view bytes);
// True while a process with this pid lives (zombies count as gone).
bool process_alive(pid_t pid);
// Waits until the process is gone; answers whether it went in time.
bool wait_gone(pid_t pid, std::chrono::milliseconds timeout);

// Every line any logger writes while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

class LspHarness {
 public:
  struct Server {
    std::uint32_t id = 0;
    std::uint64_t messages = 0;  // channel ids
    std::uint64_t exit = 0;
  };
  struct Entry {
    std::uint64_t channel = 0;
    bool bytes = false;
    std::string text;  // the bytes, or the JSON dumped
    json value;
  };

  LspHarness();
  ~LspHarness();

  host::AppContext& ctx() { return ctx_; }
  lsp::LspState& state() { return *state_; }
  std::string root() const;  // the authorised folder, canonical
  const TempHome& home() const { return home_; }

  Result<json> call(std::string_view command, json args = json::object(), std::chrono::milliseconds timeout = 60s);
  // lsp_spawn with fresh channels; "root" defaults to root(), "args" to [].
  Result<Server> spawn(json args);
  // lsp_spawn of the fake server in `mode`.
  Result<Server> spawn_fake(std::vector<std::string> fake_args, json extra = json::object());
  std::uint64_t open_channel() { return next_channel_++; }

  std::vector<std::string> messages(std::uint64_t channel) const;
  std::vector<Entry> timeline() const;
  std::vector<json> json_messages(std::uint64_t channel) const;
  // Waits for `count` messages (or an exit notice) on the channel.
  bool wait_messages(std::uint64_t channel, std::size_t count, std::chrono::milliseconds timeout = 10s);
  std::optional<json> wait_exit(const Server& server, std::chrono::milliseconds timeout = 10s);
  bool registered(std::uint32_t id);
  pid_t pid_of(std::uint32_t id);

 private:
  TempHome home_;
  TempDir root_;
  host::HeadlessHost host_;
  host::AppContext ctx_;
  std::shared_ptr<lsp::LspState> state_ = std::make_shared<lsp::LspState>();
  std::shared_ptr<workspace::WorkspaceRegistry> registry_ = std::make_shared<workspace::WorkspaceRegistry>();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> timeline_;
  std::uint64_t next_channel_ = 1;
};

}  // namespace torvanel::testing
