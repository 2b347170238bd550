#pragma once
#include <filesystem>
#include <string>

namespace torvanel::host::plugins {

// $XDG_CONFIG_HOME/autostart/Torvanel.desktop
std::filesystem::path autostart_entry_path();
// The entry that starts `executable` at login, with no arguments.
std::string autostart_entry(const std::string& executable);

}  // namespace torvanel::host::plugins
