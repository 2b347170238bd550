#pragma once
// Running one program inside a WSL distribution, and the home folder of its default user.
// There are no distributions on Linux: the launcher ("wsl.exe" unless a test names a stand-in)
// is not found, and every such call answers that WSL workspaces are not available.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "host/command.hpp"

namespace torvanel::pty {

// The launcher program; a setting, so a stand-in can show the argument lists it is given.
std::string wsl_launcher();
void set_wsl_launcher(std::string program);

// Nothing when `name` may name a distribution, else "unsafe WSL distro name: <name>".
Status validate_wsl_distro_name(std::string_view name);

// "<launcher> -d <distro> --exec <program> <args...>": its decoded standard output, or the
// decoded and trimmed standard error when it exits non-zero (possibly empty).
Result<std::string> run_in_wsl(std::string_view distro, std::string_view program, const std::vector<std::string>& args);

// The home folder of the distribution's default user.
Result<std::string> resolve_wsl_home(std::string_view distro);

// The first line of `text` that is not empty after trimming, trimmed; else `fallback`.
std::string first_nonempty_line(std::string_view text, std::string_view fallback);

Result<json> wsl_home(const host::Invocation& inv);

}  // namespace torvanel::pty
