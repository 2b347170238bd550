#pragma once
// The host without a window (--headless, --acp, tests and tools): events and channel
// messages go to in-process subscribers.
#include <functional>
#include <mutex>
#include <vector>

#include "host/host.hpp"

namespace torvanel::host {

class HeadlessHost final : public Host {
 public:
  using EventSink = std::function<void(std::string_view event, const json& payload)>;
  using ChannelSink = std::function<void(const std::string& window, std::uint64_t id, const ChannelPayload& payload)>;

  void set_event_sink(EventSink sink);
  void set_channel_sink(ChannelSink sink);

  void emit(std::string_view event, const json& payload) override;
  void emit_to(const std::string& window, std::string_view event, const json& payload) override;
  Status present_window(const std::string& label) override;
  // Labels passed to present_window, in order (tests).
  std::vector<std::string> presented_windows() const;
  void send_channel(const std::string& window, std::uint64_t channel_id, ChannelPayload payload) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> presented_;
  EventSink event_sink_;
  ChannelSink channel_sink_;
};

}  // namespace torvanel::host
