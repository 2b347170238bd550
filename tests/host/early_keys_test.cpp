// Keys held from a window's map until its page can take them: they reach the focused widget
// only when released, in the order they came, and a page that never says so gets them anyway.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "host/gtk/early_keys.hpp"
#include "host/gtk_fixture.hpp"

namespace torvanel::host::gtk {
namespace {

using std::chrono::milliseconds;

struct EntryWindow {
  EntryWindow() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    spin_until([&] { return gtk_widget_get_mapped(window); });
  }
  ~EntryWindow() {
    if (window) gtk_widget_destroy(window);
  }
  // A press and a release of `key`, as the window system hands them to the window.
  void type(guint key) const {
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
      event->key.keyval = key;
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
      gtk_widget_event(window, event);
      gdk_event_free(event);
    }
  }
  std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry)); }
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
};

TEST(EarlyKeys, ReachTheFocusOnlyWhenReleasedAndInOrder) {
  EntryWindow w;
  EarlyKeys keys(w.window, milliseconds(60000));
  for (guint key : {GDK_KEY_a, GDK_KEY_b, GDK_KEY_c}) w.type(key);
  EXPECT_EQ(w.text(), "");
  EXPECT_EQ(keys.held(), 6U);
  keys.release();
  EXPECT_EQ(w.text(), "abc");
  EXPECT_FALSE(keys.holding());
  // Later keys go straight through, and a second release repeats nothing.
  w.type(GDK_KEY_d);
  keys.release();
  EXPECT_EQ(w.text(), "abcd");
}

TEST(EarlyKeys, AreGivenAfterTheLimitWhenNobodyReleasesThem) {
  EntryWindow w;
  EarlyKeys keys(w.window, milliseconds(50));
  w.type(GDK_KEY_x);
  EXPECT_EQ(w.text(), "");
  EXPECT_TRUE(spin_until([&] { return w.text() == "x"; }, 5000));
  EXPECT_FALSE(keys.holding());
}

TEST(EarlyKeys, OutliveTheirWindowWithoutTouchingIt) {
  auto w = std::make_unique<EntryWindow>();
  EarlyKeys keys(w->window, milliseconds(50));
  w->type(GDK_KEY_y);
  w.reset();
  spin_for(150);
  keys.release();
  SUCCEED();
}

}  // namespace
}  // namespace torvanel::host::gtk
