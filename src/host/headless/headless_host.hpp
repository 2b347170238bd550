#pragma once
// The host without a display (--headless without one, --acp, tests and tools): windows are
// records, events and channel messages go to in-process subscribers.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/channel_credit.hpp"
#include "host/host.hpp"

namespace torvanel::host {

class HeadlessHost final : public Host {
 public:
  // Subscribers see payloads with their keys in the order the emitter built them.
  using EventSink = std::function<void(std::string_view event, const ordered_json& payload)>;
  using ChannelSink = std::function<void(const std::string& window, std::uint64_t id, const ChannelPayload& payload)>;
  using ExitHandler = std::function<void(int code)>;

  // Starts with the record of the main window, as the desktop starts with its window.
  HeadlessHost();

  void set_event_sink(EventSink sink);
  void set_channel_sink(ChannelSink sink);
  // Called by request_exit; without one the process exits with the code.
  void set_exit_handler(ExitHandler handler);

  using Host::emit;
  using Host::emit_to;
  void emit(std::string_view event, const ordered_json& payload) override;
  void emit_to(const std::string& window, std::string_view event, const ordered_json& payload) override;
  Status present_window(const std::string& label) override;
  // Labels passed to present_window, in order (tests).
  std::vector<std::string> presented_windows() const;
  SendResult send_channel(const std::string& window, std::uint64_t channel_id, std::uint64_t epoch,
                          ChannelPayload payload, Pace pace, Framing framing) override;
  std::uint64_t page_epoch(const std::string& window) const override;

  // Back-pressure tests: from now on raw bytes take credit as a real page's do and are
  // acknowledged only through acknowledge(); reload_page() is a page going away (its waiting
  // senders are released with gone). Call before any channel is opened.
  void hold_raw_bytes(std::size_t cap = ChannelCredit::kRawCap);
  void acknowledge(std::uint64_t channel_id, std::size_t bytes);
  void reload_page();
  bool channel_behind(const std::string& window, std::uint64_t channel_id) const override;

  // Tests of readers that run on a page's loop: `watcher` stands for that loop (it calls
  // `readable` while `fd` has something, until it answers false). Without one there is no loop.
  using Watcher = std::function<bool(int fd, std::function<bool()> readable)>;
  void set_watcher(Watcher watcher);
  bool watch_readable(const std::string& window, int fd, std::function<bool()> readable) override;

  std::vector<std::string> windows() const override;
  Status create_window(const WindowSpec& spec) override;
  Result<WindowFacts> window_facts(const std::string& label) override;
  Status window_command(const std::string& label, const WindowCommand& command) override;
  std::vector<MonitorFacts> monitors() override { return {}; }
  std::optional<PhysicalPosition> cursor_position() override { return std::nullopt; }
  Status grant_webview_permissions(const std::string& label) override;
  // Labels whose pages were granted the microphone and clipboard (tests).
  std::vector<std::string> granted_windows() const;
  void request_exit(int code) override;

 private:
  struct Record {
    WindowSpec spec;
    WindowFacts facts;
  };
  Record* find(const std::string& label);

  mutable std::mutex mutex_;
  std::vector<std::string> presented_;
  std::vector<std::string> granted_;
  std::vector<Record> windows_;
  EventSink event_sink_;
  ChannelSink channel_sink_;
  ExitHandler exit_handler_;
  Watcher watcher_;
  std::unique_ptr<ChannelCredit> credit_;  // set once, before any send
};

// The record of a window the headless host keeps for `spec`.
WindowFacts facts_for_spec(const WindowSpec& spec);

}  // namespace torvanel::host
