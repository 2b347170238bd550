#pragma once
// Whether a desktop session bus is there to reach without starting one. GLib connects to
// DBUS_SESSION_BUS_ADDRESS, else to the per-user socket in XDG_RUNTIME_DIR, and without
// either falls back to dbus-launch: on a machine without a desktop session that fails with
// the launcher's own shell text (or leaves a bus of its own running), so callers ask first.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace torvanel::platform::glib {

inline constexpr std::string_view kNoSessionBus = "no desktop session bus is running";

inline bool session_bus_known() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace torvanel::platform::glib
