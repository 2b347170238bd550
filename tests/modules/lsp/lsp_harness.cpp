/*
 * Runs the language-server commands in-process and turns what the host's channel sink delivers
 * into entries that tests can wait for. The constructor wires the context, registers the workspace
 * root and installs the sink; spawn() then opens two channels, puts references to them in the
 * arguments and goes through call(). The sink appends to the timeline under mutex_ and signals
 * changed_. The wait functions test the whole timeline, so a message that came before the wait
 * began still counts. Session lookups take another lock, the state's sessions_mutex.
 */
#include "lsp_harness.hpp"

#include <spdlog/sinks/base_sink.h>

#include <shared_mutex>
#include <thread>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "modules/lsp/commands.hpp"
#include "modules/lsp/discovery.hpp"
#include "support/command_call.hpp"

namespace torvanel::testing {

std::string fake_server() { return std::string(TORVANEL_SOURCE_DIR) + "/tests/modules/lsp/fake_server.py"; }

std::string b64(std::string_view bytes) { return base64_encode(bytes); }

// Takes a fresh process list on each call, so the answer is a snapshot. A pid that is not listed
// counts as gone.
bool process_alive(pid_t pid) {
  for (const auto& p : list_processes())
    if (p.pid == pid) return is_alive(p);
  return false;
}

bool wait_gone(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (process_alive(pid)) {
    // The deadline is looked at only after the process was seen alive, so even a zero timeout gets
    // one real check.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> lines;
  std::vector<std::string> copy() {
    // spdlog holds mutex_ while it calls sink_it_, so this copy must take it too, and sink_it_
    // must not.
    std::lock_guard lock(mutex_);
    return lines;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is a view that ends with the call, so the text is copied. It is the bare
    // message, without the time or level a formatter would add.
    lines.emplace_back(msg.payload.begin(), msg.payload.end());
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  log::add_sink(sink_);
  log::set_level(spdlog::level::debug);
}
LogCapture::~LogCapture() {
  log::remove_sink(sink_);
  log::set_level(spdlog::level::info);
}
std::vector<std::string> LogCapture::lines() const { return sink_->copy(); }
bool LogCapture::contains(std::string_view text) const {
  for (const auto& line : lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

LspHarness::LspHarness() {
  lsp::lsp_forget_app_dir();
  ctx_.host = &host_;
  ctx_.runtime = &Runtime::shared();
  (void)ctx_.states.manage(state_);
  (void)ctx_.states.manage(registry_);
  auto registered = workspace::workspace_registry_register(*registry_, root_.path());
  if (!registered) throw std::runtime_error(registered.error());
  host_.set_channel_sink([this](const std::string&, std::uint64_t id, const host::ChannelPayload& payload) {
    Entry entry;
    entry.channel = id;
    // Server output comes as raw bytes and anything else as JSON; the flag lets messages() tell
    // them apart on a shared channel.
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload)) {
      entry.bytes = true;
      entry.text.assign(bytes->begin(), bytes->end());
    } else {
      entry.value = json(std::get<ordered_json>(payload));
      entry.text = dump_json(std::get<ordered_json>(payload));
    }
    std::lock_guard lock(mutex_);
    timeline_.push_back(std::move(entry));
    changed_.notify_all();
  });
}

// Members are destroyed in reverse order of declaration, so timeline_, changed_ and mutex_ go
// before state_ and host_. The workers therefore have to end inside this body.
LspHarness::~LspHarness() {
  lsp::lsp_kill_all(*state_);
  // Joined, not waited for by name: a thread just started has no name yet, and one that has
  // dropped its name can still end the last reference to a session, which tells the host of
  // its exit. Either would reach the timeline after it is gone.
  state_->workers.stop_and_join();
  lsp::lsp_forget_app_dir();
}

std::string LspHarness::root() const { return std::filesystem::canonical(root_.path()).string(); }

Result<json> LspHarness::call(std::string_view command, json args, std::chrono::milliseconds timeout) {
  return call_command(lsp::kLspCommands, command, std::move(args), ctx_, timeout);
}

// The first spawn gets channels 1 and 2, the next 3 and 4. A failed spawn uses up its pair as
// well, so ids never repeat within a harness.
Result<LspHarness::Server> LspHarness::spawn(json args) {
  Server server;
  server.messages = open_channel();
  server.exit = open_channel();
  args["onMessage"] = host::channel_reference(server.messages);
  args["onExit"] = host::channel_reference(server.exit);
  if (!args.contains("root")) args["root"] = root();
  if (!args.contains("args")) args["args"] = json::array();
  auto id = TRY(call("lsp_spawn", std::move(args)));
  server.id = id.get<std::uint32_t>();
  return server;
}

Result<LspHarness::Server> LspHarness::spawn_fake(std::vector<std::string> fake_args, json extra) {
  extra["command"] = fake_server();
  extra["args"] = fake_args;
  return spawn(std::move(extra));
}

std::vector<std::string> LspHarness::messages(std::uint64_t channel) const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  // JSON payloads are left out here, while wait_messages() counts both kinds.
  for (const auto& e : timeline_)
    if (e.channel == channel && e.bytes) out.push_back(e.text);
  return out;
}

std::vector<json> LspHarness::json_messages(std::uint64_t channel) const {
  std::vector<json> out;
  for (const auto& m : messages(channel)) out.push_back(json::parse(m));
  return out;
}

std::vector<LspHarness::Entry> LspHarness::timeline() const {
  std::lock_guard lock(mutex_);
  return timeline_;
}

bool LspHarness::wait_messages(std::uint64_t channel, std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // Counts from the start of the timeline, not from this call: with two entries already there, a
    // count of 3 needs one more.
    std::size_t n = 0;
    for (const auto& e : timeline_)
      if (e.channel == channel) ++n;
    return n >= count;
  });
}

std::optional<json> LspHarness::wait_exit(const Server& server, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<json> notice;
  // The wait releases mutex_ while it sleeps, which lets the sink append. On a timeout the notice
  // stays empty.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& e : timeline_)
      if (e.channel == server.exit) notice = e.value;
    return notice.has_value();
  });
  return notice;
}

bool LspHarness::registered(std::uint32_t id) {
  std::shared_lock lock(state_->sessions_mutex);
  return state_->sessions.contains(id);
}

pid_t LspHarness::pid_of(std::uint32_t id) {
  std::shared_lock lock(state_->sessions_mutex);
  auto it = state_->sessions.find(id);
  // An unknown id gives 0.
  return it == state_->sessions.end() ? 0 : it->second->pid;
}

}  // namespace torvanel::testing
