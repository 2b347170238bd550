#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/glib/glib_ptr.hpp"

namespace torvanel::host::gtk {

// The program's default window icon (32 x 32 RGBA, compiled in).
platform::glib::ObjectPtr<GdkPixbuf> default_window_icon();

}  // namespace torvanel::host::gtk
