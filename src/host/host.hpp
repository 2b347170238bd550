#pragma once
// The desktop shell as the back end sees it: it delivers calls to the dispatcher, carries
// channel messages and events to the page, and serves back-end event listeners. Two
// implementations: the GTK/WebKitGTK window host and the headless host.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "host/invocation.hpp"
#include "host/plugin_table.hpp"
#include "host/window.hpp"

namespace torvanel::host {

// Routes one call; false means the name is unknown and the call was left unanswered.
using DispatchFn = std::function<bool(Invocation&)>;

using EventListener = std::function<void(std::string_view event, const json& payload)>;

// Where a preview web view goes: logical pixels of its window's client area.
struct PreviewBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool visible = false;
};

enum class PreviewAction : std::uint8_t { Back, Forward, Reload };

inline constexpr std::string_view kNoPreviewWindow = "preview web views need a window";

class Host {
 public:
  virtual ~Host() = default;

  void set_dispatcher(DispatchFn dispatch) { dispatch_ = std::move(dispatch); }
  // Which commands run where their call arrives (Placement::Arrival); set before any call.
  void set_arrival_check(std::function<bool(std::string_view command)> check) { arrival_ = std::move(check); }
  bool runs_on_arrival(std::string_view command) const { return arrival_ && arrival_(command); }
  // The shell-plugin operations ("plugin:<name>|<operation>") this host serves.
  void set_plugins(std::shared_ptr<const PluginTable> plugins) { plugins_ = std::move(plugins); }
  const PluginTable* plugins() const { return plugins_.get(); }

  // Hands a call to a plugin operation or to the dispatcher; an unknown name is answered
  // "Command <name> not found". Permission checks belong to whoever delivers page calls.
  void invoke(Invocation invocation);

  // Broadcasts an event to the page of every window and to the back end's own listeners.
  // The payload's keys reach the page in the order it was built; a plain `json` payload
  // arrives with its keys byte-sorted.
  virtual void emit(std::string_view event, const ordered_json& payload) = 0;
  void emit(std::string_view event, const json& payload) { emit(event, ordered_json(payload)); }

  // Sends an event to the page of one window (and the back end's own listeners).
  virtual void emit_to(const std::string& window, std::string_view event, const ordered_json& payload) = 0;
  void emit_to(const std::string& window, std::string_view event, const json& payload) {
    emit_to(window, event, ordered_json(payload));
  }

  // Shows, un-minimises and focuses a window ("main" after a notification click). The
  // headless host keeps windows as records only and answers ok.
  virtual Status present_window(const std::string& label) = 0;

  // Delivers one channel message to the page of `window`, when that is still the page of
  // `epoch` (0: any page). Raw bytes may wait for the page to catch up (see ChannelCredit).
  virtual SendResult send_channel(const std::string& window, std::uint64_t channel_id, std::uint64_t epoch,
                                  ChannelPayload payload, Pace pace, Framing framing) = 0;
  // The page now shown in `window`, for channels it opens (0 when pages are not told apart).
  virtual std::uint64_t page_epoch(const std::string& /*window*/) const { return 0; }
  // Whether the page of `window` holds so many of the channel's raw bytes unacknowledged
  // that a sender on a worker thread would wait (see ChannelCredit).
  virtual bool channel_behind(const std::string& /*window*/, std::uint64_t /*channel_id*/) const { return false; }
  // Calls `readable` on the loop that hands channel messages to the page of `window` each time
  // `fd` has bytes (or its end) to read, until it answers false: a message sent from there
  // reaches the page without a hop between threads. The host never waits there for credit;
  // the reader asks channel_behind. False when this host has no such loop: the caller reads
  // on a thread of its own.
  virtual bool watch_readable(const std::string& /*window*/, int /*fd*/, std::function<bool()> /*readable*/) {
    return false;
  }

  // Back-end listeners; `event` "*" hears every event.
  std::uint64_t listen(std::string event, EventListener listener);
  void unlisten(std::uint64_t id);

  // Page listeners: events named `event` reach the page of `window` as messages
  // {event, id, payload} on its channel `channel_id`.
  std::uint64_t listen_page(const std::string& window, std::string event, std::uint64_t channel_id);
  void unlisten_page(const std::string& window, std::uint64_t id);
  // Whether the page of `window` listens to `event` right now.
  bool has_page_listener(const std::string& window, std::string_view event);
  // Called with a window's label when its page closed or reloaded (after its page
  // listeners were dropped): whatever the page held goes with it.
  void on_page_gone(std::function<void(const std::string& window)> hook);

  // Labels of the open windows, "main" first, then in creation order.
  virtual std::vector<std::string> windows() const = 0;
  // Creates a window; the error is the host's description of why it could not.
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual Result<WindowFacts> window_facts(const std::string& label) = 0;
  virtual Status window_command(const std::string& label, const WindowCommand& command) = 0;
  // Monitors, the primary one first; empty without a display.
  virtual std::vector<MonitorFacts> monitors() = 0;
  virtual std::optional<PhysicalPosition> cursor_position() = 0;
  // From now on the page of `label` gets the microphone and clipboard reading without a
  // prompt (other permission requests keep the web view's default handling).
  virtual Status grant_webview_permissions(const std::string& label) = 0;
  // Ends the application with `code` once the current work is done.
  virtual void request_exit(int code) = 0;

  // Preview web views: native web views laid over a region of an app window, each found by
  // its label among preview views only (never an app window's own view). Without windows
  // only navigate fails; the others find no view and succeed.
  //
  // Places and navigates the labelled view, or creates it in `window` loading `url`.
  virtual Status preview_navigate(const std::string& /*window*/, const std::string& /*label*/,
                                  const std::string& /*url*/, const PreviewBounds& /*bounds*/) {
    return fail(std::string(kNoPreviewWindow));
  }
  virtual Status preview_bounds(const std::string& /*label*/, const PreviewBounds& /*bounds*/) { return ok(); }
  virtual Status preview_set_visible(const std::string& /*label*/, bool /*visible*/) { return ok(); }
  // Whether a view has the label; an action of none runs nothing.
  virtual Result<bool> preview_action(const std::string& /*label*/, std::optional<PreviewAction> /*action*/) {
    return false;
  }
  // Runs `script` in the view's inspector world without waiting for it.
  virtual Status preview_eval(const std::string& /*label*/, const std::string& /*script*/) { return ok(); }
  virtual Status preview_close(const std::string& /*label*/) { return ok(); }
  // Keeps `html` for the app views of `window` under an origin of its own; its URL.
  virtual Result<std::string> store_preview_snapshot(const std::string& /*window*/, std::string /*html*/) {
    return fail(std::string(kNoPreviewWindow));
  }

 protected:
  // Back-end listeners get the payload as plain `json`.
  void notify_listeners(std::string_view event, const ordered_json& payload);
  // Sends the event to the page listeners of every window, or of `only_window`.
  void notify_pages(std::string_view event, const ordered_json& payload, const std::string* only_window);
  // The page of `window` closed or reloaded: drops its listeners and runs the hooks.
  void page_gone(const std::string& window);

 private:
  struct PageListener {
    std::uint64_t id;
    std::string window;
    std::string event;
    std::uint64_t channel;
  };
  struct Listener {
    std::uint64_t id;
    std::string event;
    EventListener fn;
  };
  DispatchFn dispatch_;
  std::function<bool(std::string_view)> arrival_;
  std::shared_ptr<const PluginTable> plugins_;
  std::mutex listeners_mutex_;
  std::vector<Listener> listeners_;
  std::vector<PageListener> page_listeners_;
  std::vector<std::function<void(const std::string&)>> page_gone_hooks_;
  std::uint64_t next_listener_ = 1;
};

// Event names: letters, digits, "-", "/", ":" and "_", not empty.
bool is_valid_event_name(std::string_view name);

}  // namespace torvanel::host
