/*
 * Keeps a list of labelled WebKitGTK web views laid out in a GtkFixed layer and turns their loads
 * and script messages into events for the host. The first navigate for a label builds a record,
 * wires the signals of its view and content manager to PreviewCallbacks with the record's address
 * as user data, and starts the load; later calls look the record up by label. While the object
 * lives, a record leaves the list through the widget's destroy signal, which calls forget. Two
 * flags in each record carry a load's state from one signal to the next, because the URL is not
 * settled when WebKit first reports a start.
 */
#include "host/gtk/preview_views.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>

#include "core/json.hpp"
#include "core/log.hpp"
#include "host/preview_placement.hpp"

namespace torvanel::host::gtk {

namespace glib = platform::glib;

// Signal handlers hold the address of this record, so it lives behind a unique_ptr: growth of the
// list moves the pointers and leaves the record where it is. The view pointer owns nothing, since
// the layer holds the widget. The content manager is a counted reference, so its handlers can
// still be disconnected while the widget is being destroyed.
struct PreviewViews::View {
  PreviewViews* owner = nullptr;
  std::string label;
  WebKitWebView* view = nullptr;
  glib::ObjectPtr<WebKitUserContentManager> content;
  // The main-frame load now under way was stopped for its scheme: its end is not reported.
  bool stopped = false;
  // A main-frame load started and is not yet announced (its URL settles just after).
  bool start_pending = false;
};

namespace {

constexpr std::string_view kLoadEvent = "preview:webview-load";
constexpr std::string_view kNavigatedEvent = "preview:webview-navigated";
constexpr std::string_view kInspectorEvent = "preview:inspector-event";
constexpr std::string_view kInspectScheme = "torvanel-inspect";

// A null address or one without a scheme gives an empty string, which is_web_scheme then counts as
// not web.
std::string scheme_of(const char* uri) {
  if (!uri) return {};
  glib::CharPtr scheme(g_uri_parse_scheme(uri));
  return scheme ? std::string(scheme.get()) : std::string();
}

bool is_web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// GtkFixed gives a child the size it requests, so the size request is what sets the view's width
// and height. The position is relative to the layer, and a widget whose parent is no GtkFixed is
// resized but not moved.
void apply(GtkWidget* widget, const PreviewPlacement& p) {
  gtk_widget_set_size_request(widget, p.width, p.height);
  if (GtkWidget* parent = gtk_widget_get_parent(widget); parent && GTK_IS_FIXED(parent))
    gtk_fixed_move(GTK_FIXED(parent), widget, p.x, p.y);
  if (p.shown) gtk_widget_show(widget);
  else gtk_widget_hide(widget);
}

// Fire and forget: with no callback, the script's result and any exception it throws are dropped.
// The world name is copied into a string because the call needs a terminated C string and a
// string_view does not promise one.
void run_in_inspector_world(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      std::string(kInspectorWorld).c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// WebKitGTK asks decide-policy for a page's frames too, with no main-frame flag, and raises
// load-changed for the main frame only. So:
// - http and https navigations are let through, and a main-frame load that load-changed
//   STARTED reports is announced (the navigation event, then the load event) once the
//   view's URL has moved to the new page, or at the latest when the load commits;
// - a navigation to any other scheme is held while the main frame's inspector world looks
//   for a frame element of the page with that address: found, it is a frame's own document
//   (an about:blank or data: frame) and loads; not found, it is a main-frame navigation and
//   is cancelled. A main-frame load of another scheme that still starts is stopped.
struct PreviewCallbacks {
  // Called from whichever comes first of the URL change, the commit and the finish. Clearing the
  // flag at once means one start is announced at most once, even if the calls below raise further
  // signals.
  static void announce_start(PreviewViews::View* v) {
    v->start_pending = false;
    const char* uri = webkit_web_view_get_uri(v->view);
    std::string url = uri ? uri : "";
    if (!is_web_scheme(scheme_of(uri))) {
      // Set before the stop, because a stopped load still ends with FINISHED, and that handler
      // reads the flag to keep quiet about a load that was never announced.
      v->stopped = true;
      webkit_web_view_stop_loading(v->view);
      return;
    }
    v->owner->events_.emit(kNavigatedEvent, ordered_json{{"label", v->label}, {"url", url}});
    v->owner->events_.emit(kLoadEvent, ordered_json{{"label", v->label}, {"url", url}, {"event", "started"}});
  }
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* v = static_cast<PreviewViews::View*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::string url = uri ? uri : "";
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        // Each load starts afresh; a flag left over from an earlier stopped load would swallow
        // this one's finished event.
        v->stopped = false;
        v->start_pending = true;
        return;
      case WEBKIT_LOAD_COMMITTED:
        // Covers a load that leaves the URL as it was. A reload of the same page raises no URL
        // change, so the sequence is STARTED (pending set), COMMITTED (navigated and started
        // sent), FINISHED (finished sent).
        if (v->start_pending) announce_start(v);
        return;
      case WEBKIT_LOAD_REDIRECTED:
        if (!is_web_scheme(scheme_of(uri))) {
          v->stopped = true;
          webkit_web_view_stop_loading(view);
        }
        return;
      case WEBKIT_LOAD_FINISHED:
        // A load that fails before it commits can arrive here unannounced, so the start goes out
        // first and a finished event is not sent without its started one. This must precede the
        // test of stopped, which announce_start may set.
        if (v->start_pending) announce_start(v);
        if (v->stopped) {
          v->stopped = false;
          return;
        }
        v->owner->events_.emit(kLoadEvent, ordered_json{{"label", v->label}, {"url", url}, {"event", "finished"}});
        return;
      default: return;
    }
  }
  // Returning TRUE tells WebKit that this handler has taken the decision, now or later; FALSE
  // leaves it to WebKit's default handling.
  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      // Only the main document's response is judged by scheme. Images, scripts and frame documents
      // fall through to the default.
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !is_web_scheme(scheme_of(uri))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string scheme = scheme_of(uri);
    // Dropped before the frame probe, so a navigation to this scheme does not load even when a
    // frame element carries the address.
    if (scheme == kInspectScheme) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (is_web_scheme(scheme)) return FALSE;
    // A JSON string is also a JavaScript string literal, so quotes and backslashes in the address
    // stay inside it: data:,"a" is written as "data:,\"a\"".
    std::string target = json(uri ? uri : "").dump();
    // The src property is the resolved address and the attribute is the text as the page wrote it;
    // either may be the form that matches the request.
    std::string probe = "Array.from(document.querySelectorAll('iframe, frame')).some((f) => f.src === " + target +
                        " || f.getAttribute('src') === " + target + ")";
    // The script answers after this handler has returned, so the decision needs a reference of its
    // own until then. The callback releases it whichever way it decides.
    g_object_ref(decision);
    webkit_web_view_evaluate_javascript(
        view, probe.c_str(), -1, std::string(kInspectorWorld).c_str(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* held = static_cast<WebKitPolicyDecision*>(data);
          glib::ErrorPtr error;
          JSCValue* found = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out());
          // A probe that fails gives no value and counts as not found, so the navigation is
          // ignored rather than left undecided.
          if (found && jsc_value_is_boolean(found) && jsc_value_to_boolean(found)) webkit_policy_decision_use(held);
          else webkit_policy_decision_ignore(held);
          if (found) g_object_unref(found);
          g_object_unref(held);
        },
        decision);
    return TRUE;
  }
  // The URL of a load the page started moves to the new page just after load-changed STARTED.
  static void uri_changed(WebKitWebView*, GParamSpec*, gpointer data) {
    auto* v = static_cast<PreviewViews::View*>(data);
    // The URL also changes without a load, as when a page calls history.pushState. With no start
    // pending, such a change is not announced.
    if (v->start_pending) announce_start(v);
  }
  static void inspector_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* v = static_cast<PreviewViews::View*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    // Taken as bytes with a length, so a NUL inside the message does not cut it short.
    glib::BytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* text = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    // A message of exactly 1,048,576 bytes still passes; one byte more and it is dropped without
    // an event.
    if (!bytes || size > kMaxInspectorMessageBytes) return;
    // GLib may return a null data pointer for empty bytes, hence the empty literal: an empty
    // message is still reported.
    v->owner->events_.emit(kInspectorEvent,
                           ordered_json{{"encoded", std::string(text ? text : "", size)}, {"label", v->label}});
  }
  // Runs for close and also when the layer is destroyed along with its window. forget frees the
  // record, so nothing may use v after that call.
  static void destroyed(GtkWidget*, gpointer data) {
    auto* v = static_cast<PreviewViews::View*>(data);
    v->owner->forget(v);
  }
};

PreviewViews::PreviewViews(Host& events, std::string data_dir) : events_(events), data_dir_(std::move(data_dir)) {}

// The widgets belong to their layer and may outlive this object. Their handlers point at records
// about to be freed, so they are disconnected before the list is cleared.
PreviewViews::~PreviewViews() {
  for (auto& v : views_) {
    g_signal_handlers_disconnect_by_data(v->view, v.get());
    g_signal_handlers_disconnect_by_data(v->content.get(), v.get());
  }
  views_.clear();
}

// Created on first use and then shared by every view of this object, so the views have their
// cookies and cache in common.
WebKitWebContext* PreviewViews::context() {
  if (context_) return context_.get();
  glib::ObjectPtr<WebKitWebsiteDataManager> data;
  if (data_dir_.empty()) {
    data.reset(webkit_website_data_manager_new_ephemeral());
  } else {
    std::error_code ec;
    // The error_code overload keeps a failed creation from throwing. The mode set next limits the
    // folder to its owner, as it holds site data such as cookies.
    std::filesystem::create_directories(data_dir_, ec);
    ::chmod(data_dir_.c_str(), 0700);
    std::string cache = data_dir_ + "/cache";
    data.reset(webkit_website_data_manager_new("base-data-directory", data_dir_.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr));
  }
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  return context_.get();
}

// Labels are unique in the list because navigate adds a record only when this finds none. The
// pointer is good until that view is destroyed.
PreviewViews::View* PreviewViews::find_view(const std::string& label) const {
  for (const auto& v : views_)
    if (v->label == label) return v.get();
  return nullptr;
}

WebKitWebView* PreviewViews::find(const std::string& label) const {
  auto* v = find_view(label);
  return v ? v->view : nullptr;
}

// The content manager is reference counted and may outlast the record, so its handler must be
// disconnected before the record is freed.
void PreviewViews::forget(View* view) {
  g_signal_handlers_disconnect_by_data(view->content.get(), view);
  std::erase_if(views_, [&](const std::unique_ptr<View>& v) { return v.get() == view; });
}

Status PreviewViews::navigate(GtkWidget* layer, const std::string& label, const std::string& url,
                              const PreviewBounds& bounds) {
  if (auto* v = find_view(label)) {
    // Bounds that give no placement leave the view where it is; the navigation goes ahead all the
    // same.
    if (auto p = place_preview(bounds)) apply(GTK_WIDGET(v->view), *p);
    webkit_web_view_load_uri(v->view, url.c_str());
    return ok();
  }
  // Tested only after the lookup: a view that already exists can be navigated without a layer.
  if (!layer || !GTK_IS_FIXED(layer)) return fail(std::string(kNoPreviewWindow));

  auto v = std::make_unique<View>();
  v->owner = this;
  v->label = label;
  v->content.reset(webkit_user_content_manager_new());
  std::string signal = "script-message-received::" + std::string(kInspectorHandler);
  // Connected before the handler name is registered, so no message can arrive with nobody
  // listening.
  g_signal_connect(v->content.get(), signal.c_str(), G_CALLBACK(PreviewCallbacks::inspector_message), v.get());
  webkit_user_content_manager_register_script_message_handler_in_world(
      v->content.get(), std::string(kInspectorHandler).c_str(), std::string(kInspectorWorld).c_str());

  glib::ObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // The context and the content manager can be given to a web view only at construction, hence
  // g_object_new with properties.
  v->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "user-content-manager",
                                         v->content.get(), "settings", settings.get(), nullptr));
  if (!v->view) return fail("the window system refused to create a preview web view");
  GtkWidget* widget = GTK_WIDGET(v->view);
  // All handlers are in place before the first load_uri, so that load's STARTED is seen. The raw
  // pointer stays valid when the unique_ptr is moved into the list below.
  g_signal_connect(v->view, "load-changed", G_CALLBACK(PreviewCallbacks::load_changed), v.get());
  g_signal_connect(v->view, "notify::uri", G_CALLBACK(PreviewCallbacks::uri_changed), v.get());
  g_signal_connect(v->view, "decide-policy", G_CALLBACK(PreviewCallbacks::decide_policy), v.get());
  g_signal_connect(v->view, "destroy", G_CALLBACK(PreviewCallbacks::destroyed), v.get());

  // A number that is not finite places the new view in the corner, hidden.
  PreviewPlacement p = place_preview(bounds).value_or(PreviewPlacement{});
  gtk_fixed_put(GTK_FIXED(layer), widget, p.x, p.y);
  // v is empty after this move, so the rest works through widget. The record is listed before the
  // load begins, so lookups and the destroy handler find it.
  views_.push_back(std::move(v));
  apply(widget, p);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(widget), url.c_str());
  return ok();
}

void PreviewViews::place(const std::string& label, const PreviewBounds& bounds) {
  auto* v = find_view(label);
  if (!v) return;
  if (auto p = place_preview(bounds)) apply(GTK_WIDGET(v->view), *p);
}

// Changes visibility alone. A later place or navigate with a usable placement sets it again from
// that placement.
void PreviewViews::set_visible(const std::string& label, bool visible) {
  auto* v = find_view(label);
  if (!v) return;
  if (visible) gtk_widget_show(GTK_WIDGET(v->view));
  else gtk_widget_hide(GTK_WIDGET(v->view));
}

// An empty action only asks whether the view exists. Back and Forward go through the page's own
// history object, and at either end of the history they do nothing.
bool PreviewViews::action(const std::string& label, std::optional<PreviewAction> action) {
  auto* v = find_view(label);
  if (!v) return false;
  if (!action) return true;
  switch (*action) {
    case PreviewAction::Back: run_in_inspector_world(v->view, "window.history.back()"); break;
    case PreviewAction::Forward: run_in_inspector_world(v->view, "window.history.forward()"); break;
    case PreviewAction::Reload: webkit_web_view_reload(v->view); break;
  }
  return true;
}

void PreviewViews::eval(const std::string& label, const std::string& script) {
  if (auto* v = find_view(label)) run_in_inspector_world(v->view, script);
}

// Destroying the widget emits destroy during the call, so the label can be reused as soon as this
// returns.
void PreviewViews::close(const std::string& label) {
  // The destroy handler drops the record.
  if (auto* v = find_view(label)) gtk_widget_destroy(GTK_WIDGET(v->view));
}

}  // namespace torvanel::host::gtk
