/*
 * Wraps system calls so that each returns either its result or an error naming the call, mostly
 * with the path it worked on. call_error receives no error number, so it has to run straight after
 * the failing call, before anything else can change errno. Sockets are built in steps:
 * bind_loopback makes a bound one, listen_loopback builds on it, and local_port then reads back
 * the port the system chose.
 */
#include "core/sys_call.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace torvanel::sys {

namespace fs = std::filesystem;

namespace {

// The address every loopback listener binds, as its errors show it.
constexpr std::string_view kLoopbackAny = "127.0.0.1:0";

}  // namespace

Result<UniqueFd> open(const fs::path& path, int flags, mode_t mode) {
  // The flags are passed as given, so a caller that wants O_CLOEXEC has to include it. The mode
  // counts only when the call creates a file, and the umask reduces it.
  UniqueFd fd(::open(path.c_str(), flags, mode));
  if (!fd) return fail(call_error("open", path.native()));
  return fd;
}

Status chmod(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return fail(call_error("chmod", path.native()));
  return ok();
}

Result<std::array<UniqueFd, 2>> pipe2(int flags) {
  int fds[2];
  if (::pipe2(fds, flags) != 0) return fail(call_error("pipe2"));
  return std::array<UniqueFd, 2>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<fs::path> mkdtemp(std::string pattern) {
  std::string name = pattern;
  // The template as given: the call may have filled in its letters before failing.
  if (!::mkdtemp(name.data())) return fail(call_error("mkdtemp", pattern));
  return fs::path(std::move(name));
}

Result<struct stat> stat(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(call_error("stat", path.native()));
  return st;
}

Result<struct stat> lstat(const fs::path& path) {
  struct stat st {};
  // A dangling link succeeds here and fails in stat.
  if (::lstat(path.c_str(), &st) != 0) return fail(call_error("lstat", path.native()));
  return st;
}

Result<struct stat> fstat(const UniqueFd& fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(call_error("fstat", path.native()));
  return st;
}

Status mkdir(const fs::path& path, mode_t mode, IfExists existing) {
  // errno is read only after mkdir has failed. An accepted existing entry keeps the permissions it
  // has; `mode` is not applied to it.
  if (::mkdir(path.c_str(), mode) == 0 || (existing == IfExists::Accept && errno == EEXIST)) return ok();
  return fail(call_error("mkdir", path.native()));
}

Status unlink(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(call_error("unlink", path.native()));
  return ok();
}

Status rename(const fs::path& from, const fs::path& to) {
  // An existing target file is replaced in one step. Both paths must be on the same file system,
  // otherwise the call fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return fail(call_error("rename", fmt::format("{} to {}", from.native(), to.native())));
  return ok();
}

Status fsync(const UniqueFd& fd, const fs::path& path) {
  if (::fsync(fd.get()) != 0) return fail(call_error("fsync", path.native()));
  return ok();
}

Status fchmod(const UniqueFd& fd, mode_t mode, const fs::path& path) {
  // Unlike the mode given to open or mkdir, this one is not reduced by the umask.
  if (::fchmod(fd.get(), mode) != 0) return fail(call_error("fchmod", path.native()));
  return ok();
}

Status write_all(const UniqueFd& fd, std::string_view bytes, const fs::path& path) {
  // If write takes 4 of 10 bytes, the view shrinks to the last 6 and the loop goes on. Empty input
  // succeeds without a call. After a failure, part of the bytes may already be written.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(call_error("write", path.native()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<UniqueFd> bind_loopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(call_error("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port.
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(call_error("bind", kLoopbackAny));
  return fd;
}

Result<UniqueFd> listen_loopback(int backlog) {
  UniqueFd fd = TRY(bind_loopback());
  if (::listen(fd.get(), backlog) != 0) return fail(call_error("listen", kLoopbackAny));
  return fd;
}

Result<std::uint16_t> local_port(const UniqueFd& socket) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return fail(call_error("getsockname"));
  return ntohs(bound.sin_port);
}

Status set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(call_error("fcntl"));
  return ok();
}

}  // namespace torvanel::sys
