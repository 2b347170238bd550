#pragma once
// The shells installed here, the default one, and the check of a shell the interface asks for.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace torvanel::pty {

struct ShellInfo {
  std::string name;  // display name
  std::string path;  // absolute path of the executable
  bool integrated = false;
  bool operator==(const ShellInfo&) const = default;
};
// {"name", "path", "integrated"} in this order.
ordered_json to_json(const ShellInfo& shell);

// The shells found now, in a fixed order: Bash, Zsh, Fish, PowerShell (7), sh. Each is the
// first executable of its name on PATH; nothing is cached.
std::vector<ShellInfo> detect_shells();

// The default shell: $SHELL when it names an executable file, else the login shell of the
// user's account, else "/bin/sh" (not checked). Never fails.
std::filesystem::path default_shell_path();

// The requested shell (trimmed) when it is one of the detected shells, byte for byte or
// after both are canonicalised; otherwise a warning and nothing (the default shell runs).
std::optional<std::string> resolve_shell_override(const std::optional<std::string>& shell);

// The shells whose integration the program installs.
enum class ShellKind { Bash, Zsh, Fish, Powershell, None };
// From the lower-cased file name of a local shell.
ShellKind local_shell_kind(const std::filesystem::path& shell);
// From the part of a WSL login shell's path after its last "/", compared exactly.
ShellKind wsl_shell_kind(std::string_view login_shell);

}  // namespace torvanel::pty
