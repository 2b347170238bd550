#include "host/gtk/early_keys.hpp"

namespace torvanel::host::gtk {

EarlyKeys::EarlyKeys(GtkWidget* window, std::chrono::milliseconds limit) : window_(window) {
  // The window may be finalized before this record goes (the host's teardown); the pointer is
  // then cleared and nothing is disconnected from it.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  handler_ = g_signal_connect(window_, "key-press-event", G_CALLBACK(&EarlyKeys::on_key), this);
  release_handler_ = g_signal_connect(window_, "key-release-event", G_CALLBACK(&EarlyKeys::on_key), this);
  timeout_ = g_timeout_add(
      static_cast<guint>(limit.count()),
      +[](gpointer self) -> gboolean {
        auto* keys = static_cast<EarlyKeys*>(self);
        keys->timeout_ = 0;
        keys->release();
        return G_SOURCE_REMOVE;
      },
      this);
}

EarlyKeys::~EarlyKeys() {
  if (timeout_ != 0) g_source_remove(timeout_);
  disconnect();
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  for (GdkEvent* event : events_) gdk_event_free(event);
}

gboolean EarlyKeys::on_key(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* keys = static_cast<EarlyKeys*>(self);
  if (keys->events_.size() < kLimit) keys->events_.push_back(gdk_event_copy(event));
  return TRUE;
}

void EarlyKeys::disconnect() {
  if (window_ && handler_ != 0) {
    g_signal_handler_disconnect(window_, handler_);
    g_signal_handler_disconnect(window_, release_handler_);
  }
  handler_ = 0;
  release_handler_ = 0;
}

void EarlyKeys::release() {
  if (!holding()) return;
  if (timeout_ != 0) {
    g_source_remove(timeout_);
    timeout_ = 0;
  }
  disconnect();
  std::vector<GdkEvent*> events;
  events.swap(events_);
  // Each goes through the window as it would have at first, to the widget with the focus.
  for (GdkEvent* event : events) {
    if (window_) gtk_widget_event(window_, event);
    gdk_event_free(event);
  }
}

}  // namespace torvanel::host::gtk
