#pragma once
// Path texts shared by the searches: the root check, the text of a hit's path, and the
// lower-case form that name filters and sorts compare.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::fs {

// `root` mapped to a host path; "not a directory: <root as passed>" unless it names an
// existing folder (links followed).
Result<std::string> search_root(std::string_view root, const workspace::WorkspaceEnv& env);

// The display root, then "/" unless it already ends with one, then `rel`; the display root
// alone when `rel` is empty.
std::string join_display_root(std::string_view display_root, std::string_view rel);

// A hit's `path`: for a local workspace the file's host path in slash form; for a WSL
// workspace the display root joined with the path below the walk root (the slash form of
// the whole path when it does not lie under the walk root).
std::string display_search_path(std::string_view file_path, std::string_view walk_root, std::string_view display_root,
                                bool wsl);

// `path` below `root` ("a/b"), empty for the root itself, or false when it is not below it.
bool relative_to(std::string_view path, std::string_view root, std::string_view& rel);

// Full Unicode lower case (plain ASCII lower-casing for ASCII text, which is the same).
std::string lower_for_compare(std::string_view text);

}  // namespace torvanel::fs
