#pragma once
// The plugin operations that need the display: file and message dialogs, showing menus, the
// web inspector. The window host serves them in its own join of the plugin rows, in place of
// the display-less answers.
#include "host/plugins/plugins.hpp"

namespace torvanel::host::gtk {

class GtkHost;

// The shared plugin operations with the ones above, sorted; no two share a key.
std::span<const CommandRow> gtk_plugin_table();

// Makes `table` (installed on `host` with `ctx`) serve gtk_plugin_table().
void register_gtk_plugins(PluginTable& table, plugins::PluginContext& ctx, GtkHost& host);

}  // namespace torvanel::host::gtk
