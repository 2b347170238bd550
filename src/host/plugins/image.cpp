#include "host/plugins/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace torvanel::host::plugins {

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string message = error ? error->message : "unknown image format";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return fail("failed to decode image: " + message);
  }
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.resize(std::size_t(image.width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::copy_n(pixels + std::size_t(y) * stride, std::size_t(image.width) * 4, image.rgba.data() + std::size_t(y) * image.width * 4);
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

}  // namespace torvanel::host::plugins
