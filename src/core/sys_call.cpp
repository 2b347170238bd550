#include "core/sys_call.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

namespace torvanel::sys {

namespace fs = std::filesystem;

Result<UniqueFd> open(const fs::path& path, int flags, mode_t mode) {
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

}  // namespace torvanel::sys
