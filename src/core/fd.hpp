#pragma once
// An owned file descriptor: the one way the program holds an open descriptor.
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/result.hpp"

namespace torvanel {

// An open descriptor (or none: -1), closed at destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, reporting a failure (where a failed close means lost data, as after writing a
  // file). EINTR still closes on Linux.
  Status close() {
    if (fd_ < 0) return ok();
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return fail(last_os_error());
    return ok();
  }

 private:
  int fd_ = -1;
};

}  // namespace torvanel
