#pragma once
// The shell-integration scripts the terminals load. Each reports, with OSC sequences ended by
// ESC "\": the previous command's status (133;D;<status>), the working folder (7;file://host
// + the percent-encoded path), prompt start (133;A), prompt end (133;B) and command start
// (133;C, with the command text where the shell gives it). In block mode the shell draws no
// prompt of its own, only the marks and blank rows the interface draws its blocks in.
#include <string>
#include <string_view>

namespace torvanel::pty::scripts {

// bash: loaded with --rcfile; does the login initialisation itself.
extern const std::string_view kBashRc;
// zsh: the four start-up files of the folder that becomes ZDOTDIR; each reads the user's own.
// ".zshenv", ".zprofile" and ".zlogin" only do that; ".zshrc" also installs the hooks.
std::string zsh_startup_file(std::string_view name);
extern const std::string_view kZshRc;
// fish: a conf.d file, inert outside the program's terminals.
extern const std::string_view kFishConf;
// PowerShell: run with -File after the user's profile; written with CR LF line ends.
std::string powershell_profile();

}  // namespace torvanel::pty::scripts
