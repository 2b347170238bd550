#pragma once
// The shell plugins every host serves: app, autostart, event, image, log, menu (the model;
// showing menus is the window host's), notification, opener, os, path, process, resources,
// store, updater, webview, window, window-state. Operations that need a display (dialogs,
// showing menus, the inspector) are in the window host's own join instead of their
// display-less answers.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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

// The notifications shown so far, until the page forgets them.
struct NotificationBook {
  struct Shown {
    std::int64_t id;
    std::string title;
    std::optional<std::string> body;
  };
  std::mutex mutex;
  std::vector<Shown> active;
  std::int64_t next_id = 1;
};

// What the plugins share for the life of the application. The operations are plain
// functions; they reach this through the invocation (plugin_context()).
struct PluginContext {
  Host* host = nullptr;
  PluginOptions options;
  ResourceTable resources;
  std::shared_ptr<StoreRegistry> stores;
  std::shared_ptr<MenuRegistry> menus;
  NotificationBook notifications;
  std::mutex store_load;  // two pages loading one file share one store
};

// Installs the display-less table (headless_plugin_table()) on `host` with a new context, lets
// `extend` pick another join or add operations, and drops what a page held when it goes away.
// The context must outlive the host's use of the table.
// The shared operations with the display-less answers, sorted; no two share a key.
std::span<const CommandRow> headless_plugin_table();

std::shared_ptr<PluginContext> install_plugins(Host& host, PluginOptions options,
                                               const std::function<void(PluginTable&, PluginContext&)>& extend = {});

}  // namespace torvanel::host::plugins
