/*
 * Turns the bytes of an encoded image file into tightly packed RGBA rows through a
 * GdkPixbufLoader, adding an alpha channel where the picture has none.
 */
#include "host/plugins/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "platform/glib/glib_ptr.hpp"

namespace torvanel::host::plugins {

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
  namespace glib = platform::glib;
  glib::ObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  glib::ErrorPtr error;
  bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out());
  // After a failed write the loader is closed only to release it; its error is the one to keep.
  bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
  // The loader owns this pixbuf, so it is borrowed here; the next step takes a reference or makes
  // a new pixbuf, and rgba owns either one.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf) return fail(std::string("failed to decode image: ") + (error ? error->message : "unknown image format"));
  // An added alpha channel is fully opaque, and FALSE means no colour is turned transparent.
  glib::ObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                                   : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  image.rgba.resize(std::size_t(image.width) * image.height * 4);
  // Copied row by row because a pixbuf row may be padded: the source advances by stride, the
  // target by width * 4.
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::copy_n(pixels + std::size_t(y) * stride, std::size_t(image.width) * 4,
                image.rgba.data() + std::size_t(y) * image.width * 4);
  return image;
}

}  // namespace torvanel::host::plugins
