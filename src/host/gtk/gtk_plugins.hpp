#pragma once
// The plugin operations that need the display: file and message dialogs, showing menus, the
// web inspector. They replace the display-less answers of the shared plugins.
#include "host/plugins/plugins.hpp"

namespace torvanel::host::gtk {

class GtkHost;

void register_gtk_plugins(PluginTable& table, plugins::PluginContext& ctx, GtkHost& host);

}  // namespace torvanel::host::gtk
