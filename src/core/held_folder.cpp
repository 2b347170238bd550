#include "core/held_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel {

namespace fs = std::filesystem;

namespace {

constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One step down from `at`: O_NOFOLLOW with O_PATH would hand back the link itself, which
// O_DIRECTORY then refuses as "not a directory"; a link is named as what it is.
Result<UniqueFd> step_into(int at, const std::string& name, bool create, mode_t mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd next(::openat(at, name.c_str(), kStepFlags));
    if (next) return next;
    const int error = errno;
    if (error == ENOTDIR) {
      struct stat st;
      if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail(os_error_text(ELOOP));
    }
    if (error != ENOENT || !create) return fail(os_error_text(error));
    if (::mkdirat(at, name.c_str(), mode) != 0 && errno != EEXIST) return fail(last_os_error());
  }
  return fail(os_error_text(ENOENT));
}

}  // namespace

Result<HeldFolder> HeldFolder::open_no_links(const fs::path& folder, bool create, mode_t mode) {
  if (!folder.is_absolute()) return fail(os_error_text(EINVAL));
  UniqueFd at(::open("/", kStepFlags));
  if (!at) return fail(last_os_error());
  for (const fs::path& part : folder.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    // ".." would climb back over a folder already checked; the caller's path is canonical.
    if (name == "..") return fail(os_error_text(EINVAL));
    at = TRY(step_into(at.get(), name, create, mode));
  }
  return HeldFolder(std::move(at));
}

Result<HeldFolder> HeldFolder::open(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  return HeldFolder(std::move(fd));
}

fs::path HeldFolder::path() const { return fmt::format("/proc/self/fd/{}", fd_.get()); }

fs::path HeldFolder::real_path() const {
  std::error_code ec;
  fs::path real = fs::read_symlink(path(), ec);
  return ec ? fs::path() : real;
}

namespace {

Status empty_folder(int folder) {
  // A second descriptor for the listing: closedir closes it, and `folder` stays the caller's.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return fail(last_os_error());
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing);
    return fail(os_error_text(error));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int listed = errno;
  ::closedir(dir);
  if (listed != 0) return fail(os_error_text(listed));
  for (const std::string& name : names) TRY_STATUS(remove_tree_at(folder, name));
  return ok();
}

}  // namespace

Status remove_tree_at(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) return fail(last_os_error());
    return ok();
  }
  {
    // O_NOFOLLOW: a folder swapped for a link since the status above is refused, not entered.
    UniqueFd inner(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) return fail(last_os_error());
    TRY_STATUS(empty_folder(inner.get()));
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return fail(last_os_error());
  return ok();
}

}  // namespace torvanel
