// plugin:image — images held for the page by resource id.
#include "core/atomic_file.hpp"
#include "host/plugins/image.hpp"
#include "host/plugins/plugin_rows.hpp"

namespace torvanel::host::plugins {

namespace {
// 64 MiB, the size limit from_path hands to the file read, so it applies to the encoded file and
// not to the decoded pixels.
constexpr std::size_t kMaxImageFile = 64 * 1024 * 1024;

Result<std::vector<std::uint8_t>> byte_array(const Invocation& inv, std::string_view key) {
  return inv.arg<std::vector<std::uint8_t>>(key);
}
}  // namespace

namespace image_ops {
// Takes raw pixels from the page, without decoding, and returns the resource id they are held
// under.
Result<json> make(PluginContext& c, const Invocation& inv) {
  auto rgba = TRY(byte_array(inv, "rgba"));
  auto width = TRY(inv.arg<std::uint32_t>("width"));
  auto height = TRY(inv.arg<std::uint32_t>("height"));
  // Keeps the size rule of RgbaImage, which its readers depend on: a 2 x 3 image must come with
  // exactly 2 * 3 * 4 = 24 bytes.
  if (rgba.size() != std::size_t(width) * height * 4)
    return fail(fmt::format("expected {} bytes of RGBA for {} x {}, got {}", std::size_t(width) * height * 4, width,
                            height, rgba.size()));
  return json(
      c.resources.add(inv.window_label, std::make_shared<RgbaImage>(RgbaImage{width, height, std::move(rgba)})));
}
Result<json> from_bytes(PluginContext& c, const Invocation& inv) {
  auto bytes = TRY(byte_array(inv, "bytes"));
  auto image = TRY(decode_image(bytes));
  return json(c.resources.add(inv.window_label, std::make_shared<RgbaImage>(std::move(image))));
}
Result<json> from_path(PluginContext& c, const Invocation& inv) {
  auto text = TRY(read_file_limited(TRY(inv.arg<std::string>("path")), kMaxImageFile));
  // The span only views text, which stays alive through the call; the decoded image has its own
  // pixel buffer.
  auto image = TRY(decode_image({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  return json(c.resources.add(inv.window_label, std::make_shared<RgbaImage>(std::move(image))));
}
// The id is looked up under the calling window's label, as it was added. The pixels go back as a
// JSON array of numbers, one for each byte.
Result<json> rgba(PluginContext& c, const Invocation& inv) {
  auto image = TRY(c.resources.get<RgbaImage>(inv.window_label, TRY(inv.arg<std::uint64_t>("rid"))));
  return json(image->rgba);
}
Result<json> size(PluginContext& c, const Invocation& inv) {
  auto image = TRY(c.resources.get<RgbaImage>(inv.window_label, TRY(inv.arg<std::uint64_t>("rid"))));
  return json{{"width", image->width}, {"height", image->height}};
}
}  // namespace image_ops

}  // namespace torvanel::host::plugins
