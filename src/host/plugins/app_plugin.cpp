// plugin:app, plugin:resources, plugin:tray and the display-less dialog answers.
#include "host/app_config.hpp"
#include "host/plugins/plugins.hpp"

namespace torvanel::host::plugins {

void register_app(PluginTable& table, PluginContext&) {
  Registrar r(table, "app");
  r.op("version", [](const Invocation&) -> Result<json> { return json(std::string(kProductVersion)); });
  r.op("name", [](const Invocation&) -> Result<json> { return json(std::string(kProductName)); });
  r.op("identifier", [](const Invocation&) -> Result<json> { return json(std::string(kIdentifier)); });
  // Built from source, not installed from a package.
  r.op("bundle_type", [](const Invocation&) -> Result<json> { return json(nullptr); });
  r.op("shell_version", [](const Invocation&) -> Result<json> { return json(std::string(kProductVersion)); });
  r.op("supports_multiple_windows", [](const Invocation&) -> Result<json> { return json(true); });
  // Application events (the back button, activation by another platform's launcher) never
  // happen here; listening to them is accepted and hears nothing.
  r.op("register_listener", [](const Invocation&) -> Result<json> { return json(nullptr); });
  r.op("remove_listener", [](const Invocation&) -> Result<json> { return json(nullptr); });
}

void register_resources(PluginTable& table, PluginContext& ctx) {
  Registrar r(table, "resources");
  ResourceTable* resources = &ctx.resources;
  r.op("close", [resources](const Invocation& inv) -> Result<json> {
    auto rid = TRY(inv.arg<std::uint64_t>("rid"));
    TRY_STATUS(resources->close(inv.window_label, rid));
    return json(nullptr);
  });
}

void register_tray(PluginTable& table, PluginContext&) {
  Registrar r(table, "tray");
  for (auto op : {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
                  "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
                  "set_show_menu_on_left_click"})
    r.not_on_linux(op);
}

void register_dialog_unavailable(PluginTable& table, PluginContext&) {
  Registrar r(table, "dialog");
  for (auto op : {"open", "save", "message"}) {
    auto key = plugin_key("dialog", op);
    r.op(op, [key](const Invocation&) -> Result<json> { return fail(fmt::format("{} needs a display", key)); });
  }
}

}  // namespace torvanel::host::plugins
