/*
 * Reads a folder through raw getdents64 calls, packing all names into one string and recording
 * offset, length and type for each. A second read on the same object replaces the first and reuses
 * its buffer.
 */
#include "modules/walk/dir_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "core/fd.hpp"

namespace torvanel::walk::detail {

namespace {

// The record getdents64 fills (not declared by glibc 2.36's headers).
struct LinuxDirent64 {
  // Records are read in place from the raw buffer, so field order and widths must match the
  // kernel's.
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

constexpr std::size_t kBufferBytes = 64 * 1024;

EntryType type_from_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Dir;
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

}  // namespace

bool DirListing::read(const char* path, bool follow) {
  names_.clear();
  entries_.clear();
  // Without `follow`, a path whose last component is a link fails to open, and read returns false
  // with an empty listing.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  const UniqueFd dir(::open(path, flags));
  if (!dir) return false;
  if (buffer_.size() < kBufferBytes) buffer_.resize(kBufferBytes);

  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir.get(), buffer_.data(), buffer_.size());
    if (n == 0) return true;
    if (n < 0) return false;
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer_.data() + pos);
      // Records vary in length. Stepping on before any `continue` keeps a skipped entry from being
      // read forever.
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      EntryType type;
      switch (d->d_type) {
        case DT_DIR: type = EntryType::Dir; break;
        case DT_REG: type = EntryType::File; break;
        case DT_LNK: type = EntryType::Symlink; break;
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
          type = type_from_mode(st.st_mode);
          break;
        }
        default: type = EntryType::Other; break;
      }
      const std::size_t length = std::strlen(name);
      // An offset stays valid when names_ reallocates; a pointer would not.
      entries_.push_back(Item{static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(length), type});
      names_.append(name, length);
    }
  }
}

void join_path(std::string& out, std::string_view base, std::string_view name) {
  // `out` is overwritten before `name` is read, so `name` must not point into `out`.
  out.assign(base);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
}

}  // namespace torvanel::walk::detail
