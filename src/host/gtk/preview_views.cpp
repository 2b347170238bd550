#include "host/gtk/preview_views.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>

#include "core/log.hpp"
#include "host/preview_placement.hpp"

namespace torvanel::host::gtk {

namespace glib = platform::glib;

struct PreviewViews::View {
  PreviewViews* owner = nullptr;
  std::string label;
  WebKitWebView* view = nullptr;
  glib::ObjectPtr<WebKitUserContentManager> content;
  // The main-frame load now under way was stopped for its scheme: its end is not reported.
  bool stopped = false;
};

namespace {

constexpr std::string_view kLoadEvent = "preview:webview-load";
constexpr std::string_view kNavigatedEvent = "preview:webview-navigated";
constexpr std::string_view kInspectorEvent = "preview:inspector-event";
constexpr std::string_view kInspectScheme = "torvanel-inspect";

std::string scheme_of(const char* uri) {
  if (!uri) return {};
  glib::CharPtr scheme(g_uri_parse_scheme(uri));
  return scheme ? std::string(scheme.get()) : std::string();
}

bool is_web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

void apply(GtkWidget* widget, const PreviewPlacement& p) {
  gtk_widget_set_size_request(widget, p.width, p.height);
  if (GtkWidget* parent = gtk_widget_get_parent(widget); parent && GTK_IS_FIXED(parent))
    gtk_fixed_move(GTK_FIXED(parent), widget, p.x, p.y);
  if (p.shown) gtk_widget_show(widget);
  else gtk_widget_hide(widget);
}

void run_in_inspector_world(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      std::string(kInspectorWorld).c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// Main-frame loads are told apart from a page's own frames by load-changed, which WebKitGTK
// raises for the main frame only: the navigation event and the scheme rule run there, and a
// main-frame load of any scheme but http and https is stopped before it commits. decide-policy
// sees frame navigations too, with no way to tell them apart, so it only cancels inspector URLs
// and new windows; the frames of a page keep loading their about:blank and data: documents.
struct PreviewCallbacks {
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* v = static_cast<PreviewViews::View*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::string url = uri ? uri : "";
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        if (!is_web_scheme(scheme_of(uri))) {
          v->stopped = true;
          webkit_web_view_stop_loading(view);
          return;
        }
        v->stopped = false;
        v->owner->events_.emit(kNavigatedEvent, ordered_json{{"label", v->label}, {"url", url}});
        v->owner->events_.emit(kLoadEvent, ordered_json{{"label", v->label}, {"url", url}, {"event", "started"}});
        return;
      case WEBKIT_LOAD_REDIRECTED:
        if (!is_web_scheme(scheme_of(uri))) {
          v->stopped = true;
          webkit_web_view_stop_loading(view);
        }
        return;
      case WEBKIT_LOAD_FINISHED:
        if (v->stopped) {
          v->stopped = false;
          return;
        }
        v->owner->events_.emit(kLoadEvent, ordered_json{{"label", v->label}, {"url", url}, {"event", "finished"}});
        return;
      default: return;
    }
  }
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !is_web_scheme(scheme_of(uri))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (scheme_of(uri) == kInspectScheme) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  static void inspector_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* v = static_cast<PreviewViews::View*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    glib::BytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* text = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    if (!bytes || size > kMaxInspectorMessageBytes) return;
    v->owner->events_.emit(kInspectorEvent,
                           ordered_json{{"encoded", std::string(text ? text : "", size)}, {"label", v->label}});
  }
  static void destroyed(GtkWidget*, gpointer data) {
    auto* v = static_cast<PreviewViews::View*>(data);
    v->owner->forget(v);
  }
};

PreviewViews::PreviewViews(Host& events, std::string data_dir) : events_(events), data_dir_(std::move(data_dir)) {}

PreviewViews::~PreviewViews() {
  for (auto& v : views_) {
    g_signal_handlers_disconnect_by_data(v->view, v.get());
    g_signal_handlers_disconnect_by_data(v->content.get(), v.get());
  }
  views_.clear();
}

WebKitWebContext* PreviewViews::context() {
  if (context_) return context_.get();
  glib::ObjectPtr<WebKitWebsiteDataManager> data;
  if (data_dir_.empty()) {
    data.reset(webkit_website_data_manager_new_ephemeral());
  } else {
    std::error_code ec;
    std::filesystem::create_directories(data_dir_, ec);
    ::chmod(data_dir_.c_str(), 0700);
    std::string cache = data_dir_ + "/cache";
    data.reset(webkit_website_data_manager_new("base-data-directory", data_dir_.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr));
  }
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  return context_.get();
}

PreviewViews::View* PreviewViews::find_view(const std::string& label) const {
  for (const auto& v : views_)
    if (v->label == label) return v.get();
  return nullptr;
}

WebKitWebView* PreviewViews::find(const std::string& label) const {
  auto* v = find_view(label);
  return v ? v->view : nullptr;
}

void PreviewViews::forget(View* view) {
  g_signal_handlers_disconnect_by_data(view->content.get(), view);
  std::erase_if(views_, [&](const std::unique_ptr<View>& v) { return v.get() == view; });
}

Status PreviewViews::navigate(GtkWidget* layer, const std::string& label, const std::string& url,
                              const PreviewBounds& bounds) {
  if (auto* v = find_view(label)) {
    if (auto p = place_preview(bounds)) apply(GTK_WIDGET(v->view), *p);
    webkit_web_view_load_uri(v->view, url.c_str());
    return ok();
  }
  if (!layer || !GTK_IS_FIXED(layer)) return fail(std::string(kNoPreviewWindow));

  auto v = std::make_unique<View>();
  v->owner = this;
  v->label = label;
  v->content.reset(webkit_user_content_manager_new());
  std::string signal = "script-message-received::" + std::string(kInspectorHandler);
  g_signal_connect(v->content.get(), signal.c_str(), G_CALLBACK(PreviewCallbacks::inspector_message), v.get());
  webkit_user_content_manager_register_script_message_handler_in_world(
      v->content.get(), std::string(kInspectorHandler).c_str(), std::string(kInspectorWorld).c_str());

  glib::ObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  v->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "user-content-manager",
                                         v->content.get(), "settings", settings.get(), nullptr));
  if (!v->view) return fail("the window system refused to create a preview web view");
  GtkWidget* widget = GTK_WIDGET(v->view);
  g_signal_connect(v->view, "load-changed", G_CALLBACK(PreviewCallbacks::load_changed), v.get());
  g_signal_connect(v->view, "decide-policy", G_CALLBACK(PreviewCallbacks::decide_policy), v.get());
  g_signal_connect(v->view, "destroy", G_CALLBACK(PreviewCallbacks::destroyed), v.get());

  // A number that is not finite places the new view in the corner, hidden.
  PreviewPlacement p = place_preview(bounds).value_or(PreviewPlacement{});
  gtk_fixed_put(GTK_FIXED(layer), widget, p.x, p.y);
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

void PreviewViews::set_visible(const std::string& label, bool visible) {
  auto* v = find_view(label);
  if (!v) return;
  if (visible) gtk_widget_show(GTK_WIDGET(v->view));
  else gtk_widget_hide(GTK_WIDGET(v->view));
}

bool PreviewViews::action(const std::string& label, std::optional<PreviewAction> action) {
  auto* v = find_view(label);
  if (!v) return false;
  if (!action) return true;
  switch (*action) {
    case PreviewAction::back: run_in_inspector_world(v->view, "window.history.back()"); break;
    case PreviewAction::forward: run_in_inspector_world(v->view, "window.history.forward()"); break;
    case PreviewAction::reload: webkit_web_view_reload(v->view); break;
  }
  return true;
}

void PreviewViews::eval(const std::string& label, const std::string& script) {
  if (auto* v = find_view(label)) run_in_inspector_world(v->view, script);
}

void PreviewViews::close(const std::string& label) {
  // The destroy handler drops the record.
  if (auto* v = find_view(label)) gtk_widget_destroy(GTK_WIDGET(v->view));
}

}  // namespace torvanel::host::gtk
