#pragma once
// Pictures for the model: a screenshot or an image file is fitted within 1568 x 1568 pixels,
// made a PNG data address, and queued under the id of the tool call that produced it; the turn
// loop attaches the queued images to the next model request. A data address labelled
// image/png always holds PNG bytes: an image that already fits but is another format is
// re-encoded, only a PNG that fits passes unchanged.
//
// Codecs: libpng, libjpeg, libwebp and giflib (the first frame of a GIF).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "modules/harness/messages.hpp"
#include "modules/harness/tools/tool_stores.hpp"

namespace torvanel::harness {

inline constexpr std::uint32_t kMaxImageSide = 1568;

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, WebP };
std::string_view image_format_name(ImageFormat format);  // "png", "jpeg", "gif", "webp"

// Decoded pixels, 8-bit RGBA rows.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The format of image bytes by their leading bytes. A format this program does not decode
// fails with "unsupported image format (<name>); read_image accepts PNG, JPEG, WebP, and GIF"
// (names such as "Bmp", "Tiff"); unknown bytes with "image: cannot detect the image format: ...".
Result<ImageFormat> detect_image_format(std::string_view bytes);
// The decoder's own error text on failure.
Result<RgbaImage> decode_image(std::string_view bytes, ImageFormat format);
Result<std::string> encode_png(const RgbaImage& image);
// The image scaled down by area averaging to fit within `limit` x `limit`, its aspect kept
// (each side rounded, at least 1); an image that fits is returned as it is.
RgbaImage fit_within(const RgbaImage& image, std::uint32_t limit);

// PNG bytes that fit 1568 x 1568: the given bytes when they are a PNG that fits, else the
// image scaled as needed and encoded as PNG. Failures: "image: cannot decode the screenshot:
// ...", "image: cannot encode the screenshot: ...".
Result<std::string> fit_screenshot_to_png(std::string_view bytes);

// Base64 as screenshots arrive: the standard alphabet, tab, line feed, carriage return and
// space skipped, decoding ends at the first "=", leftover bits dropped; any other byte fails
// with "base64: unexpected byte 0x<two lower-case hex digits>".
Result<std::string> decode_screenshot_base64(std::string_view text);

// The attachment of a Base64 screenshot, fitted and made a PNG data address.
Result<ImageAttachment> normalize_screenshot_base64(std::string_view text);

// "data:image/png;base64,<standard Base64>" for PNG bytes.
ImageAttachment png_attachment(std::string_view png);

// Appends `images` to the list of `call_id`; an empty list changes nothing.
void queue_session_images(ToolImageStore& store, std::string_view call_id, std::vector<ImageAttachment> images);

// A tool's Base64 screenshot, normalised and queued under `call_id`; the normaliser's text
// when it cannot be read (nothing is queued then).
Status queue_screenshot_base64(ToolImageStore& store, std::string_view call_id, std::string_view base64);

}  // namespace torvanel::harness
