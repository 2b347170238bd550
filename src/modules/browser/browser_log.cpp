#include "modules/browser/browser_log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/sys_call.hpp"
#include "core/threads.hpp"

namespace torvanel::browser {

namespace {

UniqueFd open_log_file(const std::filesystem::path& path, int extra_flags) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | extra_flags, 0600));
  if (fd) ::fchmod(fd.get(), 0600);
  return fd;
}

}  // namespace

Result<std::unique_ptr<BrowserLog>> BrowserLog::open(std::filesystem::path path, std::uint64_t cap) {
  std::unique_ptr<BrowserLog> log(new BrowserLog(std::move(path), cap));
  log->file_ = open_log_file(log->path_, 0);
  if (!log->file_) return fail(call_error("open", log->path_.native()));
  struct stat st {};
  if (::fstat(log->file_.get(), &st) == 0) log->size_ = static_cast<std::uint64_t>(st.st_size);
  auto [read_end, write_end] = TRY(sys::pipe2(O_CLOEXEC));
  log->read_end_ = std::move(read_end);
  log->write_end_ = std::move(write_end);
  log->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!log->wake_) return fail(call_error("eventfd"));
  try {
    log->reader_ = threads::start("torvanel-browser-log", [self = log.get()](std::stop_token) { self->read_pipe(); });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return log;
}

BrowserLog::~BrowserLog() {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  if (reader_.joinable()) reader_.join();
}

bool BrowserLog::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return drained_cv_.wait_for(lock, limit, [&] { return drained_; });
}

void BrowserLog::read_pipe() {
  char block[65536];
  for (;;) {
    pollfd fds[2] = {{read_end_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    const ssize_t n = ::read(read_end_.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    append(block, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    drained_ = true;
  }
  drained_cv_.notify_all();
}

void BrowserLog::append(const char* bytes, std::size_t size) {
  if (size > cap_) {  // only a piece's newest bytes fit
    bytes += size - cap_;
    size = static_cast<std::size_t>(cap_);
  }
  if (size_ > 0 && size_ + size > cap_) rotate();
  while (size > 0 && file_) {
    const ssize_t n = ::write(file_.get(), bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses log lines, nothing else
    bytes += n;
    size -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
}

void BrowserLog::rotate() {
  std::filesystem::path older = path_;
  older += ".1";
  if (::rename(path_.c_str(), older.c_str()) == 0) {
    file_ = open_log_file(path_, O_TRUNC);
  } else if (file_) {
    (void)!::ftruncate(file_.get(), 0);  // the cap holds even where the old log cannot be kept
  }
  size_ = 0;
}

}  // namespace torvanel::browser
