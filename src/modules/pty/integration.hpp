#pragma once
// Installs the shell-integration scripts before each launch of their shell. A file that
// already holds the right text is not written, so its time stamps stay as they are.
//
// Local files: $HOME/.cache/torvanel/shell-integration/{bash/bashrc, zsh/.z*,
// powershell/profile.ps1} and the fish conf.d file in the user's fish configuration folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace torvanel::pty {

// Replaces `path` with `content` unless it already holds exactly that text.
Status write_if_changed(const std::filesystem::path& path, std::string_view content);

// $HOME/.cache/torvanel/shell-integration, created with its parents.
Result<std::filesystem::path> shell_integration_dir();

// Each returns what the launch passes to its shell.
Result<std::filesystem::path> install_bash_integration();        // the rc file
Result<std::filesystem::path> install_zsh_integration();         // the folder that becomes ZDOTDIR
Status install_fish_integration();                               // conf.d/torvanel.fish
Result<std::filesystem::path> install_powershell_integration();  // the profile file

// Inside a WSL distribution (home of its default user, trailing "/" removed).
std::string wsl_integration_folder(std::string_view home, std::string_view shell_name);
Result<std::string> install_wsl_bash_integration(std::string_view distro);  // rc path inside
Result<std::string> install_wsl_zsh_integration(std::string_view distro);   // folder inside
Status install_wsl_fish_integration(std::string_view distro);

}  // namespace torvanel::pty
