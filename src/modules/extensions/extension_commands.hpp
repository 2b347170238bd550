#pragma once
// The page's commands over the installed extensions: list, record without files, install
// from a folder, uninstall, enable, disable, and read one text file of an extension.
#include <array>
#include <string_view>

#include "host/command.hpp"

namespace torvanel::extensions {

// Registered at start-up; holds nothing (every command reads installed.json afresh).
struct ExtensionsState {
  static constexpr std::string_view kStateName = "ExtensionsState";
};

Result<ordered_json> extension_list_installed(const host::Invocation& inv);
Result<json> extension_set_installed(const host::Invocation& inv);
Result<ordered_json> extension_install_from_file(const host::Invocation& inv);
Result<json> extension_uninstall(const host::Invocation& inv);
Result<json> extension_enable(const host::Invocation& inv);
Result<json> extension_disable(const host::Invocation& inv);
Result<json> extension_read_file(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 7> kExtensionCommands{{
    {"extension_disable", host::Placement::Pool, host::answer<extension_disable>},
    {"extension_enable", host::Placement::Pool, host::answer<extension_enable>},
    {"extension_install_from_file", host::Placement::Pool, host::answer<extension_install_from_file>},
    {"extension_list_installed", host::Placement::Pool, host::answer<extension_list_installed>},
    {"extension_read_file", host::Placement::Pool, host::answer<extension_read_file>},
    {"extension_set_installed", host::Placement::Pool, host::answer<extension_set_installed>},
    {"extension_uninstall", host::Placement::Pool, host::answer<extension_uninstall>},
}};

}  // namespace torvanel::extensions
