#pragma once
// The desktop host: GTK 3 windows, each holding one WebKitGTK web view on the app's own
// scheme. Page calls arrive on the scheme's invoke path and run on the IPC thread; channel
// messages and events go back to each page in batches, one script evaluation at a time.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/assets/asset_table.hpp"
#include "host/host.hpp"
#include "platform/glib/glib_ptr.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _SoupMessageHeaders SoupMessageHeaders;

namespace torvanel::host::gtk {

class IpcThread;
class PageDelivery;
class PreviewViews;
class SnapshotStore;

// Sent to a window whose close was asked for (its close control, the window manager), when
// its page listens: the window stays open and the page decides (`destroy` closes it).
inline constexpr std::string_view kCloseRequestedEvent = "torvanel://close-requested";
// To a window's page when the window gains (true) or loses (false) the keyboard focus.
inline constexpr std::string_view kFocusChangedEvent = "torvanel://focus-changed";

// Connects to the display; false when there is none (no DISPLAY or WAYLAND_DISPLAY, or the
// server refused). Must run on the main thread before a GtkHost is made.
bool open_display(int* argc, char*** argv);

// Whether an app window may navigate to `uri`: the app's own pages and the app page's blob
// URLs; every other main-frame navigation is refused.
bool stays_in_app(std::string_view uri);
// An http(s) address on this machine (localhost, *.localhost, 127.x.x.x, 0.0.0.0, ::1): a dev
// server that a frame of the app page shows, where a followed link stays inside the frame.
bool is_loopback_web_url(std::string_view uri);
// The file name a download from the app page is saved under: the suggested name's last path
// component without control characters; an empty, "." or ".." name becomes "download".
std::string download_file_name(std::string_view suggested);
// Where a download named `name` goes in `folder`: the name itself when no file has it, else
// the first free "stem (2).ext", "stem (3).ext", ...; an existing file is never the answer.
std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& name);

struct GtkHostOptions {
  // WebKit automation (WebKitWebDriver): the session's new browsing context is the main view.
  bool automation = false;
  // Folder of the web view's persistent storage (local storage, IndexedDB, caches).
  std::string web_data_dir;
  // The page table served on the app scheme.
  const assets::AssetTable* assets = nullptr;
  // Folder of the preview web views' site data (empty: kept in memory).
  std::string preview_data_dir;
};

class GtkHost final : public Host {
 public:
  explicit GtkHost(GtkHostOptions options);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // The application context handed to every invocation from a page.
  void set_app_context(AppContext* ctx) { ctx_ = ctx; }

  // Runs the main loop until request_exit or until the last window closed; the exit code.
  int run();
  // Whether the application ends when its last window closes (on by default).
  void set_exit_with_last_window(bool value) { exit_with_last_window_ = value; }
  // Called on the main loop just before a window closes and before the application exits,
  // while every window can still be read (the window-state keeper saves here).
  void set_before_close(std::function<void()> hook) { before_close_ = std::move(hook); }

  // Host
  using Host::emit;
  using Host::emit_to;
  void emit(std::string_view event, const ordered_json& payload) override;
  void emit_to(const std::string& window, std::string_view event, const ordered_json& payload) override;
  Status present_window(const std::string& label) override;
  SendResult send_channel(const std::string& window, std::uint64_t channel_id, std::uint64_t epoch,
                          ChannelPayload payload, Pace pace, Framing framing) override;
  std::uint64_t page_epoch(const std::string& window) const override;
  bool channel_behind(const std::string& window, std::uint64_t channel_id) const override;
  bool watch_readable(const std::string& window, int fd, std::function<bool()> readable) override;
  std::vector<std::string> windows() const override;
  Status create_window(const WindowSpec& spec) override;
  Result<WindowFacts> window_facts(const std::string& label) override;
  Status window_command(const std::string& label, const WindowCommand& command) override;
  std::vector<MonitorFacts> monitors() override;
  std::optional<PhysicalPosition> cursor_position() override;
  Status grant_webview_permissions(const std::string& label) override;
  void request_exit(int code) override;
  Status preview_navigate(const std::string& window, const std::string& label, const std::string& url,
                          const PreviewBounds& bounds) override;
  Status preview_bounds(const std::string& label, const PreviewBounds& bounds) override;
  Status preview_set_visible(const std::string& label, bool visible) override;
  Result<bool> preview_action(const std::string& label, std::optional<PreviewAction> action) override;
  Status preview_eval(const std::string& label, const std::string& script) override;
  Status preview_close(const std::string& label) override;
  Result<std::string> store_preview_snapshot(const std::string& window, std::string html) override;

  // Main thread only: the preview web view of `label`, or null (tests and benchmarks).
  WebKitWebView* preview_view(const std::string& label) const;
  // Main thread only: the layer above a window's view that holds its preview views.
  GtkWidget* preview_layer(const std::string& label) const;

  // Main thread only: the GTK objects of an open window, or null.
  GtkWidget* gtk_window(const std::string& label) const;
  WebKitWebView* web_view(const std::string& label) const;
  // Main thread only: the window whose view is `view`, or "".
  std::string label_of(WebKitWebView* view) const;
  // The content box of a window (the web view's parent), where a menu bar may go.
  GtkWidget* content_box(const std::string& label) const;

  // Serves `handler` on an extra scheme of the web context (tests and benchmarks).
  using SchemeHandler = void (*)(WebKitURISchemeRequest* request, void* data);
  void register_scheme(const std::string& scheme, SchemeHandler handler, void* data);
  // Loads `url` into a window's view (tests and benchmarks; pages off the app origin get no bridge).
  Status load_url(const std::string& label, const std::string& url);
  // Loads `html` into a window's view as if it were served at `base_url` (tests and benchmarks).
  Status load_html(const std::string& label, const std::string& html, const std::string& base_url);

  // Per-launch key the bridge sends with every invoke.
  const std::string& invoke_key() const { return invoke_key_; }

 private:
  struct Window;
  friend struct HostCallbacks;

  Status create_window_on_main(const WindowSpec& spec);
  void on_window_destroyed(const std::string& label);
  // A close was asked for: true when the window's page was asked and the window stays open.
  bool ask_page_to_close(Window& w);
  // Closes the window without asking, saving the window state first.
  void close_now(Window& w);
  void on_page_committed(const std::string& label);
  void on_app_scheme_request(WebKitURISchemeRequest* request);
  void on_asset_scheme_request(WebKitURISchemeRequest* request);
  void on_snapshot_scheme_request(WebKitURISchemeRequest* request);
  void handle_invoke(WebKitURISchemeRequest* request, const std::string& label);
  void answer_channel_fetch(WebKitURISchemeRequest* request, const std::string& label, SoupMessageHeaders* headers);
  // A call the bridge posted as a script message: answered through `reply`.
  void handle_script_call(const Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  // A raw call (bytes and headers) the bridge posted as a script message object.
  void handle_raw_script_call(const Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  // Answers a page call on the main thread: its status (200, or an error's) and its JSON text.
  using CallFinish = std::function<void(int status, std::string text)>;
  void dispatch_json_call(const std::string& label, std::string command, std::string_view args, CallFinish finish);
  void dispatch_call(const std::string& label, std::string command, std::variant<json, RawBody> payload,
                     std::map<std::string, std::string, std::less<>> doubled, CallFinish finish);
  std::shared_ptr<PageDelivery> delivery_for(const std::string& label) const;
  Window* find(const std::string& label) const;
  // Where the page's last background colour is kept between starts (empty: nowhere).
  std::filesystem::path start_background_file() const;

  GtkHostOptions options_;
  AppContext* ctx_ = nullptr;
  platform::glib::ObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<IpcThread> ipc_;
  std::string invoke_key_;
  // Expires with the host: callbacks that may outlive it (a page's late answer) check it first.
  std::shared_ptr<GtkHost*> alive_ = std::make_shared<GtkHost*>(this);
  int exit_code_ = 0;
  bool exit_with_last_window_ = true;
  bool running_ = false;
  std::function<void()> before_close_;
  // Main thread: the preview web views. Any thread: the windows' snapshots.
  std::unique_ptr<PreviewViews> previews_;
  std::unique_ptr<SnapshotStore> snapshots_;

  // Main thread: the windows, "main" first.
  std::vector<std::unique_ptr<Window>> windows_;
  // Any thread: labels and deliveries.
  mutable std::mutex mutex_;
  std::vector<std::string> labels_;
  std::map<std::string, std::shared_ptr<PageDelivery>> deliveries_;
};

}  // namespace torvanel::host::gtk
