#pragma once
// Keys pressed in a window before its page has anywhere to put them: from the window's map until
// the page's first focused text box (or its first frame) the web process would hand them to an
// empty document, and the first letters a user types at start would be lost. They are held here
// and replayed, in order, once the page says it can take them.
#include <gtk/gtk.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace torvanel::host::gtk {

class EarlyKeys {
 public:
  // Holds the key presses and releases `window` gets until `release`, or until `limit` has
  // passed (a page that never says so still gets its keys).
  EarlyKeys(GtkWidget* window, std::chrono::milliseconds limit);
  ~EarlyKeys();
  EarlyKeys(const EarlyKeys&) = delete;
  EarlyKeys& operator=(const EarlyKeys&) = delete;

  // Stops holding and gives the window every key held, in the order they came. Later calls do
  // nothing.
  void release();
  bool holding() const { return handler_ != 0; }
  std::size_t held() const { return events_.size(); }

  // Past this many events a held key is dropped: a stuck key must not fill the memory.
  static constexpr std::size_t kLimit = 512;

 private:
  static gboolean on_key(GtkWidget*, GdkEvent* event, gpointer self);
  void disconnect();

  GtkWidget* window_ = nullptr;
  gulong handler_ = 0;
  gulong release_handler_ = 0;
  guint timeout_ = 0;
  std::vector<GdkEvent*> events_;
};

}  // namespace torvanel::host::gtk
