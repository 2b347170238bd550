// plugin:app and plugin:resources (tray and the display-less dialogs are rows of shared answers).
#include "host/app_config.hpp"
#include "host/plugins/plugin_rows.hpp"

namespace torvanel::host::plugins {

namespace app_ops {
Result<json> version(const Invocation&) { return json(std::string(kProductVersion)); }
Result<json> name(const Invocation&) { return json(std::string(kProductName)); }
Result<json> identifier(const Invocation&) { return json(std::string(kIdentifier)); }
Result<json> supports_multiple_windows(const Invocation&) { return json(true); }
}  // namespace app_ops

namespace resources_ops {
Result<json> close(PluginContext& c, const Invocation& inv) {
  auto rid = TRY(inv.arg<std::uint64_t>("rid"));
  TRY_STATUS(c.resources.close(inv.window_label, rid));
  return json(nullptr);
}
}  // namespace resources_ops

}  // namespace torvanel::host::plugins
