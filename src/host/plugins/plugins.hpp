#pragma once
// The shell plugins every host serves: app, autostart, event, image, log, menu (the model;
// showing menus is the window host's), notification, opener, os, path, process, resources,
// store, updater, webview, window, window-state. Operations that need a display (dialogs,
// showing menus, the inspector) are added by the window host over these.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host/plugins/plugin_support.hpp"

namespace torvanel::host::plugins {

class StoreRegistry;
class MenuRegistry;

struct PluginOptions {
  // The command line the process restarts with (program first).
  std::vector<std::string> argv;
};

// What the plugins share for the life of the application.
struct PluginContext {
  Host* host = nullptr;
  PluginOptions options;
  ResourceTable resources;
  std::shared_ptr<StoreRegistry> stores;
  std::shared_ptr<MenuRegistry> menus;
};

// Builds the table, installs it on `host`, and keeps it current when pages go away. The
// context must outlive the host's use of the table.
std::shared_ptr<PluginContext> install_plugins(Host& host, PluginOptions options,
                                               const std::function<void(PluginTable&, PluginContext&)>& extend = {});

void register_app(PluginTable& table, PluginContext& ctx);
void register_autostart(PluginTable& table, PluginContext& ctx);
void register_event(PluginTable& table, PluginContext& ctx);
void register_image(PluginTable& table, PluginContext& ctx);
void register_log(PluginTable& table, PluginContext& ctx);
void register_menu(PluginTable& table, PluginContext& ctx);
void register_notification(PluginTable& table, PluginContext& ctx);
void register_opener(PluginTable& table, PluginContext& ctx);
void register_os(PluginTable& table, PluginContext& ctx);
void register_path(PluginTable& table, PluginContext& ctx);
void register_process(PluginTable& table, PluginContext& ctx);
void register_resources(PluginTable& table, PluginContext& ctx);
void register_store(PluginTable& table, PluginContext& ctx);
void register_tray(PluginTable& table, PluginContext& ctx);
void register_updater(PluginTable& table, PluginContext& ctx);
void register_webview(PluginTable& table, PluginContext& ctx);
void register_window(PluginTable& table, PluginContext& ctx);
void register_window_state(PluginTable& table, PluginContext& ctx);
// Dialogs need a display: without one every operation says so.
void register_dialog_unavailable(PluginTable& table, PluginContext& ctx);

}  // namespace torvanel::host::plugins
