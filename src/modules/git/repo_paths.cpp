/*
 * Turns paths sent by the front end into paths inside a repository and into the arguments git
 * receives. A path passes text checks, is joined onto the root, and is then resolved on disk and
 * compared with the root. Files that do not exist yet are resolved through their nearest existing
 * ancestor, so deleted or new files can be named too. The root must already be canonical, because
 * it is compared with canonical paths.
 */
#include "modules/git/repo_paths.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/result.hpp"
#include "core/text.hpp"

namespace torvanel::git {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool passes_text_checks(std::string_view text) {
  if (text.empty()) return false;
  // A leading "-" could be read as an option by some git command; no repository file the
  // panel lists is worth that risk.
  if (text.starts_with('-')) return false;
  for (char c : text)
    if (c == ':' || static_cast<unsigned char>(c) < 0x20) return false;  // NUL and controls too
  std::size_t start = 0;
  // The bound includes the size so that the piece after a trailing separator is looked at as well;
  // empty pieces are allowed.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::string_view piece = text.substr(start, end - start);
    // Compares whole pieces, so "a/../b" and "a\\..\\b" are refused while a file named "..a" is
    // accepted.
    if (piece == "." || piece == "..") return false;
    start = end + 1;
  }
  return true;
}

// The text joined onto the root. Both separators count between names (the front end may
// send either); a leading one makes the path absolute, so it is judged where it lands.
fs::path join_onto(const fs::path& root, std::string_view text) {
  fs::path joined = is_separator(text.front()) ? fs::path("/") : root;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    // Skipping empty pieces makes "a//b" the same as "a/b".
    if (end > start) joined /= std::string(text.substr(start, end - start));
    start = end + 1;
  }
  return joined;
}

bool lies_under(const fs::path& path, const fs::path& root) {
  // Compares whole names, not characters: /work/repo2 is not under /work/repo. The root itself
  // counts as under the root.
  auto [root_it, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_it == root.end();
}

}  // namespace

GitResult<fs::path> resolve_repo_path(const fs::path& root, std::string_view path) {
  if (!passes_text_checks(path)) return git_fail(GitError::invalid_path(path));
  const fs::path joined = join_onto(root, path);

  std::error_code ec;
  fs::path canonical = fs::canonical(joined, ec);
  if (!ec) {
    // Judged after links are followed, so a link inside the repository that leads out of it is
    // refused.
    if (!lies_under(canonical, root)) return git_fail(GitError::outside_workspace(canonical.string()));
    return canonical;
  }
  // Only a missing file may go on to the walk below; other failures, such as denied access, are
  // reported as they are.
  if (ec.value() != ENOENT) return git_fail(GitError::io(os_error_text(ec.value())));

  // Walk up to the nearest existing ancestor and put the missing names back on it.
  std::vector<fs::path> missing;
  fs::path current = joined;
  for (;;) {
    fs::path name = current.filename();
    fs::path parent = current.parent_path();
    // At the top of the file system there is no further parent to try, and this ends the loop.
    if (name.empty() || parent.empty() || parent == current) return git_fail(GitError::invalid_path(path));
    missing.push_back(std::move(name));
    fs::path canonical_parent = fs::canonical(parent, ec);
    if (!ec) {
      if (!lies_under(canonical_parent, root)) return git_fail(GitError::outside_workspace(canonical_parent.string()));
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical_parent /= *it;
      return canonical_parent;
    }
    if (ec.value() != ENOENT) return git_fail(GitError::io(os_error_text(ec.value())));
    current = std::move(parent);
  }
}

std::string git_relative_path(const fs::path& root, const fs::path& resolved) {
  auto [root_it, path_it] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  std::string text;
  // A path outside the root has no relative form here, so its full text is returned.
  if (root_it != root.end()) {
    text = resolved.string();
  } else {
    for (; path_it != resolved.end(); ++path_it) {
      // A trailing separator shows up as an empty component and would otherwise add a stray slash.
      if (path_it->empty()) continue;
      if (!text.empty()) text += '/';
      text += path_it->string();
    }
  }
  // Git names files with "/" on every platform.
  std::replace(text.begin(), text.end(), '\\', '/');
  return utf8_lossy(text);
}

GitResult<std::string> resolve_git_path(const fs::path& root, std::string_view path) {
  auto resolved = resolve_repo_path(root, path);
  if (!resolved) return git_fail(std::move(resolved).error());
  return git_relative_path(root, *resolved);
}

GitResult<std::vector<std::string>> resolve_git_paths(const fs::path& root, std::span<const std::string> paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    auto git_path = resolve_git_path(root, path);
    // One bad path fails the whole list, so the caller never acts on part of a selection.
    if (!git_path) return git_fail(std::move(git_path).error());
    out.push_back(std::move(*git_path));
  }
  return out;
}

std::vector<std::string> literal_pathspec_args(std::initializer_list<std::string_view> subcommand,
                                               const std::vector<std::string>& git_paths) {
  std::vector<std::string> args;
  args.reserve(subcommand.size() + git_paths.size() + 2);
  // A global git option, so it must come before the subcommand. With it a file named "*.txt"
  // matches only itself.
  args.emplace_back("--literal-pathspecs");
  for (auto word : subcommand) args.emplace_back(word);
  // Everything after this is a path, so a file that shares its name with a branch is not taken for
  // a revision.
  args.emplace_back("--");
  args.insert(args.end(), git_paths.begin(), git_paths.end());
  return args;
}

}  // namespace torvanel::git
