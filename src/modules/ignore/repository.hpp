#pragma once
// Finding the git repository a folder belongs to: the nearest folder at or above it that
// holds an entry named ".git" (a folder, or the file a linked worktree or submodule has).
#include <filesystem>
#include <optional>

namespace torvanel::ignore {

struct Repository {
  std::filesystem::path work_tree;  // the folder that holds ".git"
  // The repository folder: ".git" itself, or the folder a ".git" file names ("gitdir: ...").
  // Empty when a ".git" file cannot be read.
  std::filesystem::path git_dir;
  // Where the shared parts live (info/exclude, config): git_dir, or for a linked worktree
  // the folder its "commondir" file names.
  std::filesystem::path common_dir;
};

// The repository whose work tree is exactly `dir`, when `dir` holds a ".git" entry.
std::optional<Repository> repository_at(const std::filesystem::path& dir);

// The nearest repository at or above `path`, tested lexically: `path` itself, its parent,
// and so on up to the file-system root. `path` should be absolute.
std::optional<Repository> find_repository(const std::filesystem::path& path);

}  // namespace torvanel::ignore
