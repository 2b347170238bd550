#pragma once
// The path operations the page asks of the shell, POSIX paths only.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvanel::host::plugins {

// "." and empty segments dropped, ".." taken back where it can be; "" becomes ".". A trailing
// "/" is kept.
std::string normalize_path(std::string_view path);
// The parts joined with "/" and normalized; no parts gives ".".
std::string join_paths(std::span<const std::string> parts);
// The parts resolved right to left onto `cwd` until one is absolute, normalized, without a
// trailing "/".
std::string resolve_paths(std::span<const std::string> parts, std::string_view cwd);
Result<std::string> path_dirname(std::string_view path);
// The extension without its dot ("html").
Result<std::string> path_extname(std::string_view path);
// The last component, with `ext` removed from its end when it ends so.
Result<std::string> path_basename(std::string_view path, std::optional<std::string_view> ext);

// The folder of a kind ("appData", "home", "download" ...), from the XDG variables and
// app_dirs; nullopt for an unknown kind or one the machine lacks.
std::optional<std::string> base_directory(std::string_view kind);

}  // namespace torvanel::host::plugins
