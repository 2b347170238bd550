/*
 * Locates the repository a folder belongs to by testing the folder and then its ancestors for a
 * ".git" entry. A directory there is the git folder itself, while a regular file names it in a
 * "gitdir: " line. The git folder may in turn point to a common folder through its "commondir"
 * file.
 */
#include "modules/ignore/repository.hpp"

#include <sys/stat.h>

#include <string>

#include "core/atomic_file.hpp"
#include "core/text.hpp"

namespace torvanel::ignore {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPointerFileLimit = 64 * 1024;

// The first line of a small pointer file (".git", "commondir"), without its line end.
std::optional<std::string> first_line(const fs::path& file) {
  auto text = read_file_limited(file, kPointerFileLimit);
  if (!text) return std::nullopt;
  std::string_view line = *text;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// A relative target counts from `base`: "../.." in "/w/.git/worktrees/x" gives "/w/.git/".
fs::path resolve_against(const fs::path& base, const std::string& target) {
  fs::path p(target);
  return (p.is_absolute() ? p : base / p).lexically_normal();
}

fs::path common_dir_of(const fs::path& git_dir) {
  if (git_dir.empty()) return {};
  if (auto line = first_line(git_dir / "commondir"); line && !line->empty()) return resolve_against(git_dir, *line);
  return git_dir;
}

}  // namespace

std::optional<Repository> repository_at(const fs::path& dir) {
  const fs::path dot_git = dir / ".git";
  struct stat st {};
  // stat follows symbolic links, so a link to a git folder counts as a directory.
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  Repository repo{.work_tree = dir};
  if (S_ISDIR(st.st_mode)) {
    repo.git_dir = dot_git;
  } else if (S_ISREG(st.st_mode)) {
    constexpr std::string_view kPrefix = "gitdir: ";
    if (auto line = first_line(dot_git); line && line->starts_with(kPrefix)) {
      const std::string target(trim_end_whitespace(std::string_view(*line).substr(kPrefix.size())));
      // Without a usable target both git paths stay empty, yet the folder is still returned as a
      // repository, which ends the upward search.
      if (!target.empty()) repo.git_dir = resolve_against(dir, target);
    }
  } else {
    return std::nullopt;
  }
  repo.common_dir = common_dir_of(repo.git_dir);
  return repo;
}

std::optional<Repository> find_repository(const fs::path& path) {
  fs::path start = path.lexically_normal();
  if (start.has_relative_path() && !start.has_filename()) start = start.parent_path();  // "a/b/" -> "a/b"
  for (fs::path p = start;; p = p.parent_path()) {
    if (auto repo = repository_at(p)) return repo;
    // "/" is its own parent, and a relative path shrinks to the empty path; either ends the loop.
    if (p == p.parent_path() || p.empty()) return std::nullopt;
  }
}

}  // namespace torvanel::ignore
