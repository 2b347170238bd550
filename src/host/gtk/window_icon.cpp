/*
 * Embeds the icon's raw pixels in the program's read-only data at assembly time and wraps them in
 * a GdkPixbuf on request.
 */
#include "host/gtk/window_icon.hpp"

// Two steps are needed: a direct #x would quote the macro's name instead of the path it expands
// to.
#define TORVANEL_STR2(x) #x
#define TORVANEL_STR(x) TORVANEL_STR2(x)

// 32 x 32 pixels of 8-bit RGBA: 4,096 bytes.
__asm__(".section .rodata\n.balign 16\ntorvanel_window_icon_32:\n.incbin \"" TORVANEL_STR(
    TORVANEL_WINDOW_ICON_32) "\"\n.previous\n");
extern "C" const unsigned char torvanel_window_icon_32[];

namespace torvanel::host::gtk {

// The pixbuf points straight at the embedded bytes, which live as long as the program, so no
// destroy function is given. A row is 32 * 4 = 128 bytes.
platform::glib::ObjectPtr<GdkPixbuf> default_window_icon() {
  return platform::glib::ObjectPtr<GdkPixbuf>(
      gdk_pixbuf_new_from_data(torvanel_window_icon_32, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr));
}

}  // namespace torvanel::host::gtk
