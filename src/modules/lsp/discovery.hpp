#pragma once
// Finding a language server's executable (the per-user toolchain folders first, then PATH),
// the PATH a started server or installer receives, and the project root of a file. The same
// executable lookup serves the installer's package managers and the environment report.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace torvanel::lsp {

// ":"-separated lists. Splitting keeps empty entries (the current folder); joining fails when
// an entry holds ":", which no PATH can carry.
std::vector<std::string> split_path_list(std::string_view list);
Result<std::string> join_path_list(const std::vector<std::string>& entries);

// Sets the folder under which installed servers live (<base>/toolchains/lsp/<preset>) the
// first time it is called; later calls keep the first value.
void lsp_remember_app_dir(const std::filesystem::path& base);
// Test seam: forgets the remembered folder.
void lsp_forget_app_dir();
// The application's data folder where the environment names one: $XDG_DATA_HOME/app.torvanel,
// else $HOME/.local/share/app.torvanel; none when neither variable is set.
std::optional<std::filesystem::path> default_app_data_dir();
// The remembered folder, else default_app_data_dir().
std::optional<std::filesystem::path> lsp_toolchain_base();

// Each installed preset's npm/node_modules/.bin then bin, where they exist, presets in the
// order the folder lists them.
std::vector<std::filesystem::path> lsp_toolchain_dirs();
// The toolchain folders before this process's PATH, for a child; none when there are no
// toolchain folders, no PATH, or the list cannot be joined (then a warning is logged).
std::optional<std::string> lsp_child_path_env();

// The executable `command` names: trimmed; an absolute path is itself, a name holding "/" is
// taken from the current folder, a bare name is searched in the toolchain folders then on PATH
// ("~" entries mean $HOME). A match is a regular file, or a link to one, with an execute bit.
std::optional<std::filesystem::path> lsp_resolve_executable(std::string_view command);
// An executable named `name` directly in `folder`, by the same test.
std::optional<std::filesystem::path> find_executable_in(const std::filesystem::path& folder, std::string_view name);

// The nearest folder at or above `path` (a folder, or a file's parent) holding one of
// `markers` (files or folders, links followed), stopping below $HOME: the home folder and what
// lies above it are never examined.
std::optional<std::filesystem::path> lsp_resolve_root(std::string_view path, const std::vector<std::string>& markers);

}  // namespace torvanel::lsp
