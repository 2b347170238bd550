/*
 * Stands in for a window system by keeping windows as plain records and passing events and channel
 * data to sinks set by the caller. Window commands only edit the recorded facts, which
 * window_facts returns. One mutex guards the records, sinks and handlers; sinks and handlers are
 * copied under it and called after it is released, so they can call back into the host. Flow
 * control of channel bytes is off until hold_raw_bytes sets a cap.
 */
#include "host/headless/headless_host.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace torvanel::host {

namespace {
// Set while a watcher's loop runs a reader (watch_readable).
thread_local bool on_loop = false;
}  // namespace

// With no frame to draw, the outer size equals the inner one. A hidden window is never focused,
// whatever the spec asks.
WindowFacts facts_for_spec(const WindowSpec& spec) {
  WindowFacts f;
  f.label = spec.label;
  f.title = spec.title;
  f.inner_size = {spec.size.width, spec.size.height};
  f.outer_size = f.inner_size;
  f.decorated = spec.decorated;
  f.resizable = spec.resizable;
  f.visible = spec.visible;
  f.focused = spec.visible && spec.focused;
  return f;
}

// The "main" window exists from the start, hidden, so create_window with that label fails until it
// is closed.
HeadlessHost::HeadlessHost() {
  WindowSpec main;
  main.label = "main";
  main.title = "Torvanel";
  main.visible = false;
  windows_.push_back(Record{main, facts_for_spec(main)});
}

void HeadlessHost::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  event_sink_ = std::move(sink);
}

void HeadlessHost::set_channel_sink(ChannelSink sink) {
  std::lock_guard lock(mutex_);
  channel_sink_ = std::move(sink);
}

void HeadlessHost::set_exit_handler(ExitHandler handler) {
  std::lock_guard lock(mutex_);
  exit_handler_ = std::move(handler);
}

// The order is fixed: the sink first, then the listeners, then the pages.
void HeadlessHost::emit(std::string_view event, const ordered_json& payload) {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = event_sink_;
  }
  if (sink) sink(event, payload);
  notify_listeners(event, payload);
  notify_pages(event, payload, nullptr);
}

void HeadlessHost::emit_to(const std::string& window, std::string_view event, const ordered_json& payload) {
  // The in-process subscribers stand for every page; page listeners are told apart by window.
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = event_sink_;
  }
  if (sink) sink(event, payload);
  notify_listeners(event, payload);
  notify_pages(event, payload, &window);
}

// The label is recorded even when no window has it, and the call still succeeds.
Status HeadlessHost::present_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  presented_.push_back(label);
  if (auto* r = find(label)) r->facts.visible = true, r->facts.minimized = false, r->facts.focused = true;
  return ok();
}

std::vector<std::string> HeadlessHost::presented_windows() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

// With credit on, a payload of 300 raw bytes takes 300 from the channel's credit before the sink
// sees it. Waiting is asked for only for raw bytes sent from outside a reader run by the watcher,
// since a wait there would hold up the loop itself. A Gone answer drops the payload before it
// reaches the sink.
SendResult HeadlessHost::send_channel(const std::string& window, std::uint64_t channel_id, std::uint64_t epoch,
                                      ChannelPayload payload, Pace /*pace*/, Framing /*framing*/) {
  if (credit_) {
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&payload);
    const std::size_t size = bytes ? bytes->size() : 0;
    // JSON takes no credit; a zero-byte take only asks whether the page is still there.
    if (credit_->take(channel_id, epoch, size, bytes != nullptr && !on_loop) == SendResult::Gone)
      return SendResult::Gone;
  }
  ChannelSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = channel_sink_;
  }
  if (sink) sink(window, channel_id, payload);
  return SendResult::Queued;
}

// Without credit there is no page to count, and the epoch is 0 throughout.
std::uint64_t HeadlessHost::page_epoch(const std::string&) const { return credit_ ? credit_->epoch() : 0; }

// Replaces any earlier credit along with its counts. credit_ is read without the mutex, so this
// belongs before other threads start sending.
void HeadlessHost::hold_raw_bytes(std::size_t cap) { credit_ = std::make_unique<ChannelCredit>(cap); }

void HeadlessHost::acknowledge(std::uint64_t channel_id, std::size_t bytes) {
  if (credit_) credit_->ack(channel_id, bytes);
}

void HeadlessHost::reload_page() {
  if (credit_) credit_->new_page();
}

// Without credit no channel is ever behind.
bool HeadlessHost::channel_behind(const std::string&, std::uint64_t channel_id) const {
  return credit_ && credit_->full(channel_id);
}

void HeadlessHost::set_watcher(Watcher watcher) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
}

// False when no watcher is set; the reader is then dropped without being run.
bool HeadlessHost::watch_readable(const std::string&, int fd, std::function<bool()> readable) {
  Watcher watcher;
  {
    std::lock_guard lock(mutex_);
    watcher = watcher_;
  }
  // As on a page's loop, what is sent from there never waits for credit.
  return watcher && watcher(fd, [readable = std::move(readable)] {
           // The flag is per thread, so it is set inside the callback, on the thread that runs the
           // reader, and not on the one that called watch_readable.
           on_loop = true;
           const bool more = readable();
           on_loop = false;
           return more;
         });
}

// The caller must hold the mutex and use the pointer only under that same lock, as adding or
// removing a window can invalidate it.
HeadlessHost::Record* HeadlessHost::find(const std::string& label) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Record& r) { return r.spec.label == label; });
  return it == windows_.end() ? nullptr : &*it;
}

std::vector<std::string> HeadlessHost::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : windows_) out.push_back(r.spec.label);
  return out;
}

Status HeadlessHost::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  // Checked under the same lock as the insertion, so two calls with one label cannot both succeed.
  if (find(spec.label)) return fail(fmt::format("a window with label `{}` already exists", spec.label));
  windows_.push_back(Record{spec, facts_for_spec(spec)});
  return ok();
}

Result<WindowFacts> HeadlessHost::window_facts(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto* r = find(label)) return r->facts;
  return fail(fmt::format("window not found: {}", label));
}

Status HeadlessHost::window_command(const std::string& label, const WindowCommand& command) {
  // Close and Destroy are alike here: both remove the record at once, with no chance to refuse.
  bool closed =
      std::holds_alternative<window_op::Close>(command) || std::holds_alternative<window_op::Destroy>(command);
  if (closed) {
    {
      std::lock_guard lock(mutex_);
      if (!find(label)) return fail(fmt::format("window not found: {}", label));
      std::erase_if(windows_, [&](const Record& rec) { return rec.spec.label == label; });
    }
    // Called after the lock is released and the record is gone, so code it reaches can use the
    // host and no longer finds the window.
    page_gone(label);
    return ok();
  }
  std::lock_guard lock(mutex_);
  auto* r = find(label);
  if (!r) return fail(fmt::format("window not found: {}", label));
  auto& f = r->facts;
  // An operation without a branch below changes nothing and still succeeds. SetMinSize is kept in
  // the spec only and does not resize the window. RequestAttention marks a window urgent only
  // while it is unfocused, and without a level it clears the mark; Focus clears it too.
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, window_op::Show>) f.visible = true;
        else if constexpr (std::is_same_v<T, window_op::Hide>) f.visible = false, f.focused = false;
        else if constexpr (std::is_same_v<T, window_op::Minimize>) f.minimized = true, f.focused = false;
        else if constexpr (std::is_same_v<T, window_op::ToggleMaximize>) f.maximized = !f.maximized;
        else if constexpr (std::is_same_v<T, window_op::Focus>) f.focused = true, f.urgent = false;
        else if constexpr (std::is_same_v<T, window_op::SetTitle>) f.title = op.title;
        else if constexpr (std::is_same_v<T, window_op::SetMinSize>) r->spec.min_size = op.size;
        else if constexpr (std::is_same_v<T, window_op::RequestAttention>)
          f.urgent = op.level.has_value() && !f.focused;
        else if constexpr (std::is_same_v<T, window_op::SetSize>)
          f.inner_size = f.outer_size = {op.size.width, op.size.height};
        else if constexpr (std::is_same_v<T, window_op::SetPosition>) f.inner_position = f.outer_position = op.position;
        else if constexpr (std::is_same_v<T, window_op::SetFullscreen>) f.fullscreen = op.fullscreen;
        else if constexpr (std::is_same_v<T, window_op::SetDecorated>) f.decorated = op.decorated;
      },
      command);
  return ok();
}

// Only records the request: the label is not checked against the windows, and repeated calls add
// it again.
Status HeadlessHost::grant_webview_permissions(const std::string& label) {
  std::lock_guard lock(mutex_);
  granted_.push_back(label);
  return ok();
}

std::vector<std::string> HeadlessHost::granted_windows() const {
  std::lock_guard lock(mutex_);
  return granted_;
}

// With a handler set, this returns once the handler does, so callers cannot count on the process
// ending here. Without one, std::exit ends it.
void HeadlessHost::request_exit(int code) {
  ExitHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = exit_handler_;
  }
  if (handler) handler(code);
  else std::exit(code);
}

}  // namespace torvanel::host
