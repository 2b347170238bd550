#pragma once
// The desktop shell as the back end sees it: it delivers calls to the dispatcher, carries
// channel messages and events to the page, and serves back-end event listeners. Two
// implementations: the GTK/WebKitGTK window host and the headless host.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "host/invocation.hpp"

namespace torvanel::host {

// Routes one call; false means the name is unknown and the call was left unanswered.
using DispatchFn = std::function<bool(Invocation&)>;

using EventListener = std::function<void(std::string_view event, const json& payload)>;

class Host {
 public:
  virtual ~Host() = default;

  void set_dispatcher(DispatchFn dispatch) { dispatch_ = std::move(dispatch); }

  // Hands a call to the dispatcher; an unknown name is answered "Command <name> not found".
  void invoke(Invocation invocation);

  // Broadcasts an event to the page of every window and to the back end's own listeners.
  virtual void emit(std::string_view event, const json& payload) = 0;

  // Sends an event to the page of one window (and the back end's own listeners).
  virtual void emit_to(const std::string& window, std::string_view event, const json& payload) = 0;

  // Shows, un-minimises and focuses a window ("main" after a notification click). The
  // headless host keeps windows as records only and answers ok.
  virtual Status present_window(const std::string& label) = 0;

  // Delivers one channel message to the page of `window`.
  virtual void send_channel(const std::string& window, std::uint64_t channel_id, ChannelPayload payload) = 0;

  // Back-end listeners; `event` "*" hears every event.
  std::uint64_t listen(std::string event, EventListener listener);
  void unlisten(std::uint64_t id);

 protected:
  void notify_listeners(std::string_view event, const json& payload);

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    EventListener fn;
  };
  DispatchFn dispatch_;
  std::mutex listeners_mutex_;
  std::vector<Listener> listeners_;
  std::uint64_t next_listener_ = 1;
};

// Event names: letters, digits, "-", "/", ":" and "_", not empty.
bool is_valid_event_name(std::string_view name);

}  // namespace torvanel::host
