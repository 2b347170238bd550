#include "host/plugins/plugins.hpp"

#include "host/plugins/menu_model.hpp"
#include "host/plugins/store.hpp"

namespace torvanel::host::plugins {

std::shared_ptr<PluginContext> install_plugins(Host& host, PluginOptions options,
                                               const std::function<void(PluginTable&, PluginContext&)>& extend) {
  auto ctx = std::make_shared<PluginContext>();
  ctx->host = &host;
  ctx->options = std::move(options);
  ctx->stores = std::make_shared<StoreRegistry>();
  ctx->menus = std::make_shared<MenuRegistry>();
  auto table = std::make_shared<PluginTable>();
  for (auto reg : {register_app, register_autostart, register_dialog_unavailable, register_event, register_image,
                   register_log, register_menu, register_notification, register_opener, register_os, register_path,
                   register_process, register_resources, register_store, register_tray, register_updater,
                   register_webview, register_window, register_window_state})
    reg(*table, *ctx);
  if (extend) extend(*table, *ctx);
  host.set_plugins(table);
  std::weak_ptr<PluginContext> weak = ctx;
  host.on_page_gone([weak](const std::string& window) {
    if (auto c = weak.lock()) c->resources.forget_window(window);
  });
  return ctx;
}

}  // namespace torvanel::host::plugins
