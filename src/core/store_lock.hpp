#pragma once
// Store files that several processes of one user change at the same time: the window, a
// headless daemon, torvanel-call and the agent mode may all run on one home. A change takes
// the store's lock, reads the file as it is on disk now, applies itself to that, writes the
// new file (write_file_atomic) and only then lets the lock go, so no process saves over
// another's change. A process's own copy of a store serves reads only, and is read again when
// StoreStamp says the file on disk is no longer the one it read.
//
// The lock is an advisory flock on "<file>.lock" beside the store. The kernel drops it when
// its holder dies, however it dies, so a killed process leaves no stale lock behind.
//
// Error texts:
//   "could not lock <file>: <os error>"                    the lock file could not be opened
//   "could not lock <file>: another process held it for N ms"
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace torvanel {

class StoreLock {
 public:
  // Waits up to `wait` for the lock of `file`, creating missing folders (0700) and the lock
  // file (0600). Threads of one process exclude each other as processes do.
  static Result<StoreLock> acquire(const std::filesystem::path& file,
                                   std::chrono::milliseconds wait = std::chrono::seconds(10));

  StoreLock(StoreLock&&) noexcept = default;
  StoreLock& operator=(StoreLock&&) noexcept = default;
  ~StoreLock() = default;  // closing the descriptor releases the lock

 private:
  explicit StoreLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// "<file>.lock"
std::filesystem::path store_lock_path(const std::filesystem::path& file);

// The file a copy was read from (or written as). The file is kept open, so no other file can
// take its inode number while the stamp holds it: another inode, size, modification or change
// time at the path means someone replaced or edited it.
class StoreStamp {
 public:
  // Records the file at `path` as it is now; a missing file is recorded as missing. Taken
  // under the store's lock, right after reading or writing the file.
  void take(const std::filesystem::path& path);
  // True when nothing was recorded, or `path` no longer names the file recorded.
  bool changed(const std::filesystem::path& path) const;
  bool taken() const { return taken_; }
  void clear();

 private:
  bool taken_ = false;
  UniqueFd held_;  // none: the file was missing
  struct stat seen_ {};
};

}  // namespace torvanel
