#pragma once
// Per-user folders. Each is read from the environment on every call, so tests can point HOME
// and the XDG variables at a temporary folder.
#include <filesystem>

namespace torvanel::app_dirs {

inline constexpr const char* kIdentifier = "app.torvanel";

std::filesystem::path home();             // $HOME
std::filesystem::path xdg_data_home();    // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path xdg_config_home();  // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path xdg_cache_home();   // $XDG_CACHE_HOME, else ~/.cache
std::filesystem::path data_dir();         // xdg_data_home()/app.torvanel
std::filesystem::path local_data_dir();   // the same folder as data_dir()
std::filesystem::path config_dir();       // xdg_config_home()/app.torvanel
std::filesystem::path log_dir();          // data_dir()/logs
std::filesystem::path profile_dir();      // ~/.torvanel
std::filesystem::path temp_dir();         // $TMPDIR, else /tmp
std::filesystem::path download_dir();     // $XDG_DOWNLOAD_DIR, else ~/Downloads

}  // namespace torvanel::app_dirs
