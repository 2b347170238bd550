/*
 * Runs the app's GTK windows with a WebKit view in each, serves their pages, and carries calls and
 * events between pages and host. Page calls arrive as scheme requests or posted script messages,
 * pass a guard on page address and launch key, and meet in dispatch_call, whose answers go back on
 * the main thread. Window records are used on the main thread without a lock, while the labels and
 * page deliveries that other threads read sit behind mutex_. Window operations asked for elsewhere
 * hop through run_on_main. run() turns the loop until request_exit stops it.
 */
#include "host/gtk/gtk_host.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/clock.hpp"
#include "core/hop_trace.hpp"
#include "core/log.hpp"
#include "host/acl.hpp"
#include "host/app_config.hpp"
#include "host/assets/asset_server.hpp"
#include "host/gtk/bridge_script.hpp"
#include "host/gtk/early_keys.hpp"
#include "host/gtk/file_drops.hpp"
#include "host/gtk/gl_renderer.hpp"
#include "host/gtk/ipc_thread.hpp"
#include "host/gtk/local_files.hpp"
#include "host/gtk/main_thread.hpp"
#include "host/gtk/page_delivery.hpp"
#include "host/gtk/preview_views.hpp"
#include "host/gtk/raw_script_call.hpp"
#include "host/gtk/scheme_response.hpp"
#include "host/gtk/script_call.hpp"
#include "host/gtk/snapshot_store.hpp"
#include "host/gtk/start_background.hpp"
#include "host/gtk/window_icon.hpp"
#include "platform/glib/glib_ptr.hpp"

namespace torvanel::host::gtk {

namespace glib = platform::glib;

// The record of one window, held by unique_ptr in windows_ so its address stays the same while the
// vector grows. That address is the user data of the window's and view's signal handlers, which is
// why the record may go only once those can no longer fire.
struct GtkHost::Window {
  GtkHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  WebKitWebView* view = nullptr;
  // Above the view: the preview web views, placed in logical pixels.
  GtkWidget* preview_layer = nullptr;
  // Set by grant_webview_permissions and read by the permission handler; until then each request
  // gets WebKit's default handling.
  bool permissions_granted = false;
  // Flags of the latest window-state-event. window_facts reads fullscreen, minimized and
  // always-on-top from here.
  GdkWindowState state = GdkWindowState(0);
  // The web process of the view ended; the page can no longer answer a close request.
  bool crashed = false;
  // A close request went to the page and the page has not yet shown it is alive.
  bool close_probe_pending = false;
  // Loopback links let through because a frame of the page may be their target; the main
  // frame's response to one of them is refused.
  std::set<std::string> frame_links;
  // A transparent window is filled with this until its page reports its first frame painted.
  std::optional<Rgb> start_fill;
  // Keys pressed before the page can take them, held from the map until it can.
  std::unique_ptr<EarlyKeys> early_keys;
};

namespace {
// How long a page that was asked to close may stay silent before it counts as unable to answer.
constexpr guint kCloseProbeMs = 5000;
// How long keys pressed at start wait at most for the page to take them.
constexpr std::chrono::milliseconds kEarlyKeysLimit{5000};

// The benches' marks on the window's side: the window mapped (start-up), and of a keystroke the
// key reaching the window, the window's frame starting to paint, the page's pixels drawn into it.
void trace_window_hops(GtkWidget* window, GtkWidget* view) {
  // The handlers return FALSE so the event goes on to the window's other handlers: the marks watch
  // without changing anything.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     hop_trace::mark("mapped");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     hop_trace::mark("uikey");
                     return FALSE;
                   }),
                   nullptr);
  // A widget has a frame clock only once it is realized, so the paint mark is hooked up from here
  // and not at creation.
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     g_signal_connect(gtk_widget_get_frame_clock(widget), "before-paint",
                                      G_CALLBACK(+[](GdkFrameClock*, gpointer) { hop_trace::mark("paint"); }), nullptr);
                   }),
                   nullptr);
  // Connected after the default handler, so the mark falls when the view has drawn its pixels and
  // not before.
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           hop_trace::mark("drawn");
                           return FALSE;
                         }),
                         nullptr);
}
}  // namespace

// Where an app window may go: the app's own pages, and blob URLs the app page made (a
// download link).
bool stays_in_app(std::string_view uri) {
  // A blob URL carries its creator's origin after the "blob:" prefix, so cutting these five
  // characters leaves an address the same app test can judge. A blob made by another origin fails
  // it.
  if (is_app_url(uri)) return true;
  constexpr std::string_view kBlob = "blob:";
  return uri.starts_with(kBlob) && is_app_url(uri.substr(kBlob.size()));
}

// Whether an http or https address points at this machine by its host name alone; no lookup is
// made. decide_policy asks it for both ends of a link. An address that does not parse counts as
// not loopback.
bool is_loopback_web_url(std::string_view uri) {
  glib::CharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
  if (!scheme || (std::string_view(scheme.get()) != "http" && std::string_view(scheme.get()) != "https")) return false;
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  // Host names ignore case, so "LOCALHOST" has to match the lower-case names below.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host == "localhost" || host.ends_with(".localhost") || host == "0.0.0.0" || host == "::1") return true;
  // A dotted IPv4 address in 127.0.0.0/8.
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 && c < 256 &&
         d < 256;
}

// The suggested name's last component; an empty, "." or ".." name becomes "download".
std::string download_file_name(std::string_view suggested) {
  // Cutting at the last slash keeps a suggested name from choosing a folder: "../../x.txt" becomes
  // "x.txt", and "dir/" becomes empty and so "download".
  auto slash = suggested.find_last_of('/');
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  // Runs before the checks below, so a name made of control characters alone ends up empty and is
  // replaced too.
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

// The first name in folder that nothing holds yet. With "a.tar.gz" taken, the stem is "a.tar" and
// the extension ".gz", so the next tries are "a.tar (2).gz" and "a.tar (3).gz". The result is a
// guess about the moment of the check, not a reservation; decide_destination turns overwriting off
// for that reason.
std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ec;
  auto taken = [&](const std::filesystem::path& p) {
    // symlink_status does not follow links, so a dangling link counts as taken. So does a path
    // that cannot be examined, since its type is then something other than not_found.
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
  };
  std::filesystem::path first = folder / name;
  if (!taken(first)) return first;
  const std::filesystem::path as_path(name);
  const std::string stem = as_path.stem().string();
  const std::string ext = as_path.extension().string();
  // Past this many copies the download is left to fail rather than searched for further.
  constexpr int kMaxCopies = 10000;
  // Counting starts at 2 because the plain name is the first copy.
  for (int n = 2; n <= kMaxCopies; ++n) {
    std::filesystem::path candidate = folder / fmt::format("{} ({}){}", stem, n, ext);
    if (!taken(candidate)) return candidate;
  }
  return first;
}

// The C callbacks of GTK and WebKit signals, kept in one place.
struct HostCallbacks {
  static void app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkHost*>(data)->on_app_scheme_request(request);
  }
  static void asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkHost*>(data)->on_asset_scheme_request(request);
  }
  static void snapshot_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkHost*>(data)->on_snapshot_scheme_request(request);
  }
  // TRUE keeps the window open: its page was asked and decides.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    // On FALSE GTK's default handling destroys the window at once; ask_page_to_close has run the
    // before-close hook by then.
    return w->host->ask_page_to_close(*w) ? TRUE : FALSE;
  }
  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    // From here ask_page_to_close no longer waits for this page, until load_changed sees a new
    // page committed. Clearing the probe flag as well makes a running probe timer do nothing.
    w->crashed = true;
    w->close_probe_pending = false;
  }
  static void responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    // An unresponsive page alone closes nothing, as it may just be busy. It ends the window only
    // while a close request is waiting for a sign of life, and then without sitting out the
    // probe's time.
    if (w->close_probe_pending && !webkit_web_view_get_is_web_process_responsive(view)) w->host->close_now(*w);
  }
  static gboolean script_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    // The bridge posts two shapes: an object for a call with a raw body, and a string for one with
    // JSON arguments. Anything else also goes to the string path, which refuses it.
    if (jsc_value_is_object(value)) w->host->handle_raw_script_call(*w, value, reply);
    else w->host->handle_script_call(*w, value, reply);
    // TRUE tells WebKit that the reply is taken care of, even when it is sent later; script_reply
    // holds a reference to it for that.
    return TRUE;
  }
  static void destroyed(GtkWidget* widget, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    // The record goes now; a focus change while GTK takes the widget down must not reach it,
    // nor a call the page posts meanwhile.
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&HostCallbacks::active_changed), data);
    // The content manager is an object apart from the window and view, so its handler, which also
    // carries the record as data, has to be disconnected on its own.
    if (w->view)
      g_signal_handlers_disconnect_by_func(webkit_web_view_get_user_content_manager(w->view),
                                           reinterpret_cast<gpointer>(&HostCallbacks::script_call), data);
    w->host->on_window_destroyed(w->label);
  }
  static gboolean state_changed(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkHost::Window*>(data)->state = event->new_window_state;
    return FALSE;
  }
  // The window gained or lost the keyboard focus: its page is told, and a request for the
  // user's attention ends once the user is back.
  static void active_changed(GtkWindow* window, GParamSpec*, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    bool active = gtk_window_is_active(window);
    if (active) gtk_window_set_urgency_hint(window, FALSE);
    w->host->emit_to(w->label, kFocusChangedEvent, ordered_json(active));
  }
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (hop_trace::enabled())
      hop_trace::mark(event == WEBKIT_LOAD_STARTED     ? "load-started"
                      : event == WEBKIT_LOAD_COMMITTED ? "load-committed"
                      : event == WEBKIT_LOAD_FINISHED  ? "load-finished"
                                                       : "load-redirected");
    // Only a commit means that another page is now in the view. The earlier stages may still fail
    // or redirect and leave the old page in place.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // Writes to the clipboard without a user gesture (OSC 52 in a terminal, a copy after an
    // await) are for the app's own pages only.
    const char* uri = webkit_web_view_get_uri(view);
    // Set again at each commit because the settings object belongs to the view and outlives the
    // page: leaving the app's origin has to take the right away again.
    webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(view), uri && is_app_url(uri));
    auto* w = static_cast<GtkHost::Window*>(data);
    // A committed page proves there is a working web process again, so marks left by the previous
    // page must not decide how this one is closed.
    w->crashed = false;
    w->close_probe_pending = false;
    w->host->on_page_committed(w->label);
  }
  static void view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    // The page closed itself, so it is not asked again and the window goes straight away.
    if (w->window) w->host->close_now(*w);
  }
  // The microphone and clipboard reading are granted to the app's own page only; every other
  // request (and any request from another origin) keeps the web view's default handling.
  static gboolean permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    if (!w->permissions_granted) return FALSE;
    const char* uri = webkit_web_view_get_uri(view);
    // Judged by the address the view shows at the time of the request, so a grant to the window
    // does not carry over to a foreign page loaded into it.
    if (!uri || !is_app_url(uri)) return FALSE;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      // The request must be for audio and nothing else. One that asks for microphone and camera
      // together is not granted in part but left to the default handling.
      if (webkit_user_media_permission_is_for_audio_device(media) &&
          !webkit_user_media_permission_is_for_video_device(media) &&
          !webkit_user_media_permission_is_for_display_device(media)) {
        webkit_permission_request_allow(request);
        return TRUE;
      }
      return FALSE;
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    return FALSE;
  }
  static GtkWidget* automation_view(WebKitAutomationSession*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    // A test driver is given a window that already exists: "main" if there is one, otherwise the
    // first created, and null when no window is open.
    WebKitWebView* view = host->web_view("main");
    if (!view && !host->windows_.empty()) view = host->windows_.front()->view;
    return view ? GTK_WIDGET(view) : nullptr;
  }
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
  }
  // The app's windows show the app: a followed link or a submitted form that leads away from
  // the app's origin (one that escaped the page's handlers, a missed preventDefault) and every
  // new-window request (a middle click, target=_blank) are refused. What opens outside goes
  // through the page's own link handlers and the opener. Loads the host or a test driver makes
  // itself, and frames a page embeds, are not link clicks and keep their own rules.
  //
  // WebKit asks this view about the links of the page's frames as well, without saying which
  // frame a link navigates. A link from a loopback page to a loopback address (within a dev
  // server the preview frames) is let through here, and should it be the main frame that goes,
  // its response is refused below: the page stays, and nothing was sent beyond this machine.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* w = static_cast<GtkHost::Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      log::get("torvanel_lib::host::gtk")->warn("[host] refused a new window from the app page");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      // The order of the tests matters. erase() both looks the link up and uses it up, so a noted
      // link is spent by its first response, whether that belongs to a frame (let through) or to
      // the main frame (refused below). Responses to links that were not noted stop at the erase
      // and return FALSE.
      if (!uri || !w->frame_links.erase(uri) || !webkit_response_policy_decision_is_main_frame_main_resource(response))
        return FALSE;
      log::get("torvanel_lib::host::gtk")->warn("[host] refused to navigate the app window to {}", uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    // Only a click or a form goes on to the checks below. Reloads, history moves and loads started
    // by the host leave here with the default handling.
    switch (webkit_navigation_action_get_navigation_type(action)) {
      case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: break;
      default: return FALSE;
    }
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri && stays_in_app(uri)) return FALSE;
    // Only a link on a loopback page (a dev server the preview frames) to another loopback
    // address: a link of the app page itself sends nothing, wherever it points.
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    // The Referer stands in for the page the link is on. Without one the link cannot be tied to a
    // loopback page, so it is refused like any other way out.
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    if (uri && referer && is_loopback_web_url(uri) && is_loopback_web_url(referer)) {
      // Kept small: a frame's links are forgotten as they accumulate unanswered.
      if (w->frame_links.size() >= 64) w->frame_links.clear();
      // Noted for the response stage, where WebKit can tell whether the main frame was the target.
      w->frame_links.insert(uri);
      return FALSE;
    }
    log::get("torvanel_lib::host::gtk")->warn("[host] refused to navigate the app window to {}", uri ? uri : "(none)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A download started by an app page lands in the user's download folder under its
  // suggested name, or the first free numbered copy of it; it never replaces a file that is
  // already there (should one appear meanwhile, WebKit fails the download instead).
  static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    // The context reports downloads of views outside the app windows too, such as previews.
    // label_of is empty for these, and they keep WebKit's handling.
    if (!view || host->label_of(view).empty()) return;
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(download_finished), nullptr);
  }
  static gboolean decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
    std::filesystem::path folder = app_dirs::download_dir();
    std::error_code ec;
    // The error is not looked at here: if the folder cannot be made, the download fails when it is
    // written and download_failed logs it.
    std::filesystem::create_directories(folder, ec);
    std::string name = download_file_name(suggested ? suggested : "");
    glib::CharPtr uri(g_filename_to_uri(free_download_path(folder, name).c_str(), nullptr, nullptr));
    // Without a destination URI there is nowhere to write, so the download is cancelled. TRUE
    // still says that the decision was made here.
    if (!uri) {
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
  }
  static void download_failed(WebKitDownload* download, GError* error, gpointer) {
    const char* dest = webkit_download_get_destination(download);
    log::get("torvanel_lib::host::gtk")
        ->warn("[host] download to {} failed: {}", dest ? dest : "(no destination)",
               error ? error->message : "unknown");
  }
  static void download_finished(WebKitDownload* download, gpointer) {
    const char* dest = webkit_download_get_destination(download);
    log::get("torvanel_lib::host::gtk")->info("[host] downloaded {}", dest ? dest : "(no destination)");
  }
  static gboolean unix_signal(gpointer data) {
    // GLib runs this from the main loop and not inside the signal itself, so ordinary code may be
    // called.
    static_cast<GtkHost*>(data)->request_exit(0);
    // The source has to stay registered, because run() removes all three by id once the loop ends.
    return G_SOURCE_CONTINUE;
  }
};

bool open_display(int* argc, char*** argv) {
  mark_main_thread();
  // Unlike gtk_init, this returns false without a display instead of ending the process, so the
  // caller can react.
  return gtk_init_check(argc, argv);
}

GtkHost::GtkHost(GtkHostOptions options) : options_(std::move(options)) {
  mark_main_thread();
  // A fresh key for each host. It reaches pages only through the bridge script of
  // create_window_on_main, and each call has to bring it back.
  invoke_key_ = new_uuid();

  // Stays null when no data directory is given; the context then uses WebKit's default storage.
  // The cache goes into a subfolder so that both move with one setting.
  glib::ObjectPtr<WebKitWebsiteDataManager> data;
  if (!options_.web_data_dir.empty()) {
    std::string cache = options_.web_data_dir + "/cache";
    data.reset(webkit_website_data_manager_new("base-data-directory", options_.web_data_dir.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr));
  }
  context_.reset(data ? webkit_web_context_new_with_website_data_manager(data.get()) : webkit_web_context_new());
  hop_trace::mark("web-context");

  // The schemes are registered here, before any view exists, so the first load of a window already
  // finds its handler.
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kAppScheme).c_str(), HostCallbacks::app_scheme,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kAssetScheme).c_str(), HostCallbacks::asset_scheme,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // The page's scheme is a secure origin: storage and secure-context APIs work, and the
  // origin (and with it the stored state) never changes.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  // Copies of fetched pages, each under an origin of its own, for frames of the app page.
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kSnapshotScheme).c_str(),
                                         HostCallbacks::snapshot_scheme, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kSnapshotScheme).c_str());
  previews_ = std::make_unique<PreviewViews>(*this, options_.preview_data_dir);
  snapshots_ = std::make_unique<SnapshotStore>();

  // Automation has to be allowed on the context before a driver connects; the views are marked as
  // automated one by one when they are created.
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(HostCallbacks::automation_started), this);
  }
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(HostCallbacks::download_started), this);
  ipc_ = std::make_unique<IpcThread>();
}

GtkHost::~GtkHost() {
  // The dispatching thread goes first: calls queued on it run invoke() on this object and may
  // still need the windows and deliveries taken down below.
  ipc_.reset();
  for (auto& w : windows_)
    if (w->window) {
      // Without this the destroy handler would run on_window_destroyed, which erases from windows_
      // while this loop walks it, and could ask for an exit as well.
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      gtk_widget_destroy(w->window);
    }
  windows_.clear();
  // The previews and the web context go after the windows whose views used them.
  previews_.reset();
  context_.reset();
}

int GtkHost::run() {
  // True just while the loop turns. request_exit and on_window_destroyed look at it, so windows
  // taken down outside run() do not try to quit a loop that is not there.
  running_ = true;
  guint sources[] = {g_unix_signal_add(SIGINT, HostCallbacks::unix_signal, this),
                     g_unix_signal_add(SIGTERM, HostCallbacks::unix_signal, this),
                     g_unix_signal_add(SIGHUP, HostCallbacks::unix_signal, this)};
  gtk_main();
  for (guint id : sources) g_source_remove(id);
  running_ = false;
  main_loop_stopped();
  return exit_code_;
}

void GtkHost::request_exit(int code) {
  // The rest runs later on the main thread, so a caller must not expect the loop to have stopped
  // on return.
  post_to_main([this, code] {
    // Kept for run() to return. With two requests before the loop ends, the later code wins.
    exit_code_ = code;
    // gtk_main_quit may be called only with a main loop running, so a request outside run() just
    // leaves its code.
    if (!running_ || gtk_main_level() == 0) return;
    // Runs the hook for windows that are still open. When the last window closed by itself,
    // windows_ is empty and its own closing has already run the hook.
    if (before_close_ && !windows_.empty()) before_close_();
    gtk_main_quit();
  });
}

std::filesystem::path GtkHost::start_background_file() const {
  // An empty path means there is no place to remember the colour in; both the reading at window
  // creation and the saving after the first paint go through here.
  if (options_.web_data_dir.empty()) return {};
  return std::filesystem::path(options_.web_data_dir) / "start-background";
}

// Returns null for an unknown label. windows_ has no lock, so this and the lookups built on it
// belong on the main thread, and the pointer is good only until that window is destroyed.
GtkHost::Window* GtkHost::find(const std::string& label) const {
  for (const auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

GtkWidget* GtkHost::gtk_window(const std::string& label) const {
  auto* w = find(label);
  return w ? w->window : nullptr;
}

WebKitWebView* GtkHost::web_view(const std::string& label) const {
  auto* w = find(label);
  return w ? w->view : nullptr;
}

GtkWidget* GtkHost::content_box(const std::string& label) const {
  auto* w = find(label);
  return w ? w->box : nullptr;
}

// Empty for null or for a view that is not an app window's own, a preview for instance. The
// scheme, snapshot and download handlers use that as their test for an app window.
std::string GtkHost::label_of(WebKitWebView* view) const {
  for (const auto& w : windows_)
    if (w->view == view) return w->label;
  return {};
}

std::vector<std::string> GtkHost::windows() const {
  // labels_ repeats the labels of windows_ under the lock, so this can be read from other threads
  // without a hop. The caller gets a copy.
  std::lock_guard lock(mutex_);
  return labels_;
}

// The shared pointer keeps the delivery alive for a caller even if the window closes in between,
// and the lock is released before the delivery is used, so work on it does not hold up mutex_.
std::shared_ptr<PageDelivery> GtkHost::delivery_for(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = deliveries_.find(label);
  return it == deliveries_.end() ? nullptr : it->second;
}

Status GtkHost::create_window(const WindowSpec& spec) {
  // Two results are nested here: the outer one says whether the hop to the main thread worked, the
  // inner one what the work itself returned. The methods below that hop unpack theirs in the same
  // way.
  auto created = run_on_main([this, spec] { return create_window_on_main(spec); });
  if (!created) return fail(created.error());
  return *created;
}

Status GtkHost::create_window_on_main(const WindowSpec& spec) {
  // Labels are the key of each lookup and of deliveries_, so a second window with the same one
  // would take over the first one's page delivery.
  if (find(spec.label)) return fail(fmt::format("a window with label `{}` already exists", spec.label));

  auto w = std::make_unique<Window>();
  w->host = this;
  w->label = spec.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w->window) return fail("the window system refused to create a window");
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, spec.title.c_str());
  // The role carries the label, so the window can be told apart from outside (xprop).
  gtk_window_set_role(window, spec.label.c_str());
  gtk_window_set_decorated(window, spec.decorated);
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_default_size(window, spec.size.width, spec.size.height);
  gtk_window_set_accept_focus(window, TRUE);
  // GTK's default size is only a starting point; the limit for the user's resizing has to be given
  // apart, as a geometry hint.
  if (spec.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_size->width;
    geometry.min_height = spec.min_size->height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (auto icon = default_window_icon()) gtk_window_set_icon(window, icon.get());
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    // The visual must be set before the window is realized. Where the screen has no RGBA visual
    // the window keeps its normal one and is simply not see-through.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);
    // Until the page paints, the window would show nothing at all (what lies under it, or black
    // without a compositor): it shows the page's last background instead.
    w->start_fill = read_start_background(start_background_file());
    // Runs before the child widgets are drawn and returns FALSE so that they follow: the page's
    // pixels land on top of the fill. Once dispatch_call has reset start_fill, the handler paints
    // nothing.
    g_signal_connect(w->window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                       const auto* self = static_cast<const Window*>(data);
                       if (!self->start_fill) return FALSE;
                       cairo_save(cr);
                       // SOURCE replaces what is in the surface instead of blending with it, so
                       // the area becomes fully opaque in the start colour.
                       cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                       cairo_set_source_rgb(cr, self->start_fill->r, self->start_fill->g, self->start_fill->b);
                       cairo_paint(cr);
                       cairo_restore(cr);
                       return FALSE;
                     }),
                     w.get());
  }

  glib::ObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = bridge_script(spec.label, invoke_key_, gl_renderer_name());
  hop_trace::mark("gl-probed");
  // A traced page sends its own marks to the trace.
  if (hop_trace::enabled()) script.insert(0, "window.__TORVANEL_TRACED__ = true;\n");
  // Limits the bridge to the app's origin, and the script below to the top frame, so neither a
  // foreign page nor an embedded frame is handed the key in it. Injection at document start puts
  // the bridge there before the page's own scripts run.
  const std::string app_pattern = std::string(kAppOrigin) + "/*";
  const char* allow[] = {app_pattern.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  // The bridge's calls that skip the scheme request (see handle_script_call).
  const std::string call_signal = "script-message-with-reply-received::" + std::string(kScriptCallHandler);
  // Connected before the handler is registered, so no message can arrive while nothing listens.
  g_signal_connect(content.get(), call_signal.c_str(), G_CALLBACK(HostCallbacks::script_call), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), std::string(kScriptCallHandler).c_str(), nullptr);

  glib::ObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_enable_webrtc(settings.get(), TRUE);
  // Under automation the page records from WebKit's own stand-in microphone, so dictation can
  // be driven on a machine without sound hardware.
  if (options_.automation) webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);
  webkit_settings_set_enable_webgl(settings.get(), TRUE);
  // On a GL renderer that runs on the processor, compositing the whole page through GL for
  // every frame costs far more than painting what changed: a keystroke's echo took over 100 ms
  // to reach the window that way, about 25 ms painted directly.
  if (software_renderer(gl_renderer_name())) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Each window takes this branch, but the note is logged once for the whole process.
    static std::once_flag noted;
    std::call_once(noted, [] {
      log::get("torvanel_lib::host::gtk")
          ->info("[host] software GL renderer ({}): pages are painted without GL compositing", gl_renderer_name());
    });
  }
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // The context, content manager and automation flag can be given only while the view is being
  // constructed, hence g_object_new with all of them at once.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
  if (spec.transparent) {
    // The view's own background is opaque unless cleared, and would hide both the start fill and
    // the window's transparency.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }

  // The preview layer passes input through where it holds no view: a click outside every
  // preview view reaches the app page.
  GtkWidget* overlay = gtk_overlay_new();
  // The page view is the overlay's main child and so sets its size. The layer for previews is laid
  // over it and does not push it around.
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(w->view));
  w->preview_layer = gtk_fixed_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w->preview_layer);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), w->preview_layer, TRUE);
  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(w->box), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);

  // Connected before the trace handlers below on purpose or not, the order has an effect: a held
  // key stops at EarlyKeys, so its "uikey" mark falls when it is replayed and not when it was
  // pressed.
  w->early_keys = std::make_unique<EarlyKeys>(w->window, kEarlyKeysLimit);
  // The record is moved into windows_ further down, which empties w but leaves the object where it
  // is, so this pointer stays good for the handlers and the load.
  Window* raw = w.get();
  if (hop_trace::enabled()) trace_window_hops(w->window, GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(HostCallbacks::delete_event), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(HostCallbacks::destroyed), raw);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(HostCallbacks::state_changed), raw);
  g_signal_connect(w->window, "notify::is-active", G_CALLBACK(HostCallbacks::active_changed), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(HostCallbacks::load_changed), raw);
  g_signal_connect(w->view, "close", G_CALLBACK(HostCallbacks::view_close), raw);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(HostCallbacks::permission), raw);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(HostCallbacks::decide_policy), raw);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(HostCallbacks::web_process_terminated), raw);
  g_signal_connect(w->view, "notify::is-web-process-responsive", G_CALLBACK(HostCallbacks::responsiveness_changed),
                   raw);
  watch_file_drops(w->view, *this, spec.label);

  auto delivery = std::make_shared<PageDelivery>(w->view);
  {
    // The lock covers just the two containers that other threads read. From here on they see the
    // window and can send to it.
    std::lock_guard lock(mutex_);
    labels_.push_back(spec.label);
    deliveries_[spec.label] = delivery;
  }
  // Must come before the load: the page's requests and calls are matched to a window through
  // windows_, and without the record they would be turned away.
  windows_.push_back(std::move(w));

  hop_trace::mark("load-uri");
  webkit_web_view_load_uri(raw->view, app_url(spec.page).c_str());
  // Shows the contents and not the window itself, whose visibility is decided by the spec just
  // below.
  gtk_widget_show_all(raw->box);
  if (spec.visible) {
    gtk_widget_show(raw->window);
    if (spec.focused) gtk_window_present(window);
  } else {
    // Hidden windows still get their X window, so they can be found and shown later.
    gtk_widget_realize(raw->window);
  }
  return ok();
}

// Takes a window out of everything that knows it: first the shared containers, then its delivery,
// snapshots and page state, and the record last. It runs on the main thread from the destroy
// signal, so the GTK window is already on its way out.
void GtkHost::on_window_destroyed(const std::string& label) {
  std::shared_ptr<PageDelivery> delivery;
  {
    std::lock_guard lock(mutex_);
    std::erase(labels_, label);
    if (auto it = deliveries_.find(label); it != deliveries_.end()) {
      // Taken out under the lock but closed after it is released, so that close() does not run
      // with mutex_ held.
      delivery = it->second;
      deliveries_.erase(it);
    }
  }
  if (delivery) delivery->close();
  snapshots_->forget_window(label);
  page_gone(label);
  std::erase_if(windows_, [&](const std::unique_ptr<Window>& w) { return w->label == label; });
  // The exit is only requested; request_exit posts it, so the destroy signal in progress can
  // finish first.
  if (windows_.empty() && exit_with_last_window_ && running_) request_exit(0);
}

// Returns true when the page has been asked and the window should stay, false when the close
// should go ahead. A page is asked only if its process lives, responds, and has a listener for the
// request; without a listener nobody would ever answer.
bool GtkHost::ask_page_to_close(Window& w) {
  bool can_decide = !w.crashed && webkit_web_view_get_is_web_process_responsive(w.view) &&
                    has_page_listener(w.label, kCloseRequestedEvent);
  if (!can_decide) {
    // The caller lets GTK destroy the window after this false, which does not pass through
    // close_now, so the hook has to run here.
    if (before_close_) before_close_();
    return false;
  }
  // Sent for each request, also while a probe is running: a second click on the close button
  // reaches the page again but starts no second probe.
  emit_to(w.label, kCloseRequestedEvent, json::object());
  // A page that cannot run even a trivial script in time cannot answer either: the close
  // then goes ahead.
  if (!w.close_probe_pending) {
    w.close_probe_pending = true;
    struct Probe {
      // Both callbacks may fire after the window or even the host is gone. They hold a weak link
      // and the label and look the window up again, so a late one finds null and does nothing.
      std::weak_ptr<GtkHost*> host;
      std::string label;
      GtkHost::Window* window() const {
        auto alive = host.lock();
        return alive ? (*alive)->find(label) : nullptr;
      }
    };
    auto answered = [](GObject* source, GAsyncResult* result, gpointer data) {
      // Takes over the probe, which is freed on each way out of this callback.
      std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
      GError* error = nullptr;
      if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
        g_object_unref(v);
      if (error) g_error_free(error);
      // A script that failed counts as well as one that ran: either way the wait is over. If this
      // comes after 40 ms, the timer at 5000 ms finds the flag cleared and leaves the window open
      // for the page to decide.
      if (auto* w = probe->window()) w->close_probe_pending = false;
    };
    webkit_web_view_evaluate_javascript(w.view, "0", -1, nullptr, nullptr, nullptr, answered,
                                        new Probe{alive_, w.label});
    // The timer gets a probe of its own, because each callback frees the one it was given and
    // either may be the first to finish.
    auto* timeout_probe = new Probe{alive_, w.label};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kCloseProbeMs,
        [](gpointer data) -> gboolean {
          auto* probe = static_cast<Probe*>(data);
          // The flag still set means there was no answer within the time, so the page is not
          // waited for any longer.
          if (auto* w = probe->window(); w && w->close_probe_pending) w->host->close_now(*w);
          return G_SOURCE_REMOVE;
        },
        timeout_probe, [](gpointer data) { delete static_cast<Probe*>(data); });
  }
  return true;
}

// Closes without asking the page. gtk_widget_destroy emits the destroy signal before it returns,
// and that handler erases the record, so w must not be touched afterwards and the destroy has to
// stay last.
void GtkHost::close_now(Window& w) {
  w.close_probe_pending = false;
  if (before_close_) before_close_();
  gtk_widget_destroy(w.window);
}

void GtkHost::on_page_committed(const std::string& label) {
  // A new page in the view: the old page's channels and listeners are gone with it.
  if (auto delivery = delivery_for(label)) delivery->clear();
  // Clears what the base keeps for the old page. The window stays known: its label and delivery
  // remain, ready for the new page.
  page_gone(label);
}

Status GtkHost::load_url(const std::string& label, const std::string& url) {
  // The references are good in the closure because run_on_main waits for its result. An unknown
  // label is an error of the inner status.
  auto done = run_on_main([&]() -> Status {
    auto* w = find(label);
    if (!w) return fail(fmt::format("window not found: {}", label));
    webkit_web_view_load_uri(w->view, url.c_str());
    return ok();
  });
  if (!done) return fail(done.error());
  return *done;
}

Status GtkHost::load_html(const std::string& label, const std::string& html, const std::string& base_url) {
  auto done = run_on_main([&]() -> Status {
    auto* w = find(label);
    if (!w) return fail(fmt::format("window not found: {}", label));
    webkit_web_view_load_html(w->view, html.c_str(), base_url.c_str());
    return ok();
  });
  if (!done) return fail(done.error());
  return *done;
}

void GtkHost::register_scheme(const std::string& scheme, SchemeHandler handler, void* data) {
  // The cast fits only a handler with the shape of WebKit's callback: the request first, then
  // data. The registration is on the shared context, so the scheme holds for all windows, and data
  // must live as long as that context can call it.
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(),
                                         reinterpret_cast<WebKitURISchemeRequestCallback>(handler), data, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context_.get()),
                                                              scheme.c_str());
}

void GtkHost::emit(std::string_view event, const ordered_json& payload) {
  notify_listeners(event, payload);
  // The null target means all pages; emit_to passes one label instead. The listeners inside the
  // host hear the event in both cases.
  notify_pages(event, payload, nullptr);
}

void GtkHost::emit_to(const std::string& window, std::string_view event, const ordered_json& payload) {
  notify_listeners(event, payload);
  notify_pages(event, payload, &window);
}

SendResult GtkHost::send_channel(const std::string& window, std::uint64_t channel_id, std::uint64_t epoch,
                                 ChannelPayload payload, Pace pace, Framing framing) {
  auto delivery = delivery_for(window);
  // Gone tells the sender that no window has this label any more, so it can stop producing.
  // Otherwise the delivery decides, with the epoch telling it which page the channel was opened
  // for.
  return delivery ? delivery->push(channel_id, epoch, std::move(payload), pace, framing) : SendResult::Gone;
}

std::uint64_t GtkHost::page_epoch(const std::string& window) const {
  auto delivery = delivery_for(window);
  // 0 stands for a window that does not exist.
  return delivery ? delivery->epoch() : 0;
}

bool GtkHost::channel_behind(const std::string& window, std::uint64_t channel_id) const {
  auto delivery = delivery_for(window);
  // A missing window is reported as not behind, so a producer does not wait for a page that will
  // not catch up; its next send then returns Gone.
  return delivery && delivery->behind(channel_id);
}

bool GtkHost::watch_readable(const std::string& window, int fd, std::function<bool()> readable) {
  // Pages are delivered on the main loop: a window without one has nothing to read for.
  if (!delivery_for(window)) return false;
  using Readable = std::function<bool()>;
  // Hang-up and error wake the callback as well as data, so the reader also learns of the other
  // end closing. It runs on the main loop, and its return value keeps the watch or ends it.
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        return (*static_cast<Readable*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Readable(std::move(readable)), [](gpointer data) { delete static_cast<Readable*>(data); });
  return true;
}

Status GtkHost::present_window(const std::string& label) {
  auto done = run_on_main([&]() -> Status {
    auto* w = find(label);
    if (!w) return fail(fmt::format("window not found: {}", label));
    GtkWindow* window = GTK_WINDOW(w->window);
    // Covers a window that is hidden, minimized or merely behind others: each of the three calls
    // lifts one of these states.
    gtk_widget_show(w->window);
    gtk_window_deiconify(window);
    gtk_window_present(window);
    return ok();
  });
  if (!done) return fail(done.error());
  return *done;
}

Status GtkHost::grant_webview_permissions(const std::string& label) {
  auto done = run_on_main([&] {
    // An unknown label changes nothing and is not reported as an error.
    if (auto* w = find(label)) w->permissions_granted = true;
  });
  if (!done) return fail(done.error());
  return ok();
}

namespace {

std::string theme_of(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  glib::CharPtr theme;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", theme.out(), nullptr);
  // Dark if the setting prefers it or the theme's name says so: both "Adwaita-dark" and
  // "Adwaita:dark" match. A missing theme name leaves it to the setting alone.
  bool dark = prefer_dark || (theme && g_str_has_suffix(theme.get(), "-dark")) ||
              (theme && g_str_has_suffix(theme.get(), ":dark"));
  return dark ? "dark" : "light";
}

MonitorFacts monitor_facts(GdkMonitor* monitor) {
  MonitorFacts m;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  // GDK works in logical pixels and these facts are physical, so each position and size is
  // multiplied: a 1920 x 1080 geometry at scale 2 is reported as 3840 x 2160.
  m.position = {geometry.x * scale, geometry.y * scale};
  m.size = {geometry.width * scale, geometry.height * scale};
  m.work_position = {work.x * scale, work.y * scale};
  m.work_size = {work.width * scale, work.height * scale};
  m.scale_factor = scale;
  return m;
}

}  // namespace

Result<WindowFacts> GtkHost::window_facts(const std::string& label) {
  auto facts = run_on_main([&]() -> Result<WindowFacts> {
    auto* w = find(label);
    if (!w) return fail(fmt::format("window not found: {}", label));
    GtkWindow* window = GTK_WINDOW(w->window);
    WindowFacts f;
    f.label = label;
    f.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    int scale = gtk_widget_get_scale_factor(w->window);
    f.scale_factor = scale;
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    f.inner_size = {width * scale, height * scale};
    f.outer_size = f.inner_size;
    if (GdkWindow* gdk = gtk_widget_get_window(w->window)) {
      int x = 0, y = 0;
      gdk_window_get_origin(gdk, &x, &y);
      f.inner_position = {x * scale, y * scale};
      GdkRectangle frame;
      // The extents include the window manager's border and title bar, which the inner size leaves
      // out.
      gdk_window_get_frame_extents(gdk, &frame);
      f.outer_position = {frame.x * scale, frame.y * scale};
      f.outer_size = {frame.width * scale, frame.height * scale};
    }
    f.fullscreen = w->state & GDK_WINDOW_STATE_FULLSCREEN;
    f.minimized = w->state & GDK_WINDOW_STATE_ICONIFIED;
    f.maximized = gtk_window_is_maximized(window);
    f.focused = gtk_window_is_active(window);
    f.urgent = gtk_window_get_urgency_hint(window);
    f.decorated = gtk_window_get_decorated(window);
    f.resizable = gtk_window_get_resizable(window);
    // Derived and not asked for: a window that cannot be resized is not offered maximizing either.
    f.maximizable = f.resizable;
    f.minimizable = true;
    f.closable = gtk_window_get_deletable(window);
    f.visible = gtk_widget_get_visible(w->window);
    f.enabled = gtk_widget_get_sensitive(w->window);
    f.always_on_top = w->state & GDK_WINDOW_STATE_ABOVE;
    f.theme = theme_of(w->window);
    return f;
  });
  if (!facts) return fail(facts.error());
  return *facts;
}

Status GtkHost::window_command(const std::string& label, const WindowCommand& command) {
  auto done = run_on_main([&]() -> Status {
    auto* w = find(label);
    if (!w) return fail(fmt::format("window not found: {}", label));
    GtkWindow* window = GTK_WINDOW(w->window);
    // The branch is picked at compile time for each operation type, so each branch may use the
    // fields its own type has. An operation without a branch would compile and do nothing.
    std::visit(
        [&](const auto& op) {
          using T = std::decay_t<decltype(op)>;
          if constexpr (std::is_same_v<T, window_op::Show>) {
            gtk_widget_show(w->window);
            gtk_window_present(window);
          } else if constexpr (std::is_same_v<T, window_op::Hide>) {
            gtk_widget_hide(w->window);
          } else if constexpr (std::is_same_v<T, window_op::Minimize>) {
            gtk_window_iconify(window);
          } else if constexpr (std::is_same_v<T, window_op::ToggleMaximize>) {
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
          } else if constexpr (std::is_same_v<T, window_op::Focus>) {
            gtk_window_present(window);
          } else if constexpr (std::is_same_v<T, window_op::StartDragging>) {
            // The press that starts the drag happened inside the page, so there is no GDK event to
            // pass on. The pointer's present position, button 1 and the current time are given in
            // its place.
            GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            int x = 0, y = 0;
            if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
          } else if constexpr (std::is_same_v<T, window_op::Close>) {
            // Raises the delete event, so the page is asked and can keep the window open. Destroy
            // below goes to close_now and skips that question.
            gtk_window_close(window);
          } else if constexpr (std::is_same_v<T, window_op::Destroy>) {
            close_now(*w);
          } else if constexpr (std::is_same_v<T, window_op::SetTitle>) {
            gtk_window_set_title(window, op.title.c_str());
          } else if constexpr (std::is_same_v<T, window_op::SetMinSize>) {
            GdkGeometry geometry{};
            // -1 tells GTK to use the window's own size request, which takes an earlier limit
            // away.
            geometry.min_width = op.size ? op.size->width : -1;
            geometry.min_height = op.size ? op.size->height : -1;
            gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
          } else if constexpr (std::is_same_v<T, window_op::RequestAttention>) {
            // An active window needs no marking: the user is already there.
            gtk_window_set_urgency_hint(window, op.level.has_value() && !gtk_window_is_active(window));
          } else if constexpr (std::is_same_v<T, window_op::SetSize>) {
            gtk_window_resize(window, op.size.width, op.size.height);
          } else if constexpr (std::is_same_v<T, window_op::SetPosition>) {
            // The position comes in physical pixels and GTK moves in logical ones. The division
            // drops the remainder: x = 301 at scale 2 moves to 150.
            int scale = gtk_widget_get_scale_factor(w->window);
            gtk_window_move(window, op.position.x / scale, op.position.y / scale);
          } else if constexpr (std::is_same_v<T, window_op::SetFullscreen>) {
            if (op.fullscreen) gtk_window_fullscreen(window);
            else gtk_window_unfullscreen(window);
          } else if constexpr (std::is_same_v<T, window_op::SetDecorated>) {
            gtk_window_set_decorated(window, op.decorated);
          } else if constexpr (std::is_same_v<T, window_op::SetIcon>) {
            // The pixbuf does not copy the pixels it is given, and op lives only for this call.
            // The copy on the heap belongs to the pixbuf, whose destroy function deletes it when
            // the last user of the icon lets go. A row takes width * 4 bytes, 128 for an icon 32
            // wide.
            auto* copy = new std::vector<std::uint8_t>(op.rgba);
            glib::ObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
                copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, op.width, op.height, op.width * 4,
                [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, copy));
            gtk_window_set_icon(window, icon.get());
          }
        },
        command);
    return ok();
  });
  if (!done) return fail(done.error());
  return *done;
}

std::vector<MonitorFacts> GtkHost::monitors() {
  auto list = run_on_main([] {
    std::vector<MonitorFacts> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // The primary monitor goes first and is skipped in the loop below, so it appears once. A
    // display without a primary keeps GDK's order.
    if (primary) out.push_back(monitor_facts(primary));
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m && m != primary) out.push_back(monitor_facts(m));
    }
    return out;
  });
  // A failed hop looks the same as a machine without monitors: an empty list.
  return list ? *list : std::vector<MonitorFacts>{};
}

std::optional<PhysicalPosition> GtkHost::cursor_position() {
  auto pos = run_on_main([]() -> std::optional<PhysicalPosition> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Each step above passes null along, so a missing display, seat or pointer ends here with no
    // position.
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return PhysicalPosition{x, y};
  });
  return pos ? *pos : std::nullopt;
}

void GtkHost::on_app_scheme_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view p = path ? path : "/";
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string label = label_of(view);
  // Calls share the app's scheme with its files, so the call prefix is looked at first; a page
  // file under that prefix would not be reachable.
  if (p.starts_with(kIpcPathPrefix)) {
    handle_invoke(request, label);
    return;
  }
  if (!options_.assets) {
    finish_error(request, 404, "no page table");
    return;
  }
  // File names may hold escapes, so "/a%20b.js" is looked up as "/a b.js". For an invalid escape
  // GLib returns null and the path is used as it came.
  glib::CharPtr decoded(g_uri_unescape_string(std::string(p).c_str(), nullptr));
  if (hop_trace::enabled()) hop_trace::mark(std::string("asset ").append(p));
  auto served = assets::serve_asset(*options_.assets, decoded ? decoded.get() : std::string(p));
  if (!served) {
    finish_error(request, 404, served.error());
    return;
  }
  finish_with(request, served->status, served->content_type, served->headers, std::move(served->body));
  if (hop_trace::enabled()) hop_trace::mark(std::string("served ").append(p));
}

void GtkHost::on_asset_scheme_request(WebKitURISchemeRequest* request) { serve_local_file(request); }

// A snapshot reaches only the app window that stored it, and carries no policy of its own:
// its scripts (and the inspector the page adds) run, in the snapshot's own origin.
void GtkHost::on_snapshot_scheme_request(WebKitURISchemeRequest* request) {
  std::string label = label_of(webkit_uri_scheme_request_get_web_view(request));
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view rest = uri ? uri : "";
  if (auto at = rest.find("://"); at != std::string_view::npos) rest.remove_prefix(at + 3);
  std::string_view id = rest.substr(0, rest.find_first_of("/?#"));
  // The lookup takes the asking window's label too, and a view that is no app window does not get
  // as far as the store. Both cases get the same 404 as an unknown id.
  auto html = label.empty() ? std::nullopt : snapshots_->find(label, id);
  if (!html) {
    finish_error(request, 404, "no such preview snapshot");
    return;
  }
  finish_with(request, 200, "text/html; charset=utf-8", {}, std::move(*html));
}

Result<std::string> GtkHost::store_preview_snapshot(const std::string& window, std::string html) {
  // The window is looked for on the main thread, as windows_ requires, while the storing below
  // runs on the calling thread.
  auto known = run_on_main([&] { return find(window) != nullptr; });
  if (!known) return fail(known.error());
  if (!*known) return fail(std::string(kNoPreviewWindow));
  return snapshots_->store(window, std::move(html));
}

WebKitWebView* GtkHost::preview_view(const std::string& label) const { return previews_->find(label); }

GtkWidget* GtkHost::preview_layer(const std::string& label) const {
  auto* w = find(label);
  return w ? w->preview_layer : nullptr;
}

Status GtkHost::preview_navigate(const std::string& window, const std::string& label, const std::string& url,
                                 const PreviewBounds& bounds) {
  // preview_layer is called inside the closure because it reads windows_. For an unknown window it
  // passes null, and navigate has to answer for that.
  auto done = run_on_main([&] { return previews_->navigate(preview_layer(window), label, url, bounds); });
  if (!done) return fail(done.error());
  return *done;
}

Status GtkHost::preview_bounds(const std::string& label, const PreviewBounds& bounds) {
  // The closure returns nothing, so the status tells only whether the hop worked, not whether a
  // preview of that label exists. The same holds for the visibility, eval and close calls below.
  auto done = run_on_main([&] { previews_->place(label, bounds); });
  if (!done) return fail(done.error());
  return ok();
}

Status GtkHost::preview_set_visible(const std::string& label, bool visible) {
  auto done = run_on_main([&] { previews_->set_visible(label, visible); });
  if (!done) return fail(done.error());
  return ok();
}

Result<bool> GtkHost::preview_action(const std::string& label, std::optional<PreviewAction> action) {
  auto done = run_on_main([&] { return previews_->action(label, action); });
  if (!done) return fail(done.error());
  return *done;
}

Status GtkHost::preview_eval(const std::string& label, const std::string& script) {
  auto done = run_on_main([&] { previews_->eval(label, script); });
  if (!done) return fail(done.error());
  return ok();
}

Status GtkHost::preview_close(const std::string& label) {
  auto done = run_on_main([&] { previews_->close(label); });
  if (!done) return fail(done.error());
  return ok();
}

// Handles a call made as a request on the app's scheme. The guard comes before anything else is
// read, then the method, then the command picks how the body is taken. Each early return has to
// finish the request itself, or the page would wait for ever.
void GtkHost::handle_invoke(WebKitURISchemeRequest* request, const std::string& label) {
  const char* uri = webkit_uri_scheme_request_get_web_view(request)
                        ? webkit_web_view_get_uri(webkit_uri_scheme_request_get_web_view(request))
                        : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = headers ? soup_message_headers_get_one(headers, "X-Torvanel-Key") : nullptr;
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Only the app's own page, in one of our windows, holding this launch's key, may invoke.
  bool trusted = !label.empty() && uri && is_app_url(uri) && key && invoke_key_ == key &&
                 (!origin || std::string_view(origin) == kAppOrigin);
  if (!trusted) {
    finish_json(request, 403, json("this page may not invoke commands"));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    finish_json(request, 405, json("invoke requires POST"));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // on_app_scheme_request has checked that the path starts with the prefix, so skipping its length
  // stays inside the string. A name that cannot be decoded becomes an empty command.
  glib::CharPtr decoded(g_uri_unescape_string(path + kIpcPathPrefix.size(), nullptr));
  std::string command = decoded ? decoded.get() : "";
  if (hop_trace::enabled() && command == "pty_write") hop_trace::mark("scheme");
  // Branches off before the body is read, because this answer is raw bytes and does not pass
  // through the dispatcher.
  if (command == kChannelFetchCommand) {
    answer_channel_fetch(request, label, headers);
    return;
  }

  std::vector<std::uint8_t> body = read_request_body(request);
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  // The answer may come long after this function has returned, so the request is kept alive by a
  // reference that finish gives back. finish must therefore run exactly once: not at all leaks the
  // request, twice releases it too often.
  g_object_ref(request);
  auto finish = [request](int status, std::string text) {
    finish_json_text(request, status, std::move(text));
    g_object_unref(request);
  };
  // libsoup returns the type without its parameters, so "application/json; charset=utf-8" also
  // counts as JSON. A missing or different type makes the body raw bytes, with the headers handed
  // along.
  if (type && std::string_view(type) == "application/json") {
    dispatch_json_call(label, std::move(command),
                       std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), std::move(finish));
  } else {
    RawBody raw;
    raw.bytes = std::move(body);
    raw.headers = lower_case_headers(headers);
    dispatch_call(label, std::move(command), std::move(raw), {}, std::move(finish));
  }
}

namespace {
// Answers a posted call once it is done. The first character tells the bridge an answer from an
// error, as the status does for invoke.
std::function<void(int, std::string)> script_reply(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Reply and context are both needed when the answer is made, which may be after the signal
  // handler has returned. The closure gives both references back, so it too is to be run once.
  webkit_script_message_reply_ref(reply);
  auto* context = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
  return [reply, context](int status, std::string text) {
    // A 200 with the text null is sent as 1null, and any other status puts a 0 in front of the
    // error's JSON. The reply has no status field, so this character carries it.
    text.insert(text.begin(), status == 200 ? '1' : '0');
    glib::ObjectPtr<JSCValue> answer(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, answer.get());
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
}
}  // namespace

void GtkHost::handle_script_call(const Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto finish = script_reply(value, reply);
  const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
  std::optional<ScriptCall> call;
  glib::CharPtr text;
  // A value that is not a string leaves call empty, which the guard below refuses together with
  // text that cannot be split.
  if (jsc_value_is_string(value)) {
    text.reset(jsc_value_to_string(value));
    call = split_script_call(text.get());
  }
  if (hop_trace::enabled() && call && call->command == "lsp_send") hop_trace::mark("lspcall");
  // The same guard as a scheme request's: the app's own page holding this launch's key (which
  // only the bridge's closure knows, so no other frame can post a call that passes).
  if (!call || !uri || !is_app_url(uri) || call->key != invoke_key_) {
    finish(403, dump_json(json("this page may not invoke commands")));
    return;
  }
  // The label is taken from the record that came with the signal, not from the message, so a page
  // cannot name another window as its own.
  dispatch_json_call(w.label, std::string(call->command), call->args, std::move(finish));
}

// Turns argument text into a payload for both roads that carry JSON. Empty text means a call
// without arguments and becomes an empty object; text that does not parse is answered with 400 and
// does not reach the dispatcher.
void GtkHost::dispatch_json_call(const std::string& label, std::string command, std::string_view args,
                                 CallFinish finish) {
  if (args.empty()) {
    dispatch_call(label, std::move(command), json::object(), {}, std::move(finish));
    return;
  }
  auto parsed = parse_json_arguments(args);
  if (!parsed) {
    finish(400, dump_json(json(fmt::format("invalid JSON arguments for command {}: {}", command, parsed.error()))));
    return;
  }
  dispatch_call(label, std::move(command), std::move(parsed->value), std::move(parsed->doubled), std::move(finish));
}

// The one point that all page calls pass once the guard has let them in, on the main thread.
// Commands about the window itself are answered here first; plugin commands are checked for
// access; the rest becomes an Invocation. Each path ends in one call of finish.
void GtkHost::dispatch_call(const std::string& label, std::string command, std::variant<json, RawBody> payload,
                            std::map<std::string, std::string, std::less<>> doubled, CallFinish finish) {
  // The bridge's own acknowledgement of raw channel bytes: never refused by the permission
  // table (the page's streams depend on it), answered here without the dispatcher.
  if (command == kChannelAckCommand) {
    // Each entry is a pair of channel and amount, so {"acks":[[7,4096]]} becomes ack(7, 4096).
    // Entries of another shape, such as [7,-1], are skipped one by one, and the answer is the same
    // either way.
    if (const json* args = std::get_if<json>(&payload); args && args->is_object()) {
      if (auto delivery = delivery_for(label); delivery && args->contains("acks") && (*args)["acks"].is_array())
        for (const auto& entry : (*args)["acks"])
          if (entry.is_array() && entry.size() == 2 && entry[0].is_number_unsigned() && entry[1].is_number_unsigned())
            delivery->ack(entry[0].get<std::uint64_t>(), entry[1].get<std::size_t>());
    }
    finish(200, dump_json(json(nullptr)));
    return;
  }
  // Either sign will do: a focused text box or a first painted frame. Keys are released before the
  // call is answered, and a repeated sign finds nothing held.
  if (command == kKeysReadyCommand || command == kPagePaintedCommand) {
    if (Window* w = find(label); w && w->early_keys && w->early_keys->holding()) {
      hop_trace::mark("early-keys-released");
      w->early_keys->release();
    }
  }
  if (command == kKeysReadyCommand) {
    finish(200, dump_json(json(nullptr)));
    return;
  }
  if (command == kPagePaintedCommand) {
    const json* args = std::get_if<json>(&payload);
    if (Window* w = find(label); w && w->start_fill) {
      // With the fill gone the draw handler stops painting it, and the redraw asked for next
      // removes it from the screen. Later reports from the same window find it empty and save
      // nothing.
      w->start_fill.reset();
      gtk_widget_queue_draw(w->window);
      if (args && args->is_object() && args->contains("background") && (*args)["background"].is_string())
        save_start_background(start_background_file(), (*args)["background"].get<std::string>());
    }
    finish(200, dump_json(json(nullptr)));
    return;
  }
  if (command == kTraceMarksCommand) {
    // Marks are taken only with tracing on, each as a pair of name and time; pairs of another
    // shape are skipped.
    if (const json* args = std::get_if<json>(&payload);
        hop_trace::enabled() && args && args->is_object() && args->contains("marks") && (*args)["marks"].is_array())
      for (const auto& m : (*args)["marks"])
        if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_number())
          hop_trace::mark_at(m[0].get<std::string>(), m[1].get<long long>());
    // The answer tells the page whether its marks are being taken.
    finish(200, dump_json(json(hop_trace::enabled())));
    return;
  }

  // Access is decided here, before an Invocation exists, so a refused command does not reach its
  // handler. The reason goes back as the error text.
  if (command.starts_with("plugin:")) {
    if (auto allowed = check_plugin_access(command, label, true); !allowed) {
      finish(400, dump_json(json(allowed.error())));
      return;
    }
  }

  // May be called from whichever thread the handler answers on. The JSON is written there, and
  // only the finished text is posted, because the WebKit replies belong on the main thread. finish
  // is moved out by the first answer, so there is none left for a second.
  auto responder = std::make_shared<Responder>([finish = std::move(finish)](Answer answer) mutable {
    int status = answer ? 200 : 400;
    std::string text = answer ? dump_json(*answer) : dump_json(json(answer.error()));
    post_to_main(
        [finish = std::move(finish), status, text = std::move(text)]() mutable { finish(status, std::move(text)); });
  });
  Invocation inv(std::move(command), json::object(), ctx_, std::move(responder), label);
  // The payload is a variant, so JSON arguments and raw bytes go the same way; it replaces the
  // empty object given above.
  inv.payload = std::move(payload);
  inv.doubled = std::move(doubled);
  // A hand-off that never waits costs less than the hop to the dispatching thread and back.
  if (runs_on_arrival(inv.command)) {
    // Runs the handler right here on the main thread, so one that waited would freeze all windows.
    invoke(std::move(inv));
    return;
  }
  // Calls that are not taken on arrival queue on one thread in the order they came. The task uses
  // this object, which is why the destructor ends that thread first.
  ipc_->post([this, inv = std::move(inv)]() mutable { invoke(std::move(inv)); });
}

void GtkHost::handle_raw_script_call(const Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto call = read_raw_script_call(value);
  if (hop_trace::enabled() && call && call->command == "pty_write") hop_trace::mark("scheme");
  // Made before the guard, so that a refused call gets its answer too and the page's promise
  // settles.
  auto finish = script_reply(value, reply);
  const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
  // The guard of every call: the app's own page, holding this launch's key.
  if (!call || !uri || !is_app_url(uri) || call->key != invoke_key_) {
    finish(403, dump_json(json("this page may not invoke commands")));
    return;
  }
  dispatch_call(w.label, std::move(call->command), std::move(call->body), {}, std::move(finish));
}

// A large raw payload a batch announced, as the body of the answer: once, to the window whose
// delivery holds it.
void GtkHost::answer_channel_fetch(WebKitURISchemeRequest* request, const std::string& label,
                                   SoupMessageHeaders* headers) {
  const char* ticket = headers ? soup_message_headers_get_one(headers, "X-Ticket") : nullptr;
  std::uint64_t number = 0;
  const std::string_view text = ticket ? ticket : "";
  // from_chars stops at the first character that is no digit, so the check below also wants the
  // whole text used: "42" is accepted, "42x" is not, and a number too large for 64 bits sets ec.
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
  auto delivery = delivery_for(label);
  // take_fetched is reached only with a valid number, so a malformed ticket takes nothing from the
  // delivery. The window's own delivery is asked, so another window's ticket does not work here.
  auto bytes = delivery && !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size()
                   ? delivery->take_fetched(number)
                   : std::nullopt;
  if (!bytes) {
    finish_json(request, 404, json("no such channel payload"));
    return;
  }
  finish_with(request, 200, "application/octet-stream", {}, std::string(bytes->begin(), bytes->end()));
}

}  // namespace torvanel::host::gtk
