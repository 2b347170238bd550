/*
 * Reads inotify events on a thread of its own and hands them to a sink as messages with full
 * paths. Two maps, one from path to watch descriptor and one from descriptor to paths, are changed
 * together under the mutex by callers and by the reader. The reader sleeps in poll on the inotify
 * descriptor and on an eventfd that serves only to stop it.
 */
#include "modules/fs/watch_inotify.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "core/log.hpp"
#include "core/threads.hpp"

namespace torvanel::fs {

namespace {

// Changes of a folder's own entries, and of the folder itself. Reads and opens are not asked
// for: the batching drops them anyway.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The mask can carry extra flags such as IN_ISDIR, so bits are tested rather than whole values.
// Both halves of a rename count as Modify, not as Remove and Create.
WatchEventKind kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return WatchEventKind::Create;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return WatchEventKind::Remove;
  if (mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return WatchEventKind::Modify;
  if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) return WatchEventKind::Access;
  return WatchEventKind::Other;
}

std::string max_user_watches() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::string value;
  if (!(in >> value)) value = "unknown";
  return value;
}

}  // namespace

Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(Sink sink, Options options) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(call_error("inotify_init1"));
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    // Read before the close below, which may change errno.
    const std::string error = call_error("eventfd");
    ::close(fd);
    return fail(error);
  }
  // From here on the object owns both descriptors, so if the thread cannot be started its
  // destructor closes them. The thread's plain pointer stays valid because moving the unique_ptr
  // does not move the watcher.
  std::unique_ptr<InotifyWatcher> watcher(new InotifyWatcher(fd, wake, std::move(sink), options));
  try {
    watcher->reader_ = threads::spawn("torvanel-fs-inotify", [w = watcher.get()] { w->read_loop(); });
  } catch (const std::system_error& e) {
    return fail(os_error_text(e.code().value()));
  }
  return watcher;
}

InotifyWatcher::InotifyWatcher(int inotify_fd, int wake_fd, Sink sink, Options options)
    : fd_(inotify_fd), wake_fd_(wake_fd), sink_(std::move(sink)), options_(options) {}

InotifyWatcher::~InotifyWatcher() {
  // The write wakes the reader out of its endless poll. The descriptors are closed only after the
  // join; otherwise the reader could use a number that has already been given to another file.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
  ::close(wake_fd_);
}

Status InotifyWatcher::watch(const std::filesystem::path& dir) {
  // Held across the kernel call and the map updates: an event of the new watch can arrive at once,
  // and dispatch would skip it if its descriptor were not yet recorded.
  std::lock_guard lock(mutex_);
  const std::string key = dir.string();
  int wd = -1;
  int error = 0;
  // A path already held is exempt: with a limit of 2 and A and B watched, C fails with ENOSPC but
  // A may be added again.
  if (options_.watch_limit && wd_by_path_.size() >= *options_.watch_limit && !wd_by_path_.contains(key)) {
    error = ENOSPC;
  } else {
    wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
    if (wd < 0) error = errno;
  }
  if (error != 0) {
    if (error == ENOSPC)
      log::get("torvanel_lib::modules::fs::watch")
          ->warn(
              "inotify watch limit reached (fs.inotify.max_user_watches = {}): {} is not watched for changes; "
              "raise the limit to watch more folders",
              max_user_watches(), key);
    return fail(os_error_text(error));
  }
  // The path now names another folder, for instance one deleted and created anew. Taking it off
  // the old descriptor's list keeps that descriptor's late IN_IGNORED from erasing the new entry.
  if (auto old = wd_by_path_.find(key); old != wd_by_path_.end() && old->second != wd) {
    auto& paths = paths_by_wd_[old->second];
    std::erase(paths, key);
  }
  wd_by_path_[key] = wd;
  // The kernel returns the same descriptor for the same folder reached by two paths, so one
  // descriptor may serve several.
  auto& paths = paths_by_wd_[wd];
  if (std::find(paths.begin(), paths.end(), key) == paths.end()) paths.push_back(key);
  return ok();
}

void InotifyWatcher::unwatch(const std::filesystem::path& dir) {
  std::lock_guard lock(mutex_);
  const auto it = wd_by_path_.find(dir.string());
  if (it == wd_by_path_.end()) return;
  const int wd = it->second;
  auto& paths = paths_by_wd_[wd];
  // Done before the map entry is erased, since the key is read from that entry.
  std::erase(paths, it->first);
  wd_by_path_.erase(it);
  // The kernel watch is shared, so it goes only with its last path. The IN_IGNORED that follows
  // finds no entry in dispatch and is skipped.
  if (paths.empty()) {
    paths_by_wd_.erase(wd);
    ::inotify_rm_watch(fd_, wd);
  }
}

void InotifyWatcher::read_loop() {
  // Aligned because dispatch reads event structures directly from it, and large enough for many
  // events, as a read fails when not even one fits.
  alignas(struct inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      sink_(RawWatchMessage{.error = call_error("poll")});
      return;
    }
    // Checked before the events, so a request to stop is followed even when more changes are
    // waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    // Drains the descriptor; being non-blocking, it ends the loop with EAGAIN once it is empty.
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      dispatch(buffer, static_cast<std::size_t>(n));
    }
  }
}

void InotifyWatcher::dispatch(const char* buffer, std::size_t length) {
  // Messages are gathered under the lock and sent after it is released, so a slow sink does not
  // hold up watch and unwatch.
  std::vector<RawWatchMessage> messages;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t off = 0; off + sizeof(inotify_event) <= length;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
      // Events vary in length: "a.txt" is padded with zero bytes to 16, which with the 16-byte
      // header makes 32. Advancing here keeps the skips below from reading the same event again.
      off += sizeof(inotify_event) + ev->len;
      // Tested before the lookup because an overflow belongs to no watch and carries descriptor
      // -1.
      if (ev->mask & IN_Q_OVERFLOW) {
        messages.push_back(RawWatchMessage{.error = "inotify event queue overflowed; some changes were lost"});
        continue;
      }
      const auto it = paths_by_wd_.find(ev->wd);
      if (it == paths_by_wd_.end()) continue;
      if (ev->mask & IN_IGNORED) {  // the kernel dropped the watch (folder gone or unwatched)
        for (const auto& p : it->second) wd_by_path_.erase(p);
        paths_by_wd_.erase(it);
        continue;
      }
      RawWatchMessage msg{.kind = kind_of(ev->mask)};
      // The name ends at its first zero byte, so the padding is left out. An event of the watched
      // folder itself has no name and is reported under the folder's path.
      const std::string_view name = ev->len > 0 ? std::string_view(ev->name) : std::string_view{};
      for (const auto& dir : it->second) msg.paths.push_back(name.empty() ? dir : dir + "/" + std::string(name));
      messages.push_back(std::move(msg));
    }
  }
  for (auto& m : messages) sink_(std::move(m));
}

}  // namespace torvanel::fs
