// plugin:webview — each window holds one web view under the window's own label, filling it.
#include "host/plugins/plugin_rows.hpp"
#include "host/plugins/window_json.hpp"

namespace torvanel::host::plugins {

namespace webview_ops {

Result<json> get_all_webviews(PluginContext& c, const Invocation&) {
  json out = json::array();
  for (const auto& label : c.host->windows()) out.push_back(json{{"label", label}, {"windowLabel", label}});
  return out;
}

Result<json> webview_position(PluginContext& c, const Invocation& inv) {
  TRY(c.host->window_facts(TRY(target_window(inv))));
  return position_json({0, 0});
}

Result<json> webview_size(PluginContext& c, const Invocation& inv) {
  return size_json(TRY(c.host->window_facts(TRY(target_window(inv)))).inner_size);
}

}  // namespace webview_ops

}  // namespace torvanel::host::plugins
