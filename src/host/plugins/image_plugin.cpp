// plugin:image — images held for the page by resource id.
#include "core/atomic_file.hpp"
#include "host/plugins/image.hpp"
#include "host/plugins/plugins.hpp"

namespace torvanel::host::plugins {

namespace {
constexpr std::size_t kMaxImageFile = 64 * 1024 * 1024;

Result<std::vector<std::uint8_t>> byte_array(const Invocation& inv, std::string_view key) {
  return inv.arg<std::vector<std::uint8_t>>(key);
}
}  // namespace

void register_image(PluginTable& table, PluginContext& ctx) {
  Registrar r(table, "image");
  ResourceTable* res = &ctx.resources;
  r.op("new", [res](const Invocation& inv) -> Result<json> {
    auto rgba = TRY(byte_array(inv, "rgba"));
    auto width = TRY(inv.arg<std::uint32_t>("width"));
    auto height = TRY(inv.arg<std::uint32_t>("height"));
    if (rgba.size() != std::size_t(width) * height * 4)
      return fail(fmt::format("expected {} bytes of RGBA for {} x {}, got {}", std::size_t(width) * height * 4, width,
                              height, rgba.size()));
    return json(res->add(inv.window_label, std::make_shared<RgbaImage>(RgbaImage{width, height, std::move(rgba)})));
  });
  r.op("from_bytes", [res](const Invocation& inv) -> Result<json> {
    auto bytes = TRY(byte_array(inv, "bytes"));
    auto image = TRY(decode_image(bytes));
    return json(res->add(inv.window_label, std::make_shared<RgbaImage>(std::move(image))));
  });
  r.blocking("from_path", [res](const Invocation& inv) -> Result<json> {
    auto text = TRY(read_file_limited(TRY(inv.arg<std::string>("path")), kMaxImageFile));
    auto image = TRY(decode_image({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    return json(res->add(inv.window_label, std::make_shared<RgbaImage>(std::move(image))));
  });
  r.op("rgba", [res](const Invocation& inv) -> Result<json> {
    auto image = TRY(res->get<RgbaImage>(inv.window_label, TRY(inv.arg<std::uint64_t>("rid"))));
    return json(image->rgba);
  });
  r.op("size", [res](const Invocation& inv) -> Result<json> {
    auto image = TRY(res->get<RgbaImage>(inv.window_label, TRY(inv.arg<std::uint64_t>("rid"))));
    return json{{"width", image->width}, {"height", image->height}};
  });
}

}  // namespace torvanel::host::plugins
