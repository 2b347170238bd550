/*
 * Takes image bytes through one chain: the format is detected from leading bytes, a library
 * decoder turns them into tightly packed 8-bit RGBA rows, an area filter shrinks them, and the
 * result is encoded as PNG. The Base64 entry points put a text decoder in front of that chain and
 * the attachment store behind it. Failures travel back as Result errors, with libjpeg's error
 * callback bridged by a long jump. The functions keep no state between calls; what they share is
 * the caller's ToolImageStore, changed under its mutex.
 */
#include "modules/harness/tools/images.hpp"

// clang-format off
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "platform/desktop/desktop.hpp"

namespace torvanel::harness {

namespace {

constexpr std::string_view kUnsupported = "unsupported image format ({}); read_image accepts PNG, JPEG, WebP, and GIF";

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) { return bytes.starts_with(prefix); }

// ---- PNG -----------------------------------------------------------------------------------

Result<RgbaImage> decode_png(std::string_view bytes) {
  // The version must be set before the first libpng call, which rejects a structure without it.
  // The error text is an array inside this structure, so the failure paths copy it into a string
  // before returning.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(message);
  }
  // Chosen between the two read calls: libpng then converts palette, grey or 16-bit input to RGBA,
  // and PNG_IMAGE_SIZE computes the buffer size from this format.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, {}};
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // The null background is allowed because alpha is kept, and a row stride of 0 means rows without
  // padding, which the scaler relies on.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(message);
  }
  return out;
}

// ---- JPEG ----------------------------------------------------------------------------------

struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to this manager, and jpeg_fail casts
  // it to the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would exit the process. An error handler may not
// return to libjpeg, so it stores the text and jumps back to the setjmp in decode_jpeg_into.
void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Drops warnings and trace messages instead of printing them to stderr, so a JPEG that libjpeg can
// recover from still decodes.
void jpeg_quiet(j_common_ptr, int) {}

// Kept free of C++ objects with destructors between setjmp and longjmp.
bool decode_jpeg_into(std::string_view bytes, RgbaImage& out, JpegError& error) {
  // Zeroed so that the destroy call in the error branch also works when jpeg_create_decompress
  // itself fails.
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_quiet;
  // Reached twice on failure: setjmp first returns 0, then 1 when jpeg_fail jumps here. It has to
  // come before the first libjpeg call that can raise an error.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Takes effect only between reading the header and starting decompression. This libjpeg-turbo
  // colour space writes four bytes per pixel with alpha 255, matching the layout of RgbaImage.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the next
  // destination row.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

Result<RgbaImage> decode_jpeg(std::string_view bytes) {
  RgbaImage out;
  // Owned here rather than in decode_jpeg_into, so the message outlives the jump and can be
  // returned.
  auto error = std::make_unique<JpegError>();
  if (!decode_jpeg_into(bytes, out, *error)) return fail(std::string(error->message));
  return out;
}

// ---- WebP ----------------------------------------------------------------------------------

Result<RgbaImage> decode_webp(std::string_view bytes) {
  int width = 0, height = 0;
  std::uint8_t* data =
      WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height);
  if (!data) return fail("the WebP data is not valid");
  RgbaImage out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  // The pixels are copied because libwebp allocated the buffer and it has to go back through
  // WebPFree.
  out.pixels.assign(data, data + static_cast<std::size_t>(width) * height * 4);
  WebPFree(data);
  return out;
}

// ---- GIF -----------------------------------------------------------------------------------

struct GifSource {
  std::string_view bytes;
  // Never passes bytes.size(), because gif_read clamps each step; the subtraction there therefore
  // cannot wrap.
  std::size_t at = 0;
};

// At the end of the data this returns fewer bytes than asked, which giflib reports as a read
// error.
int gif_read(GifFileType* gif, GifByteType* into, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), source->bytes.size() - source->at);
  std::memcpy(into, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

// The first frame on the logical screen; what it does not cover is transparent.
Result<RgbaImage> decode_gif(std::string_view bytes) {
  GifSource source{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, gif_read, &error);
  if (!gif) return fail(std::string(GifErrorString(error)));
  // From here on each return closes the file, and with it frees the frames and colour maps that
  // the code below points into.
  const auto close = std::unique_ptr<GifFileType, void (*)(GifFileType*)>(gif, [](GifFileType* g) {
    int ignored = 0;
    DGifCloseFile(g, &ignored);
  });
  if (DGifSlurp(gif) != GIF_OK) return fail(std::string(GifErrorString(gif->Error)));
  if (gif->ImageCount < 1) return fail("the GIF holds no image");
  const SavedImage& frame = gif->SavedImages[0];
  // A frame's own colour table takes precedence over the file's shared one.
  const ColorMapObject* colours = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  if (!colours) return fail("the GIF has no colour table");
  GraphicsControlBlock control{};
  // Stands when the frame has no graphics control block and the next call finds nothing. The value
  // is -1, which no pixel index equals, so no colour is treated as transparent.
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, 0, &control);

  const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 1));
  const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 1));
  RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0)};
  const GifImageDesc& desc = frame.ImageDesc;
  for (int y = 0; y < desc.Height; ++y) {
    const int oy = desc.Top + y;
    // A frame may reach beyond the screen, so it is clipped per pixel. With Left 90, Width 20 and
    // a screen 100 wide, columns 0 to 9 are drawn and 10 to 19 skipped.
    if (oy < 0 || oy >= static_cast<int>(height)) continue;
    for (int x = 0; x < desc.Width; ++x) {
      const int ox = desc.Left + x;
      if (ox < 0 || ox >= static_cast<int>(width)) continue;
      const int index = frame.RasterBits[static_cast<std::size_t>(y) * desc.Width + x];
      // Skipped pixels keep the zero fill, so an index outside the colour table comes out
      // transparent instead of reading past the table.
      if (index == control.TransparentColor || index >= colours->ColorCount) continue;
      const GifColorType& c = colours->Colors[index];
      std::uint8_t* px = out.pixels.data() + (static_cast<std::size_t>(oy) * width + ox) * 4;
      px[0] = c.Red;
      px[1] = c.Green;
      px[2] = c.Blue;
      px[3] = 255;
    }
  }
  return out;
}

// ---- Scaling -------------------------------------------------------------------------------

// For each output index along one axis: the source span it covers, as (first, weights).
struct Span {
  // weights[k] belongs to source index first + k.
  std::size_t first = 0;
  std::vector<float> weights;
};

// Splits the source axis into equal stretches and weights each pixel by the share it covers, so
// the weights of a span add up to about 1. From 3 to 2 the scale is 1.5: output 0 takes pixel 0 at
// 0.667 and pixel 1 at 0.333, output 1 takes pixel 1 at 0.333 and pixel 2 at 0.667.
std::vector<Span> area_spans(std::uint32_t from, std::uint32_t to) {
  std::vector<Span> spans(to);
  const double scale = static_cast<double>(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    // The minimum stops rounding in the last span from running past the source.
    const double start = i * scale, end = std::min<double>(from, (i + 1) * scale);
    Span& s = spans[i];
    s.first = static_cast<std::size_t>(start);
    // A pixel with no cover still gets a zero weight, as leaving it out would shift the later
    // weights onto the wrong pixels.
    for (std::size_t j = s.first; j < from && static_cast<double>(j) < end; ++j) {
      const double cover = std::min<double>(j + 1, end) - std::max<double>(j, start);
      if (cover > 0) s.weights.push_back(static_cast<float>(cover / scale));
      else s.weights.push_back(0.0F);
    }
  }
  return spans;
}

}  // namespace

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::WebP: return "webp";
  }
  return "png";
}

Result<ImageFormat> detect_image_format(std::string_view b) {
  if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts_with_bytes(b, "\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts_with_bytes(b, "GIF87a") || starts_with_bytes(b, "GIF89a")) return ImageFormat::Gif;
  // RIFF also contains other media, so the tag at offset 8 decides. The length test comes first
  // because substr throws when its offset lies past the end.
  if (b.size() >= 12 && starts_with_bytes(b, "RIFF") && b.substr(8, 4) == "WEBP") return ImageFormat::WebP;
  struct Known {
    std::string_view magic;
    std::string_view name;
  };
  // Magics containing a zero byte carry an explicit length, since a string_view built from a plain
  // literal would stop at that byte.
  static constexpr Known kOthers[] = {
      {"BM", "Bmp"},
      {std::string_view("II*\0", 4), "Tiff"},
      {std::string_view("MM\0*", 4), "Tiff"},
      {std::string_view("\0\0\1\0", 4), "Ico"},
      {"qoif", "Qoi"},
      {"farbfeld", "Farbfeld"},
      {"#?RADIANCE", "Hdr"},
      {"\x76\x2f\x31\x01", "OpenExr"},
      {"DDS ", "Dds"},
      {"P1", "Pnm"},
      {"P2", "Pnm"},
      {"P3", "Pnm"},
      {"P4", "Pnm"},
      {"P5", "Pnm"},
      {"P6", "Pnm"},
      {"P7", "Pnm"},
  };
  for (const Known& k : kOthers)
    if (starts_with_bytes(b, k.magic)) return fail(fmt::format(fmt::runtime(kUnsupported), k.name));
  // This signature starts at offset 4, behind a box size, so it cannot be a prefix entry in the
  // table.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp" && (b.substr(8, 4) == "avif" || b.substr(8, 4) == "avis"))
    return fail(fmt::format(fmt::runtime(kUnsupported), "Avif"));
  return fail("image: cannot detect the image format: The image format could not be determined");
}

Result<RgbaImage> decode_image(std::string_view bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return decode_png(bytes);
    case ImageFormat::Jpeg: return decode_jpeg(bytes);
    case ImageFormat::Gif: return decode_gif(bytes);
    case ImageFormat::WebP: return decode_webp(bytes);
  }
  return fail("unknown image format");
}

Result<std::string> encode_png(const RgbaImage& image) {
  return desktop::encode_rgba_png(image.pixels.data(), image.width, image.height);
}

RgbaImage fit_within(const RgbaImage& image, std::uint32_t limit) {
  if (image.width <= limit && image.height <= limit) return image;
  // The tighter side sets one factor for both: 3136 x 1000 with limit 1568 gives 0.5, hence 1568 x
  // 500. At 4000 x 1 the height would round to 0 and is raised to 1.
  const double factor = std::min(static_cast<double>(limit) / image.width, static_cast<double>(limit) / image.height);
  const auto side = [factor](std::uint32_t n) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * factor)));
  };
  const std::uint32_t w = side(image.width), h = side(image.height);
  const std::vector<Span> xs = area_spans(image.width, w), ys = area_spans(image.height, h);

  // Colours are averaged weighted by their alpha, so transparent pixels lend no colour.
  std::vector<float> rows(static_cast<std::size_t>(w) * image.height * 4);
  // First pass, along x only: the result has the new width but still the old height. Values stay
  // as floats multiplied by alpha, so nothing is rounded or divided until the second pass.
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
    float* dst = rows.data() + static_cast<std::size_t>(y) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < xs[x].weights.size(); ++k) {
        const std::uint8_t* px = src + (xs[x].first + k) * 4;
        const float weight = xs[x].weights[k], alpha = px[3] * weight;
        acc[0] += px[0] * alpha;
        acc[1] += px[1] * alpha;
        acc[2] += px[2] * alpha;
        acc[3] += alpha;
      }
      std::copy(acc, acc + 4, dst + static_cast<std::size_t>(x) * 4);
    }
  }
  RgbaImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  // Second pass, along y, combining the intermediate rows into final pixels.
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < ys[y].weights.size(); ++k) {
        const float* px = rows.data() + ((ys[y].first + k) * w + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += px[c] * ys[y].weights[k];
      }
      std::uint8_t* px = out.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      const float alpha = acc[3];
      // Dividing by the summed alpha undoes the weighting. An opaque red pixel averaged equally
      // with a transparent one gives 255 * 127.5 / 127.5 = 255 red at alpha 128, not a darkened
      // red. Zero alpha yields black and avoids dividing by zero.
      for (int c = 0; c < 3; ++c)
        px[c] = alpha > 0 ? static_cast<std::uint8_t>(std::clamp(std::lround(acc[c] / alpha), 0L, 255L)) : 0;
      px[3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
    }
  }
  return out;
}

Result<std::string> fit_screenshot_to_png(std::string_view bytes) {
  // Called on the spot so that detection and decoding failures leave through one check.
  auto decoded = [&]() -> Result<std::pair<ImageFormat, RgbaImage>> {
    auto format = detect_image_format(bytes);
    if (!format) return fail("image: cannot decode the screenshot: " + format.error());
    auto image = decode_image(bytes, *format);
    if (!image) return fail("image: cannot decode the screenshot: " + image.error());
    return std::pair{*format, std::move(*image)};
  }();
  if (!decoded) return fail(std::move(decoded).error());
  auto& [format, image] = *decoded;
  const bool fits = image.width <= kMaxImageSide && image.height <= kMaxImageSide;
  // Tested after decoding, so a PNG whose pixel data cannot be read fails here instead of being
  // passed on.
  if (fits && format == ImageFormat::Png) return std::string(bytes);
  auto png = encode_png(fit_within(image, kMaxImageSide));
  if (!png) return fail("image: cannot encode the screenshot: " + png.error());
  return png;
}

// Empty text succeeds with empty bytes; in normalize_screenshot_base64 it is format detection that
// then refuses them.
Result<std::string> decode_screenshot_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    else if (c == '=') break;
    else return fail(fmt::format("base64: unexpected byte 0x{:02x}", c));
    // Old bits fall off the top harmlessly, as only the low `count` bits are still pending, at
    // most 12. For "TWE=", T and W give 12 bits and emit "M", E brings the pending 4 to 10 and
    // emits "a", and the last 2 are dropped.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

ImageAttachment png_attachment(std::string_view png) {
  return ImageAttachment{"image/png", "data:image/png;base64," + base64_encode(png)};
}

Result<ImageAttachment> normalize_screenshot_base64(std::string_view text) {
  const std::string bytes = TRY(decode_screenshot_base64(text));
  const std::string png = TRY(fit_screenshot_to_png(bytes));
  return png_attachment(png);
}

void queue_session_images(ToolImageStore& store, std::string_view call_id, std::vector<ImageAttachment> images) {
  // Returns before the lookup below, which would otherwise create an empty entry for the call.
  if (images.empty()) return;
  std::lock_guard lock(store.mutex);
  // Creates the list on first use; later images of the same call go behind the earlier ones.
  auto& list = store.by_call[std::string(call_id)];
  for (ImageAttachment& image : images) list.push_back(std::move(image));
}

// Decoding and scaling finish before the store is locked, so slow image work does not hold up
// other users of the mutex.
Status queue_screenshot_base64(ToolImageStore& store, std::string_view call_id, std::string_view base64) {
  auto image = normalize_screenshot_base64(base64);
  if (!image) return fail(std::move(image).error());
  queue_session_images(store, call_id, {std::move(*image)});
  return ok();
}

}  // namespace torvanel::harness
