/*
 * Maps a root to a folder on the host and converts between full paths, paths below a root and the
 * text shown for them. The display path relies on the prefix test to find the part below the walk
 * root and falls back to the whole path when that fails.
 */
#include "modules/fs/search_paths.hpp"

#include <algorithm>

#include "core/path_text.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::fs {

namespace stdfs = std::filesystem;

Result<std::string> search_root(std::string_view root, const workspace::WorkspaceEnv& env) {
  const stdfs::path host = TRY(workspace::to_host_path(root, env));
  std::error_code ec;
  // With `ec` a missing or unreadable path gives false instead of throwing, so it ends in the same
  // error.
  if (!stdfs::is_directory(host, ec)) return fail("not a directory: " + std::string(root));
  return host.string();
}

std::string join_display_root(std::string_view display_root, std::string_view rel) {
  std::string out(display_root);
  if (rel.empty()) return out;
  if (!out.ends_with('/')) out += '/';
  out += rel;
  return out;
}

bool relative_to(std::string_view path, std::string_view root, std::string_view& rel) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (path == root) {
    rel = {};
    return true;
  }
  if (!path.starts_with(root)) return false;
  // "/" already contains the separator that the test below looks for, so it is handled apart.
  if (root == "/") {
    rel = path.substr(1);
    return true;
  }
  // The match must end at a separator: "/a/bc" starts with "/a/b" but is not below it.
  if (path.size() <= root.size() || path[root.size()] != '/') return false;
  rel = path.substr(root.size() + 1);
  return true;
}

std::string display_search_path(std::string_view file_path, std::string_view walk_root, std::string_view display_root,
                                bool wsl) {
  std::string_view rel;
  if (!wsl || !relative_to(file_path, walk_root, rel)) return path_to_slash_string(stdfs::path(file_path));
  return join_display_root(display_root, utf8_lossy(rel));
}

std::string lower_for_compare(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? ascii_lower(text) : unicode_lower(text);
}

}  // namespace torvanel::fs
