/*
 * Looks up executables and project roots on disk and builds the PATH for child processes. The
 * toolchain folders lie below a base folder, which is either the remembered one, guarded by a
 * mutex, or one derived from the environment. They are put before the entries of PATH by
 * search_entries, which serves both lsp_resolve_executable and lsp_child_path_env, so a lookup and
 * a child see the same order. Folders and variables are read again at each call, so a newly
 * installed server is found without a restart. A lookup without a result gives nullopt, not an
 * error.
 */
#include "modules/lsp/discovery.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "core/app_dirs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace torvanel::lsp {

namespace fs = std::filesystem;

namespace {

std::mutex g_base_mutex;
std::optional<fs::path> g_remembered_base;

std::optional<std::string> env_value(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

// lstat turns away folders, sockets and the like by the entry itself; stat then follows a link, so
// a dangling one fails there. The mode test accepts an execute bit for owner, group or others and
// does not ask whether this process may run the file.
bool is_executable_file(const fs::path& candidate) {
  struct stat own {};
  if (::lstat(candidate.c_str(), &own) != 0) return false;
  if (!S_ISREG(own.st_mode) && !S_ISLNK(own.st_mode)) return false;
  struct stat target {};
  if (::stat(candidate.c_str(), &target) != 0) return false;
  return S_ISREG(target.st_mode) && (target.st_mode & 0111) != 0;
}

fs::path current_folder() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  return ec ? fs::path("/") : cwd;
}

// `name` with its leading "." components dropped.
fs::path without_leading_dots(const fs::path& name) {
  fs::path out;
  bool leading = true;
  for (const auto& part : name) {
    // Just the leading run is dropped: "././a/./b" becomes "a/./b", and a ".." ends the run and is
    // kept.
    if (leading && part == ".") continue;
    leading = false;
    out /= part;
  }
  return out;
}

// An empty entry means the current folder, as is usual in PATH. "~" counts only as a whole first
// component: "~/bin" goes to the home folder, but "~x/bin" is an ordinary relative path below cwd.
fs::path expand_home(const std::string& entry, const fs::path& cwd) {
  if (entry.empty()) return cwd;
  fs::path p(entry);
  auto first = p.begin();
  if (first != p.end() && *first == "~") {
    fs::path out = app_dirs::home();
    for (auto it = std::next(first); it != p.end(); ++it) out /= *it;
    return out;
  }
  return p.is_absolute() ? p : cwd / p;
}

// Where a folder compares equal to another whatever trailing separator it was written with.
fs::path comparable(const fs::path& p) {
  // "/home/u/" normalizes to a path with an empty last component, which parent_path then removes;
  // "/" is kept as it is. The work is purely lexical, so links are not resolved.
  auto normal = p.lexically_normal();
  if (normal.has_filename() || normal == normal.root_path()) return normal;
  return normal.parent_path();
}

}  // namespace

// There is one entry more than there are colons: "a::b" gives "a", "" and "b", and an empty list
// gives a single empty entry.
std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    const auto colon = list.find(':');
    out.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) return out;
    list.remove_prefix(colon + 1);
  }
}

Result<std::string> join_path_list(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(':') != std::string::npos) return fail("path segment contains separator `:`");
    if (i > 0) out += ':';
    out += entries[i];
  }
  return out;
}

void lsp_remember_app_dir(const fs::path& base) {
  std::lock_guard lock(g_base_mutex);
  if (!g_remembered_base) g_remembered_base = base;
}

void lsp_forget_app_dir() {
  std::lock_guard lock(g_base_mutex);
  g_remembered_base.reset();
}

std::optional<fs::path> default_app_data_dir() {
  // The data folder only where the environment names one: nothing falls back to the account
  // database, as a missing variable means "no such folder".
  if (auto xdg = env_value("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return fs::path(*xdg) / app_dirs::kIdentifier;
  // Also reached when XDG_DATA_HOME is empty or relative, since such a value is treated as if it
  // were not set.
  if (auto home = env_value("HOME"); home && !home->empty())
    return fs::path(*home) / ".local" / "share" / app_dirs::kIdentifier;
  return std::nullopt;
}

std::optional<fs::path> lsp_toolchain_base() {
  {
    std::lock_guard lock(g_base_mutex);
    if (g_remembered_base) return g_remembered_base;
  }
  return default_app_data_dir();
}

std::vector<fs::path> lsp_toolchain_dirs() {
  std::vector<fs::path> out;
  auto base = lsp_toolchain_base();
  if (!base) return out;
  const fs::path root = *base / "toolchains" / "lsp";
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // A toolchain root that does not exist, as before a first install, ends here with an empty list
  // rather than an error.
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    for (const fs::path& dir : {it->path() / "npm" / "node_modules" / ".bin", it->path() / "bin"})
      if (std::error_code dir_ec; fs::is_directory(dir, dir_ec)) out.push_back(dir);
  }
  return out;
}

namespace {

// The toolchain folders as list entries, then PATH's; the second part absent without PATH.
std::vector<std::string> search_entries(const std::vector<fs::path>& dirs, const std::optional<std::string>& path) {
  std::vector<std::string> entries;
  for (const auto& d : dirs) entries.push_back(d.string());
  if (path)
    for (auto& e : split_path_list(*path)) entries.push_back(std::move(e));
  return entries;
}

}  // namespace

std::optional<std::string> lsp_child_path_env() {
  auto dirs = lsp_toolchain_dirs();
  if (dirs.empty()) return std::nullopt;
  auto path = env_value("PATH");
  if (!path) return std::nullopt;
  // Entries taken from PATH were split at ":" and cannot hold one, so a failure here comes from
  // the path of a toolchain folder.
  auto joined = join_path_list(search_entries(dirs, path));
  if (!joined) {
    log::get("torvanel_lib::modules::lsp::env")
        ->warn("lsp: join_paths failed building augmented PATH: {}", joined.error());
    return std::nullopt;
  }
  return std::move(*joined);
}

std::optional<fs::path> find_executable_in(const fs::path& folder, std::string_view name) {
  if (name.empty()) return std::nullopt;
  fs::path candidate = folder / fs::path(name);
  if (is_executable_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> lsp_resolve_executable(std::string_view command) {
  const std::string_view name = trim_whitespace(command);
  if (name.empty()) return std::nullopt;
  const fs::path cwd = current_folder();
  const fs::path named(name);
  if (named.is_absolute()) return is_executable_file(named) ? std::optional(named) : std::nullopt;
  // A name with a "/" is tried in one place only and never falls through to the search below.
  if (name.find('/') != std::string_view::npos) {
    fs::path candidate = cwd / without_leading_dots(named);
    return is_executable_file(candidate) ? std::optional(candidate) : std::nullopt;
  }
  const auto dirs = lsp_toolchain_dirs();
  const auto path = env_value("PATH");
  std::vector<std::string> entries;
  if (!dirs.empty()) {
    entries = search_entries(dirs, path);
    // An entry that could not be written into one list makes no list at all.
    if (!join_path_list(entries)) return std::nullopt;
  } else if (path) {
    entries = split_path_list(*path);
  }
  for (const auto& entry : entries) {
    fs::path candidate = expand_home(entry, cwd) / named;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> lsp_resolve_root(std::string_view path, const std::vector<std::string>& markers) {
  std::optional<fs::path> home;
  if (auto h = env_value("HOME"); h && !h->empty()) home = comparable(fs::path(*h));
  fs::path given(path);
  std::error_code ec;
  fs::path current;
  if (!path.empty() && fs::is_directory(given, ec)) {
    current = comparable(given);
  } else {
    // Whatever is not an existing folder is treated as a file, even if it does not exist, and the
    // search starts at its parent. A bare relative name such as "a.cpp" has no parent and gives no
    // root.
    if (!given.has_relative_path()) return std::nullopt;  // empty, or a root
    current = comparable(given).parent_path();
    if (current.empty()) return std::nullopt;
  }
  for (;;) {
    // The test for home comes before the markers, so a marker in the home folder is never used.
    // With HOME=/home/u, the file /home/u/p/src/a.c has src and then p examined, and the walk ends
    // at /home/u. A path outside home is followed up to and including "/".
    if (home && comparable(current) == *home) return std::nullopt;
    for (const auto& marker : markers) {
      std::error_code marker_ec;
      if (fs::exists(current / marker, marker_ec)) return current;
    }
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return std::nullopt;
    current = std::move(parent);
  }
}

}  // namespace torvanel::lsp
