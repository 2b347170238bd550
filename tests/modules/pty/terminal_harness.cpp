/*
 * Drives the pty commands through their table rows and records what the headless host delivers in
 * one timeline. Commands go in through call or write_raw, which both hand an invocation to run and
 * block for its answer; output, exits and events come back through the two sinks set in the
 * constructor. One mutex guards the timeline, exit codes, channel numbers, windows and hook, and
 * each recorded delivery wakes wait_until. A terminal has to come from open, because output and
 * exit_code pick out its messages by the channel numbers handed out there.
 */
#include "terminal_harness.hpp"

#include <algorithm>
#include <future>
#include <thread>

#include "core/runtime.hpp"
#include "core/threads.hpp"
#include "modules/pty/commands.hpp"

namespace torvanel::testing {

namespace {

// Throws on an unknown name, so a misspelt command stops the test instead of looking like a
// command's own error.
const host::CommandRow& row(std::string_view name) {
  for (const auto& r : pty::kPtyCommands)
    if (r.name == name) return r;
  throw std::invalid_argument("no such command row: " + std::string(name));
}

Result<json> run(const host::CommandRow& r, host::Invocation inv) {
  // Shared with the responder's lambda, so an answer that comes after the timeout below still
  // finds a live promise. A second answer to one invocation would make set_value throw.
  auto promise = std::make_shared<std::promise<host::Answer>>();
  auto future = promise->get_future();
  inv.responder = std::make_shared<host::Responder>([promise](host::Answer a) { promise->set_value(std::move(a)); });
  r.handler(std::move(inv));
  // The handler runs on this thread, so the 60 s start once it has returned. A timeout throws,
  // which keeps a silent command apart from one that answered with an error.
  if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the command did not answer");
  auto answer = future.get();
  if (!answer) return fail(answer.error());
  return json(*answer);
}

}  // namespace

bool terminal_threads_alive() {
  auto names = threads::live_names();
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("torvanel-pty-"); });
}

TerminalHarness::TerminalHarness() {
  ctx_.host = &host_;
  ctx_.runtime = &Runtime::shared();
  (void)ctx_.states.manage(state_);
  (void)ctx_.states.manage(registry_);
  host_.set_channel_sink([this](const std::string&, std::uint64_t id, const host::ChannelPayload& payload) {
    std::function<void(std::uint64_t)> hook;
    {
      // The hook is copied under the lock and called after it is released: a hook may then block,
      // or call output() itself, without deadlocking on this non-recursive mutex.
      std::lock_guard lock(mutex_);
      hook = data_hook_;
    }
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload)) {
      if (hook) hook(id);
      // One copy, made before taking the lock: a slow consumer would cost output.
      Entry entry{Entry::kData, id, std::string(bytes->begin(), bytes->end()), {}};
      std::lock_guard lock(mutex_);
      timeline_.push_back(std::move(entry));
    } else {
      std::lock_guard lock(mutex_);
      const json value(std::get<ordered_json>(payload));
      // A payload that is no integer still enters the timeline but sets no exit code, so wait_exit
      // would keep waiting.
      if (value.is_number_integer()) exits_[id] = value.get<int>();
      timeline_.push_back(Entry{Entry::kExit, id, {}, value});
    }
    changed_.notify_all();
  });
  host_.set_event_sink([this](std::string_view, const json& payload) {
    std::lock_guard lock(mutex_);
    timeline_.push_back(Entry{Entry::kEvent, 0, {}, payload});
    changed_.notify_all();
  });
}

TerminalHarness::~TerminalHarness() {
  std::vector<std::string> windows;
  {
    std::lock_guard lock(mutex_);
    // Copied because the calls below block for answers while the sinks need this mutex to record
    // the last deliveries.
    windows = windows_;
    data_hook_ = nullptr;
  }
  for (const auto& w : windows) (void)call("pty_close_all", json::object(), w);
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (terminal_threads_alive() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  // A drop thread just started has no name yet for the wait above to see; joined, it cannot
  // report a session's end to a timeline that is gone.
  state_->drops.stop_and_join();
}

Result<TerminalHarness::Terminal> TerminalHarness::open(json args, const std::string& window) {
  Terminal t;
  {
    std::lock_guard lock(mutex_);
    // Taken under the lock so that concurrent opens never share a channel: the first open gets 1
    // and 2, the next 3 and 4. Events are recorded with channel 0, which no terminal has.
    t.data_channel = next_channel_++;
    t.exit_channel = next_channel_++;
    // Noted before pty_open runs, so the destructor closes this window's terminals even when the
    // open reports an error.
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
  }
  if (!args.contains("cols")) args["cols"] = 80;
  if (!args.contains("rows")) args["rows"] = 24;
  args["onData"] = host::channel_reference(t.data_channel);
  args["onExit"] = host::channel_reference(t.exit_channel);
  auto id = TRY(call("pty_open", std::move(args), window));
  t.id = id.get<std::uint32_t>();
  return t;
}

Result<json> TerminalHarness::call(std::string_view command, json args, const std::string& window) {
  return run(row(command), host::Invocation(std::string(command), std::move(args), &ctx_, nullptr, window));
}

Result<json> TerminalHarness::write_raw(std::map<std::string, std::string> headers, std::string_view bytes) {
  host::Invocation inv;
  inv.command = "pty_write";
  inv.ctx = &ctx_;
  inv.payload = host::RawBody{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(headers)};
  return run(row("pty_write"), std::move(inv));
}

Result<json> TerminalHarness::type(const Terminal& t, std::string_view bytes) {
  return write_raw({{"x-pty-id", std::to_string(t.id)}}, bytes);
}

std::string TerminalHarness::output(const Terminal& t) const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& e : timeline_)
    if (e.kind == Entry::kData && e.channel == t.data_channel) out += e.bytes;
  return out;
}

std::optional<int> TerminalHarness::exit_code(const Terminal& t) const {
  std::lock_guard lock(mutex_);
  auto it = exits_.find(t.exit_channel);
  if (it == exits_.end()) return std::nullopt;
  return it->second;
}

std::vector<TerminalHarness::Entry> TerminalHarness::timeline() const {
  std::lock_guard lock(mutex_);
  return timeline_;
}

std::vector<json> TerminalHarness::events() const {
  std::vector<json> out;
  // timeline() takes the lock and returns a copy; holding the mutex here as well would deadlock.
  for (const auto& e : timeline())
    if (e.kind == Entry::kEvent) out.push_back(e.value);
  return out;
}

bool TerminalHarness::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested without the lock, since the conditions call output() or exit_code(), which take it. A
    // delivery between this test and the wait can go unnoticed, and the 20 ms limit bounds that
    // delay. With a limit of zero the condition is still tested once.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20ms);
  }
}

bool TerminalHarness::wait_output(const Terminal& t, const std::function<bool(const std::string&)>& done,
                                  std::chrono::milliseconds limit) {
  return wait_until([&] { return done(output(t)); }, limit);
}

bool TerminalHarness::wait_for_text(const Terminal& t, std::string_view text, std::chrono::milliseconds limit) {
  return wait_output(
      t, [&](const std::string& out) { return out.find(text) != std::string::npos; }, limit);
}

std::optional<int> TerminalHarness::wait_exit(const Terminal& t, std::chrono::milliseconds limit) {
  // The result can be dropped: after a timeout exit_code answers nullopt by itself.
  wait_until([&] { return exit_code(t).has_value(); }, limit);
  return exit_code(t);
}

void TerminalHarness::set_data_hook(std::function<void(std::uint64_t)> hook) {
  std::lock_guard lock(mutex_);
  data_hook_ = std::move(hook);
}

}  // namespace torvanel::testing
