#include "host/headless/headless_host.hpp"

namespace torvanel::host {

void HeadlessHost::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  event_sink_ = std::move(sink);
}

void HeadlessHost::set_channel_sink(ChannelSink sink) {
  std::lock_guard lock(mutex_);
  channel_sink_ = std::move(sink);
}

void HeadlessHost::emit(std::string_view event, const json& payload) {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = event_sink_;
  }
  if (sink) sink(event, payload);
  notify_listeners(event, payload);
}

void HeadlessHost::emit_to(const std::string& /*window*/, std::string_view event, const json& payload) {
  // Without windows every in-process subscriber stands for every page.
  emit(event, payload);
}

Status HeadlessHost::present_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  presented_.push_back(label);
  return ok();
}

std::vector<std::string> HeadlessHost::presented_windows() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

void HeadlessHost::send_channel(const std::string& window, std::uint64_t channel_id, ChannelPayload payload) {
  ChannelSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = channel_sink_;
  }
  if (sink) sink(window, channel_id, payload);
}

}  // namespace torvanel::host
