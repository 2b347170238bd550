// PNG for captures, tuned for speed: the agent captures the screen at every step, and a
// screen is mostly flat colour, which the Sub filter and zlib's fastest level pack well.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <string>

#include "platform/desktop/x11_internal.hpp"

namespace torvanel::desktop {

namespace {

void on_png_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void on_png_flush(png_structp) {}

}  // namespace

Result<std::string> encode_rgba_png(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  std::string out;
  std::string message;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
  if (png == nullptr) return fail(std::string("cannot create the PNG writer"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail(std::string("cannot create the PNG header"));
  }
  // Nothing with a destructor is made between here and the last call that may jump back.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail(message);
  }
  png_set_write_fn(png, &out, on_png_write, on_png_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (std::uint32_t row = 0; row < height; ++row) png_write_row(png, rgba + static_cast<std::size_t>(row) * width * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace torvanel::desktop
