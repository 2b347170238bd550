#pragma once
// The commands that authorise folders as workspaces and list WSL distributions.
#include <array>
#include <string_view>

#include "host/command.hpp"

namespace torvanel::workspace {

// The workspace of the global chat, inside the application-data folder.
inline constexpr std::string_view kAskTorvanelFolder = "ask-torvanel";

Result<json> workspace_authorize(const host::Invocation& inv);
Result<json> workspace_current_dir(const host::Invocation& inv);
Result<json> app_workspace_paths(const host::Invocation& inv);
Result<json> wsl_list_distros(const host::Invocation& inv);
Result<json> wsl_default_distro(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 5> kWorkspaceCommands{{
    {"app_workspace_paths", host::Placement::Pool, host::answer<app_workspace_paths>},
    {"workspace_authorize", host::Placement::Pool, host::answer<workspace_authorize>},
    {"workspace_current_dir", host::Placement::Pool, host::answer<workspace_current_dir>},
    {"wsl_default_distro", host::Placement::Pool, host::answer<wsl_default_distro>},
    {"wsl_list_distros", host::Placement::Pool, host::answer<wsl_list_distros>},
}};

}  // namespace torvanel::workspace
