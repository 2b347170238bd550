#include "modules/pty/pseudo_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "core/sys_call.hpp"

namespace torvanel::pty {

namespace {

// After a shutdown the reader takes what the terminal still holds, but never more than this:
// a process outside the terminal's tree could keep writing for ever.
constexpr std::size_t kShutdownDrainLimit = 1024 * 1024;

// Waits until `fd` is readable (or `timeout_ms` passed); also wakes on `wake` when given.
// Answers the revents of fd (0 on a time-out or a wake alone).
Result<short> wait_readable(int fd, int wake, int timeout_ms, bool& woken) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  const nfds_t count = wake >= 0 ? 2 : 1;
  for (;;) {
    int rc = ::poll(fds, count, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return fail(call_error("poll"));
    woken = count == 2 && (fds[1].revents & POLLIN) != 0;
    return fds[0].revents;
  }
}

}  // namespace

// ---- PtyMaster ------------------------------------------------------------------------------

PtyMaster::PtyMaster(UniqueFd master, UniqueFd wake) : fd_(std::move(master)), wake_(std::move(wake)) {}

Result<std::shared_ptr<PtyMaster>> PtyMaster::create(UniqueFd master) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return fail(call_error("eventfd"));
  return std::make_shared<PtyMaster>(std::move(master), std::move(wake));
}

PtyMaster::~PtyMaster() = default;

Result<std::size_t> PtyMaster::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    bool shut = shut_.load(std::memory_order_acquire);
    if (shut && drained_ >= kShutdownDrainLimit) return 0;
    bool woken = false;
    // Once shut down, only what is already there is read: a zero time-out.
    short revents = TRY(wait_readable(fd_.get(), shut ? -1 : wake_.get(), shut ? 0 : -1, woken));
    if (woken) {
      shut = true;
      shut_.store(true, std::memory_order_release);
    }
    if (revents == 0) {
      if (shut) return 0;
      continue;
    }
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // The last holder of the subordinate side closed it: the end of the output.
      if (errno == EIO) return 0;
      return fail(call_error("read"));
    }
    if (shut) drained_ += static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
  }
}

Status PtyMaster::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd_.get(), POLLOUT, 0};
        (void)::poll(&p, 1, -1);
        continue;
      }
      return fail(call_error("write"));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

namespace {

// A terminal of no columns or no rows cannot show anything, and the programs in it divide by
// its width: such a size is refused, at the open as at a resize.
Status set_terminal_size(int fd, std::uint16_t rows, std::uint16_t cols) {
  if (rows == 0 || cols == 0)
    return fail(fmt::format("invalid terminal size: {} columns and {} rows (at least 1 each)", cols, rows));
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(fd, TIOCSWINSZ, &size) != 0) return fail(call_error("ioctl TIOCSWINSZ"));
  return ok();
}

}  // namespace

Status PtyMaster::resize(std::uint16_t rows, std::uint16_t cols) { return set_terminal_size(fd_.get(), rows, cols); }

void PtyMaster::shutdown() {
  const std::uint64_t one = 1;
  // An eventfd write fails only when its counter would overflow: it is already set then.
  (void)!::write(wake_.get(), &one, sizeof one);
}

// ---- open and spawn -------------------------------------------------------------------------

Result<PtyPair> open_pty_pair(std::uint16_t rows, std::uint16_t cols) {
  PtyPair pair;
  pair.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.master) return fail(call_error("posix_openpt"));
  if (::grantpt(pair.master.get()) != 0) return fail(call_error("grantpt"));
  if (::unlockpt(pair.master.get()) != 0) return fail(call_error("unlockpt"));
  char name[128];
  if (int rc = ::ptsname_r(pair.master.get(), name, sizeof name); rc != 0) return fail(os_error_text(rc));
  pair.subordinate_path = name;
  pair.subordinate = TRY(sys::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));

  TRY_STATUS(set_terminal_size(pair.master.get(), rows, cols));
  // Output is UTF-8: line editing of the kernel (erase in canonical mode) must take a
  // character, not a byte.
  termios modes{};
  if (::tcgetattr(pair.subordinate.get(), &modes) == 0) {
    modes.c_iflag |= IUTF8;
    (void)::tcsetattr(pair.subordinate.get(), TCSANOW, &modes);
  }
  return pair;
}

Result<std::shared_ptr<PtyChild>> spawn_on_pty(const PtyCommand& command, const PtyPair& pair) {
  ProcessSpec spec;
  spec.argv.reserve(command.args.size() + 1);
  spec.argv.push_back(command.program);
  spec.argv.insert(spec.argv.end(), command.args.begin(), command.args.end());
  spec.env = command.env;
  spec.cwd = command.cwd;
  spec.terminal = pair.subordinate_path;
  ChildProcess child = TRY(spawn_process(spec));
  return std::make_shared<PtyChild>(std::move(child));
}

// ---- PtyChild -------------------------------------------------------------------------------

Status PtyChild::kill() {
  killed_.store(true);
  std::lock_guard lock(mutex_);
  if (reaped_) return fail(os_error_text(ESRCH));
  // Through the pidfd, which can never reach a reused pid, even where a reap races this call.
  return child_.signal(SIGKILL);
}

Result<ExitStatus> PtyChild::wait_end() {
  auto end = TRY(child_.wait_unreaped());
  if (end) return *end;
  // The teardown reaped it first; it publishes how the child ended.
  std::unique_lock lock(mutex_);
  if (reaped_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return reaped_.has_value(); })) return *reaped_;
  return fail(os_error_text(ECHILD));
}

void PtyChild::reap() {
  {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
  }
  auto end = child_.wait();
  std::lock_guard lock(mutex_);
  reaped_ = end ? *end : ExitStatus{std::nullopt, SIGKILL};
  reaped_cv_.notify_all();
}

std::int32_t terminal_exit_code(const ExitStatus& end, bool killed_by_us) {
  if (end.exit_code) return *end.exit_code;
  const int signal = end.signal.value_or(SIGKILL);
  if (killed_by_us && signal == SIGKILL) return 1;
  return 128 + signal;
}

}  // namespace torvanel::pty
