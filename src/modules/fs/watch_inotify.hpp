#pragma once
// The platform file-system watcher behind the watch commands: one inotify instance, one
// non-recursive watch per folder, and a reader thread that turns kernel events into raw
// watch messages for a sink.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace torvanel::fs {

enum class WatchEventKind { Access, Create, Modify, Remove, Other };

// One message of the watcher: an event with the full paths it concerns, or an error (such
// as a lost event queue).
struct RawWatchMessage {
  WatchEventKind kind = WatchEventKind::Other;
  std::vector<std::string> paths;
  std::optional<std::string> error;
};

class InotifyWatcher {
 public:
  using Sink = std::function<void(RawWatchMessage)>;
  struct Options {
    // Test seam: refuse watches beyond this many as the kernel does at its limit (ENOSPC).
    std::optional<std::size_t> watch_limit;
  };

  // The watcher, with its reader thread running; `sink` receives every message on that
  // thread and is dropped when the watcher is destroyed.
  static Result<std::unique_ptr<InotifyWatcher>> create(Sink sink, Options options = {});
  ~InotifyWatcher();
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // Watches the entries of folder `dir` (not its sub-folders' contents). Acknowledged: the
  // watch is in place when this returns. At the system's watch limit the folder stays
  // unwatched and a warning says which limit to raise.
  Status watch(const std::filesystem::path& dir);
  // Stops watching `dir`; unknown folders and errors are ignored.
  void unwatch(const std::filesystem::path& dir);

 private:
  InotifyWatcher(int inotify_fd, int wake_fd, Sink sink, Options options);
  void read_loop();
  void dispatch(const char* buffer, std::size_t length);

  int fd_;
  int wake_fd_;
  Sink sink_;
  Options options_;
  mutable std::mutex mutex_;
  std::map<int, std::vector<std::string>> paths_by_wd_;  // one inode may sit under several paths
  std::map<std::string, int> wd_by_path_;
  std::thread reader_;
};

}  // namespace torvanel::fs
