/*
 * Guards a store file with a flock on a sibling lock file, and detects when the file behind a
 * cached copy has changed. acquire tries the lock without blocking and sleeps between tries until
 * a deadline; the descriptor kept in StoreLock carries the lock. StoreStamp records a file's stat
 * data in take and compares it with the path's present state in changed.
 */
#include "core/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/sys_call.hpp"

namespace torvanel {

namespace fs = std::filesystem;

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

fs::path store_lock_path(const fs::path& file) { return fs::path(file.string() + ".lock"); }

Result<StoreLock> StoreLock::acquire(const fs::path& file, std::chrono::milliseconds wait) {
  const fs::path lock_path = store_lock_path(file);
  auto failed = [&](std::string why) { return fail(fmt::format("could not lock {}: {}", file.string(), why)); };
  if (lock_path.has_parent_path())
    if (auto made = create_folders(lock_path.parent_path(), 0700); !made) return failed(made.error());
  // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise share the
  // lock and prolong it. O_NOFOLLOW refuses a symbolic link as the lock file.
  auto opened = sys::open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!opened) return failed(opened.error());
  UniqueFd fd = std::move(*opened);
  // Polled rather than blocking, so a holder that hangs ends in an error, not a hung command.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(200);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return failed(call_error("flock", lock_path.native()));
    // Tested only after a failed try, so a wait of 0 still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline)
      return failed(fmt::format("another process held it for {} ms", wait.count()));
    std::this_thread::sleep_for(pause);
    // The pauses run 200, 400, 800, 1600 and 3200 microseconds, then stay at 5000.
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
  return StoreLock(std::move(fd));
}

void StoreStamp::take(const fs::path& path) {
  clear();
  taken_ = true;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd || ::fstat(fd.get(), &seen_) != 0) return;
  held_ = std::move(fd);
}

bool StoreStamp::changed(const fs::path& path) const {
  if (!taken_) return true;
  struct stat now {};
  // A path that cannot be read counts as changed only if a file was recorded; missing then and now
  // is no change.
  if (::stat(path.c_str(), &now) != 0) return static_cast<bool>(held_);
  if (!held_) return true;
  return now.st_dev != seen_.st_dev || now.st_ino != seen_.st_ino || now.st_size != seen_.st_size ||
         !same_time(now.st_mtim, seen_.st_mtim) || !same_time(now.st_ctim, seen_.st_ctim);
}

void StoreStamp::clear() {
  taken_ = false;
  held_.reset();
  seen_ = {};
}

}  // namespace torvanel
