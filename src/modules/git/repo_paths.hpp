#pragma once
// The check every repository path named by the front end passes before git sees it: a plain
// relative path ("/" or "\" between names) that leads, after links are followed, to a place
// inside the repository root, rewritten as a root-relative git path with "/" separators. The
// file need not exist: a missing tail is resolved through its nearest existing ancestor.
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/git/error.hpp"

namespace torvanel::git {

// `root` must be canonical. Fails with "invalid path: <as given>" (empty; ":", NUL or any
// control character; a "." or ".." piece; a leading "-"), "path is outside the authorized
// workspace: <canonical path>" or "io error: ...".
GitResult<std::filesystem::path> resolve_repo_path(const std::filesystem::path& root, std::string_view path);

// `resolved` relative to `root`, "/"-separated (the whole path when root is not its prefix).
std::string git_relative_path(const std::filesystem::path& root, const std::filesystem::path& resolved);

GitResult<std::string> resolve_git_path(const std::filesystem::path& root, std::string_view path);

// Each in order; the first failure is the answer and nothing after it is looked at.
GitResult<std::vector<std::string>> resolve_git_paths(const std::filesystem::path& root,
                                                      std::span<const std::string> paths);

// The arguments of one git run over repository paths: "--literal-pathspecs", the subcommand
// words, "--", the paths. Literal matching keeps a file named "*" or "[ab]" from naming others.
std::vector<std::string> literal_pathspec_args(std::initializer_list<std::string_view> subcommand,
                                               const std::vector<std::string>& git_paths);

}  // namespace torvanel::git
