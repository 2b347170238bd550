#pragma once
// The exact command a terminal starts: program, arguments, environment and working folder,
// with the shell made to load its integration scripts where the program has them. A failed
// installation never stops a terminal: the shell then starts without integration.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"
#include "core/result.hpp"
#include "modules/pty/pseudo_terminal.hpp"

namespace torvanel::pty {

inline constexpr std::string_view kFishInstallPrompt =
    "functions -q __torvanel_install_prompt; and __torvanel_install_prompt";

struct LaunchRequest {
  std::optional<std::string> cwd;     // the requested working folder
  std::optional<std::string> distro;  // a WSL workspace's distribution; absent: local
  bool blocks = false;                // block mode
  std::optional<std::string> shell;   // already passed through resolve_shell_override
};

// The terminal command, or an error (a WSL launch can fail; a local one cannot).
Result<PtyCommand> build_shell_command(const LaunchRequest& request);

// TERM, COLORTERM, the TORVANEL_/KAVRI_ terminal (and, in block mode, blocks) variables, the
// locale rule, and the working folder: the requested one, else the launch folder, else home.
void apply_terminal_env(PtyCommand& command, const std::optional<std::string>& cwd, bool blocks);

// Adds LANG=en_US.UTF-8 unless LC_ALL, LC_CTYPE or LANG (looked at in this order, in our own
// environment) already names a UTF-8 locale. LC_ALL and LC_CTYPE are never written.
void ensure_utf8_locale(Environment& env);

// The launch folder given on the command line, recorded once at start-up when it is an
// existing folder other than "/" and the program's own folder (and not inside an app bundle).
void record_startup_launch_folder(const std::optional<std::string>& launch_dir);
std::optional<std::string> startup_launch_folder();

// A POSIX sh script printing the login shell of the current user (passwd entry through
// getent, else /etc/passwd, else $SHELL, else /bin/sh), without a line end.
extern const std::string_view kLoginShellProbe;

}  // namespace torvanel::pty
