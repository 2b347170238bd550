// plugin:autostart — starting the program at login through an XDG autostart entry.
#include <filesystem>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "host/app_config.hpp"
#include "host/plugins/autostart.hpp"
#include "host/plugins/plugin_rows.hpp"

namespace torvanel::host::plugins {

namespace fs = std::filesystem;

fs::path autostart_entry_path() {
  return app_dirs::xdg_config_home() / "autostart" / (std::string(kProductName) + ".desktop");
}

std::string autostart_entry(const std::string& executable) {
  // Exec quoting of the desktop entry format: the path in double quotes, with ", `, $ and the
  // backslash escaped by a backslash.
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nComment={} startup script\nExec={}\n"
      "StartupNotify=false\nTerminal=false\n",
      kProductName, kProductName, quoted);
}

namespace autostart_ops {
Result<json> enable(const Invocation&) {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  TRY_STATUS(
      write_file_atomic(autostart_entry_path(), autostart_entry(exe.string()), {.parents = ParentFolders::Create}));
  return json(nullptr);
}
Result<json> disable(const Invocation&) {
  std::error_code ec;
  fs::remove(autostart_entry_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  return json(nullptr);
}
Result<json> is_enabled(const Invocation&) { return json(fs::exists(autostart_entry_path())); }
}  // namespace autostart_ops

}  // namespace torvanel::host::plugins
