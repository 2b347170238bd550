// plugin:opener — links and files handed to the user's own applications.
#include <gio/gio.h>

#include <filesystem>

#include "core/process.hpp"
#include "core/runtime.hpp"
#include "host/acl.hpp"
#include "host/plugins/plugin_rows.hpp"
#include "platform/glib/glib_ptr.hpp"

namespace torvanel::host::plugins {

namespace {

// Starts `xdg-open target` and reaps it in the background; the opener's own failure is its
// business, only a missing launcher is ours to report.
Status launch_default(const std::string& target) {
  ProcessSpec spec;
  spec.argv = {"xdg-open", target};
  auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
  if (!child) return fail(fmt::format("failed to open {}: {}", target, child.error()));
  auto shared = std::make_shared<ChildProcess>(std::move(*child));
  Runtime::shared().spawn_blocking([shared] { (void)shared->wait(); });
  return ok();
}

// The file manager's ShowItems call; false when no file manager answers.
bool show_items(const std::vector<std::string>& paths) {
  namespace glib = platform::glib;
  glib::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths)
    if (glib::CharPtr uri{g_filename_to_uri(p.c_str(), nullptr, nullptr)}) g_variant_builder_add(&uris, "s", uri.get());
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  return static_cast<bool>(reply);
}

}  // namespace

namespace opener_ops {
Result<json> open_url(const Invocation& inv) {
  auto url = TRY(inv.arg<std::string>("url"));
  if (!opener_url_allowed(url)) return fail(fmt::format("Not allowed to open url {}", url));
  TRY_STATUS(launch_default(url));
  return json(nullptr);
}
Result<json> reveal_item_in_dir(const Invocation& inv) {
  std::vector<std::string> paths;
  if (inv.args().contains("paths")) paths = TRY(inv.arg<std::vector<std::string>>("paths"));
  else paths.push_back(TRY(inv.arg<std::string>("path")));
  if (paths.empty()) return fail("no path to reveal");
  for (const auto& p : paths)
    if (!std::filesystem::exists(p)) return fail(fmt::format("{}: {}", p, os_error_text(ENOENT)));
  if (show_items(paths)) return json(nullptr);
  TRY_STATUS(launch_default(std::filesystem::path(paths.front()).parent_path().string()));
  return json(nullptr);
}
}  // namespace opener_ops

}  // namespace torvanel::host::plugins
