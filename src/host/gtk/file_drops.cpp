/*
 * Reads the text/uri-list of drags that come from outside the app and reports their local files to
 * the page as drag events. The signal handlers share one DropWatch per view: on_motion asks for
 * the data once, on_data learns from it whether the drag names local files, and the other handlers
 * then act on that. GTK delivers requested data later, through drag-data-received, so the flags in
 * the record are what tells a hovering drag's data from a drop's.
 */
#include "host/gtk/file_drops.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "host/host.hpp"

namespace torvanel::host::gtk {

std::vector<std::string> file_paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  // Each pass moves start past the line's newline, so a last line without one leaves start at size
  // + 1 and ends the loop, also after a continue: "a\nb" (size 3) is read at 0 and 2, then start
  // is 4.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos || line[lead] == '#') continue;
    line.erase(0, lead);
    if (line.compare(0, 5, "file:") != 0) continue;
    gchar* host = nullptr;
    GError* error = nullptr;
    gchar* path = g_filename_from_uri(line.c_str(), &host, &error);
    if (error) g_error_free(error);
    const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
    if (path && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
    if (end == text.size()) break;
  }
  return paths;
}

namespace {

constexpr const char* kUriList = "text/uri-list";

struct DropWatch {
  Host* host = nullptr;
  std::string label;
  // The drag now over the view, while it is one of ours.
  GdkDragContext* context = nullptr;
  bool ours = false;      // its data named local files
  bool asked = false;     // its data was requested
  bool dropping = false;  // the drop happened; the data that arrives next is the drop's
  int x = 0, y = 0;
};

ordered_json position(GtkWidget* widget, int x, int y) {
  // GTK's coordinates are logical and the page gets physical ones: (100, 40) at scale 2 is sent as
  // (200, 80).
  const int scale = gtk_widget_get_scale_factor(widget);
  ordered_json p = ordered_json::object();
  p["x"] = x * scale;
  p["y"] = y * scale;
  return p;
}

ordered_json paths_json(const std::vector<std::string>& paths) {
  ordered_json list = ordered_json::array();
  for (const auto& p : paths) list.push_back(p);
  return list;
}

// Only drags from outside the app that offer a uri-list are ours to look at.
bool external_uri_drag(GtkWidget*, GdkDragContext* context) {
  // GTK knows a source widget just for drags begun in this process, such as one from the page
  // itself.
  if (!context || gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == gdk_atom_intern_static_string(kUriList)) return true;
  return false;
}

void reset(DropWatch* w, GdkDragContext* context) {
  w->context = context;
  w->ours = false;
  w->asked = false;
  w->dropping = false;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<DropWatch*>(data);
  if (!external_uri_drag(widget, context)) return FALSE;
  if (w->context != context) reset(w, context);
  w->x = x;
  w->y = y;
  if (!w->asked) {
    // Set before the request, so further motions of this drag do not ask again. The TRUE below
    // claims the drag while the answer is on its way.
    w->asked = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }
  // A drag whose list named no local file goes on as WebKit's own.
  if (!w->ours) return FALSE;
  ordered_json payload = ordered_json::object();
  payload["position"] = position(widget, x, y);
  w->host->emit_to(w->label, "torvanel://drag-over", payload);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<DropWatch*>(data);
  // The record is left as it is: GTK also emits drag-leave just before drag-drop, and on_drop
  // still needs to know whether the drag was ours.
  if (w->context != context || !w->ours) return;
  w->host->emit_to(w->label, "torvanel://drag-leave", ordered_json::object());
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<DropWatch*>(data);
  if (!external_uri_drag(widget, context) || (w->context == context && w->asked && !w->ours)) return FALSE;
  if (w->context != context) reset(w, context);
  // Marks the next data as the drop's. Without it on_data would take the data of a drag already
  // asked about for a hovering one's and send drag-enter again.
  w->dropping = true;
  w->x = x;
  w->y = y;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* w = static_cast<DropWatch*>(data);
  if (context && gtk_drag_get_source_widget(context) != nullptr) return;
  if (!selection || gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string(kUriList)) return;
  const guchar* raw = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  const std::string text = raw && length > 0 ? std::string(reinterpret_cast<const char*>(raw), length) : std::string();
  const auto paths = file_paths_from_uri_list(text);
  // Data that arrives without a drag in progress (or for its drop) is a drop.
  const bool drop = w->dropping || w->context != context || !w->asked;
  if (drop) {
    const int px = w->context == context && w->dropping ? w->x : x;
    const int py = w->context == context && w->dropping ? w->y : y;
    if (!paths.empty()) {
      ordered_json payload = ordered_json::object();
      payload["paths"] = paths_json(paths);
      payload["position"] = position(widget, px, py);
      w->host->emit_to(w->label, "torvanel://drag-drop", payload);
    }
    if (context) gtk_drag_finish(context, !paths.empty(), FALSE, time);
    // Keeps WebKit's own handler, which would run after this one, from handling the same data.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    reset(w, nullptr);
    return;
  }
  w->ours = !paths.empty();
  if (!w->ours) return;
  ordered_json payload = ordered_json::object();
  payload["paths"] = paths_json(paths);
  payload["position"] = position(widget, w->x, w->y);
  w->host->emit_to(w->label, "torvanel://drag-enter", payload);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void watch_file_drops(WebKitWebView* view, Host& host, std::string label) {
  auto* watch = new DropWatch{&host, std::move(label)};
  GtkWidget* widget = GTK_WIDGET(view);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), watch);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), watch);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), watch);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), watch);
  // The view owns the record and frees it at its own end. The host pointer inside is borrowed, so
  // the host has to outlive the view.
  g_object_set_data_full(G_OBJECT(widget), "torvanel-file-drops", watch,
                         [](gpointer p) { delete static_cast<DropWatch*>(p); });
}

}  // namespace torvanel::host::gtk
