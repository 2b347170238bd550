// plugin:webview — each window holds one web view under the window's own label, filling it.
#include "host/plugins/plugins.hpp"
#include "host/plugins/window_json.hpp"

namespace torvanel::host::plugins {

void register_webview(PluginTable& table, PluginContext& ctx) {
  Registrar r(table, "webview");
  Host* host = ctx.host;
  r.op("get_all_webviews", [host](const Invocation&) -> Result<json> {
    json out = json::array();
    for (const auto& label : host->windows()) out.push_back(json{{"label", label}, {"windowLabel", label}});
    return out;
  });
  r.op("webview_position", [host](const Invocation& inv) -> Result<json> {
    TRY(host->window_facts(TRY(target_window(inv))));
    return position_json({0, 0});
  });
  r.op("webview_size", [host](const Invocation& inv) -> Result<json> {
    return size_json(TRY(host->window_facts(TRY(target_window(inv)))).inner_size);
  });
  r.op("internal_toggle_devtools",
       [](const Invocation&) -> Result<json> { return fail("plugin:webview|internal_toggle_devtools needs a display"); });
}

}  // namespace torvanel::host::plugins
