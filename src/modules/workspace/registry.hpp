#pragma once
// The record of folders the user opened as workspaces (the authorised roots) and a small
// cache of canonical paths. Terminals, shells, git, checkpoints, the watcher and the agent's
// path checks ask it whether a path lies inside an authorised root. A file-system root
// ("/") is never authorised, whoever asks.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::workspace {

class WorkspaceRegistry {
 public:
  static constexpr std::string_view kStateName = "WorkspaceRegistry";

  // Implementation detail of the free functions below; use those.
  struct Cached {
    std::filesystem::path canonical;
    std::chrono::steady_clock::time_point inserted;
  };
  mutable std::mutex roots_mutex;
  std::set<std::filesystem::path> roots;
  mutable std::mutex cache_mutex;
  std::map<std::string, Cached> cache;  // key: the caller's path, normalised for comparison
  // The monotonic clock of the cache; unset: std::chrono::steady_clock (tests inject one).
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock;
};

// The most entries the canonical-path cache holds.
inline constexpr std::size_t kCanonicalCacheCapacity = 256;

// The prefix of every refusal of a working folder outside the roots.
inline constexpr std::string_view kCwdOutsideWorkspace = "cwd is outside the authorized workspace: ";

// The refusal of a registration whose canonical path is the file-system root.
inline constexpr std::string_view kRootNotAuthorized = "the file-system root cannot be authorized as a workspace";

// The operating system's canonical form of `path` (links resolved, must exist), or the
// "<strerror> (os error N)" text. Not cached.
Result<std::filesystem::path> canonicalize_path(const std::filesystem::path& path);

// The process's current folder; if it cannot be read, the home folder; else "/".
std::filesystem::path current_dir_or_home();

// Start-up roots: the home folder and the current folder (never "/").
void workspace_registry_seed(WorkspaceRegistry& registry);
// Canonicalises `path` and adds it as a root; the canonical path, or the I/O error. A
// file-system root is refused.
Result<std::filesystem::path> workspace_registry_register(WorkspaceRegistry& registry,
                                                          const std::filesystem::path& path);
// True when the canonical `path` equals a root or lies below one (whole components).
bool registry_contains_path(const WorkspaceRegistry& registry, const std::filesystem::path& canonical_path);
// Canonical form of `path` through the short-lived cache (at most 256 entries).
Result<std::filesystem::path> canonicalize_cached(WorkspaceRegistry& registry, const std::filesystem::path& path);

struct ResolvedWorkspaceDir {
  std::string slash_path;
  std::filesystem::path host_path;
  std::optional<std::string> distro;
};
// The workspace folder a git call names, canonical and inside the roots, or a git error.
Result<ResolvedWorkspaceDir> resolve_workspace_dir(WorkspaceRegistry& registry, std::string_view path,
                                                   const WorkspaceEnv& env);

// The Windows rule for path text: "\\?\UNC\" becomes "\\", a leading "\\?\" is dropped,
// then every "\" becomes "/". For text that is known to be in Windows form.
std::string normalize_slashes(std::string_view text);

}  // namespace torvanel::workspace
