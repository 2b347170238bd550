#pragma once
// The watch commands: the front end asks for the folders it shows to be watched, and hears
// "fs:changed" {"paths": [...]} when entries inside them change. Folders are watched
// non-recursively and reference-counted; one platform watcher and one batching thread serve
// them all, created by the first request that keeps a folder and kept from then on.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/command.hpp"
#include "modules/fs/watch_inotify.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::workspace {
class WorkspaceRegistry;
}

namespace torvanel::fs {

// Dependency, build and cache folders that are never watched (exact, case-sensitive match
// of the folder's own name).
inline constexpr std::array<std::string_view, 51> kWatchIgnoredNames{
    ".git",
    ".hg",
    ".svn",
    ".jj",
    "node_modules",
    "bower_components",
    ".pnpm-store",
    ".yarn",
    "dist",
    "build",
    "out",
    ".next",
    ".nuxt",
    ".svelte-kit",
    ".astro",
    ".vite",
    ".turbo",
    ".parcel-cache",
    ".angular",
    ".vercel",
    ".netlify",
    ".output",
    ".cache",
    "target",
    "__pycache__",
    ".venv",
    "venv",
    ".tox",
    ".nox",
    ".mypy_cache",
    ".pytest_cache",
    ".ruff_cache",
    ".ipynb_checkpoints",
    ".eggs",
    ".gradle",
    "obj",
    "vendor",
    "_build",
    "deps",
    ".dart_tool",
    "dist-newstyle",
    ".stack-work",
    ".build",
    "zig-cache",
    "zig-out",
    "cmake-build-debug",
    "cmake-build-release",
    ".idea",
    "coverage",
    ".nyc_output",
    ".terraform",
};

struct FsWatchState {
  static constexpr std::string_view kStateName = "FsWatchState";

  // The platform watcher, the count of outstanding requests per watched canonical folder
  // (every key has a watch) and the batching thread.
  struct ActiveWatch {
    std::unique_ptr<InotifyWatcher> watcher;
    std::map<std::string, std::uint64_t> watch_counts;
    std::thread worker;
    ~ActiveWatch();  // closes the watcher, which ends the worker, and waits for it
    ActiveWatch() = default;
    ActiveWatch(ActiveWatch&&) = default;
    ActiveWatch& operator=(ActiveWatch&&) = default;
  };

  std::mutex mutex;
  std::optional<ActiveWatch> active;
  InotifyWatcher::Options watcher_options;  // tests only
};

// The folders of `paths` that a watch request keeps: mapped to host paths, canonical, real
// folders, not named in kWatchIgnoredNames and inside an authorised workspace root. The rest
// are dropped with a debug line. Fails only when the workspace cannot be mapped.
Result<std::vector<std::string>> prepare_add(const std::vector<std::string>& paths, const workspace::WorkspaceEnv& env,
                                             const workspace::WorkspaceRegistry& registry);

// Adds one count per path (starting the watcher and thread first when needed); the error of
// a watcher or thread that cannot be started.
Status watch_add(FsWatchState& state, const std::vector<std::string>& canonical_dirs, host::Host* host);
// Takes one count per key; the last one stops the watch.
void watch_remove(FsWatchState& state, const std::vector<std::string>& keys);

Result<json> fs_watch_add(const host::Invocation& inv);
Result<json> fs_watch_remove(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 2> kWatchCommands{{
    {"fs_watch_add", host::Placement::Pool, host::answer<fs_watch_add>},
    {"fs_watch_remove", host::Placement::Pool, host::answer<fs_watch_remove>},
}};

}  // namespace torvanel::fs
