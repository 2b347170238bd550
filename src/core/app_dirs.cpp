/*
 * Works out per-user folders in layers: an XDG variable or a default under home() gives the base,
 * and the app's own folders are joined onto it. Nothing here creates a folder or checks that it
 * exists.
 */
#include "core/app_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace torvanel::app_dirs {

namespace {
// An empty path stands for unset, empty or relative, and callers test it with empty() to pick
// their default: XDG_DATA_HOME=data still gives ~/.local/share.
std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v && v[0] == '/') return v;  // XDG: relative values are invalid and ignored
  return {};
}
}  // namespace

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  // Without HOME the password database decides, and "/" keeps the result from being empty.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path xdg_data_home() {
  auto p = env_path("XDG_DATA_HOME");
  return p.empty() ? home() / ".local" / "share" : p;
}

std::filesystem::path xdg_config_home() {
  auto p = env_path("XDG_CONFIG_HOME");
  return p.empty() ? home() / ".config" : p;
}

std::filesystem::path xdg_cache_home() {
  auto p = env_path("XDG_CACHE_HOME");
  return p.empty() ? home() / ".cache" : p;
}

std::filesystem::path data_dir() { return xdg_data_home() / kIdentifier; }
std::filesystem::path local_data_dir() { return data_dir(); }
std::filesystem::path config_dir() { return xdg_config_home() / kIdentifier; }
std::filesystem::path log_dir() { return data_dir() / "logs"; }
std::filesystem::path profile_dir() { return home() / ".torvanel"; }

std::filesystem::path temp_dir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

std::filesystem::path download_dir() {
  auto p = env_path("XDG_DOWNLOAD_DIR");
  return p.empty() ? home() / "Downloads" : p;
}

}  // namespace torvanel::app_dirs
