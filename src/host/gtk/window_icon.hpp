#pragma once
typedef struct _GdkPixbuf GdkPixbuf;

namespace torvanel::host::gtk {

// The program's default window icon (32 x 32 RGBA, compiled in); a new reference.
GdkPixbuf* default_window_icon();

}  // namespace torvanel::host::gtk
