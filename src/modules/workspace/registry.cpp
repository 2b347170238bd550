/*
 * Keeps two separate stores in WorkspaceRegistry: the canonical root folders, and recent
 * canonicalisations keyed by the caller's path. Registration canonicalises a folder and adds it to
 * the roots, against which registry_contains_path compares component by component;
 * resolve_workspace_dir goes through the cache instead. Each store has its own mutex, no function
 * here holds both, and file-system calls run outside the locks.
 */
#include "modules/workspace/registry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"

namespace torvanel::workspace {

namespace fs = std::filesystem;

namespace {

std::chrono::steady_clock::time_point monotonic_now(const WorkspaceRegistry& registry) {
  return registry.monotonic_clock ? registry.monotonic_clock() : std::chrono::steady_clock::now();
}

// Younger than one second: zero whole seconds have elapsed.
bool is_fresh(const WorkspaceRegistry::Cached& entry, std::chrono::steady_clock::time_point now) {
  // The cast truncates: an age of 999 ms gives 0 and is fresh, 1000 ms gives 1 and is not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - entry.inserted).count() == 0;
}

// Two spellings of one path ("/a/./b", "/a//b", "/a/b/") share a key; every component is
// compared byte for byte.
std::string cache_key(const fs::path& path) { return join_path_components(path_components(path.native())); }

}  // namespace

Result<fs::path> canonicalize_path(const fs::path& path) {
  std::error_code ec;
  // The error_code overload reports a missing path or a link loop through `ec` instead of
  // throwing.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return canonical;
}

fs::path current_dir_or_home() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) return cwd;
  fs::path home = app_dirs::home();
  return home.empty() ? fs::path("/") : home;
}

void workspace_registry_seed(WorkspaceRegistry& registry) {
  // A folder that cannot be canonicalised, and the file-system root, are simply not roots.
  (void)workspace_registry_register(registry, current_dir_or_home());
  (void)workspace_registry_register(registry, app_dirs::home());
}

Result<fs::path> workspace_registry_register(WorkspaceRegistry& registry, const fs::path& path) {
  fs::path canonical = TRY(canonicalize_path(path));
  // Tested on the canonical form, so "/tmp/.." or a link to "/" is refused as well. Registering a
  // folder twice leaves one entry, since the roots are a set.
  if (canonical == canonical.root_path()) return fail(std::string(kRootNotAuthorized));
  std::lock_guard lock(registry.roots_mutex);
  registry.roots.insert(canonical);
  return canonical;
}

bool registry_contains_path(const WorkspaceRegistry& registry, const fs::path& canonical_path) {
  const auto path = path_components(canonical_path.native());
  // A path that still climbs or names the current folder is not canonical; containment is
  // decided on canonical paths only, so such a path is never inside a root.
  for (auto part : path)
    if (part == "..") return false;
  std::lock_guard lock(registry.roots_mutex);
  for (const auto& root : registry.roots) {
    const auto prefix = path_components(root.native());
    // An empty prefix would match every path, and a root longer than the path cannot contain it;
    // the size check also keeps std::equal within `path`.
    if (prefix.empty() || prefix.size() > path.size()) continue;
    // Whole components are compared: root /home/u/app contains /home/u/app/src but not
    // /home/u/app2, which a plain text prefix would accept.
    if (std::equal(prefix.begin(), prefix.end(), path.begin())) return true;
  }
  return false;
}

Result<fs::path> canonicalize_cached(WorkspaceRegistry& registry, const fs::path& path) {
  const std::string key = cache_key(path);
  {
    std::lock_guard lock(registry.cache_mutex);
    auto it = registry.cache.find(key);
    if (it != registry.cache.end() && is_fresh(it->second, monotonic_now(registry))) return it->second.canonical;
  }
  // Runs unlocked, so two threads may miss on one key and both do the work; the later insert wins.
  // A failure returns here and is not cached.
  fs::path canonical = TRY(canonicalize_path(path));
  std::lock_guard lock(registry.cache_mutex);
  const auto now = monotonic_now(registry);
  // At 256 entries the stale ones go first; if all are still fresh the whole cache is emptied.
  // Either way the insert below cannot take it past the capacity.
  if (registry.cache.size() >= kCanonicalCacheCapacity) {
    std::erase_if(registry.cache, [&](const auto& entry) { return !is_fresh(entry.second, now); });
    if (registry.cache.size() >= kCanonicalCacheCapacity) registry.cache.clear();
  }
  registry.cache.insert_or_assign(key, WorkspaceRegistry::Cached{canonical, now});
  return canonical;
}

Result<ResolvedWorkspaceDir> resolve_workspace_dir(WorkspaceRegistry& registry, std::string_view path,
                                                   const WorkspaceEnv& env) {
  fs::path host = TRY(to_host_path(path, env));
  struct stat st;
  // stat follows links, so a link to a folder passes. A missing path gets the same "not a
  // directory" text, quoting the caller's spelling.
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(fmt::format("not a directory: {}", path));
  auto canonical = canonicalize_cached(registry, host);
  if (!canonical) return fail(fmt::format("io error: {}", canonical.error()));
  ResolvedWorkspaceDir out;
  out.host_path = std::move(*canonical);
  if (env.is_local()) {
    out.slash_path = path_to_slash_string(out.host_path);
  } else {
    out.slash_path = std::string(path);
    std::replace(out.slash_path.begin(), out.slash_path.end(), '\\', '/');
    out.distro = env.distro;
  }
  return out;
}

std::string normalize_slashes(std::string_view text) {
  std::string out;
  // The longer prefix is tested first because it also begins with the shorter one.
  // `\\?\UNC\srv\share` ends as `//srv/share`; the other branch would give `UNC/srv/share`.
  if (text.starts_with(R"(\\?\UNC\)")) {
    out = R"(\\)";
    out += text.substr(8);
  } else if (text.starts_with(R"(\\?\)")) {
    out = text.substr(4);
  } else {
    out = text;
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace torvanel::workspace
