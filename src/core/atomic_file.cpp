#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/fd.hpp"
#include "core/staged_write.hpp"
#include "core/text.hpp"

namespace torvanel {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;  // the kernel's own limit (ELOOP)
constexpr int kTempNameAttempts = 65536;
constexpr mode_t kEptModeBits = 01777;  // set-user-ID/set-group-ID do not survive a rewrite

std::string at_path(const std::string& error, const fs::path& path) {
  return error + " at path " + quote_debug(path.native());
}

// Follows `path` while it is a symbolic link. Ends at the first entry that is not a link, or
// that does not exist (a dangling link names the file to create); other lookup failures are
// left for the file creation to report.
Result<fs::path> resolve_link_chain(fs::path path) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path link = fs::read_symlink(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return fail(os_error_text(ELOOP));
}

std::string random_suffix() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string s(6, ' ');
  for (char& c : s) c = kAlphabet[pick(engine)];
  return s;
}

// The temporary file: removed at destruction unless committed.
class TempFile {
 public:
  static Result<TempFile> create(const fs::path& folder, mode_t mode) {
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      fs::path path = folder / (".tmp" + random_suffix());
      UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
      if (fd) return TempFile(std::move(fd), std::move(path));
      if (errno != EEXIST) return fail(at_path(last_os_error(), path));
    }
    return fail(at_path("too many temporary files exist", folder));
  }
  TempFile(TempFile&& other) noexcept
      : fd_(std::move(other.fd_)), path_(std::move(other.path_)), committed_(std::exchange(other.committed_, true)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!committed_) ::unlink(path_.c_str());
  }

  UniqueFd& fd() { return fd_; }
  const fs::path& path() const { return path_; }
  void commit() { committed_ = true; }
  // The descriptor and the path, for an owner that removes the file itself.
  std::pair<UniqueFd, fs::path> release() {
    committed_ = true;
    return {std::move(fd_), path_};
  }

 private:
  TempFile(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  fs::path path_;
  bool committed_ = false;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

constexpr std::string_view kNotRegular = "not a regular file";

// Opens a regular file for reading without ever blocking on a FIFO or device. The descriptor
// stays non-blocking: that changes nothing for a file on a disk, while a kernel file that is
// really a stream (/proc/kmsg, a trace pipe) answers "would block" instead of waiting for ever.
Result<UniqueFd> open_regular(const fs::path& path, struct stat& st) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return fail(last_os_error());
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegular));
  return fd;
}

// Reads up to `max` bytes. A file that would block is a stream, refused like a FIFO.
Result<std::string> read_up_to(int fd, std::size_t max, std::size_t size_hint) {
  std::string out;
  // One byte past the reported size, so a file of that size ends without growing the buffer.
  out.resize(std::min(max, std::max<std::size_t>(size_hint + 1, 4096)));
  std::size_t got = 0;
  while (got < max) {
    if (got == out.size()) out.resize(std::min(max, out.size() * 2));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(std::string(kNotRegular));
      return fail(last_os_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::atomic<int> rename_failure_for_tests{0};

int rename_over(const char* from, const char* to) {
  if (const int injected = rename_failure_for_tests.load(std::memory_order_relaxed)) {
    errno = injected;
    return -1;
  }
  return ::rename(from, to);
}

std::size_t plus_one(std::size_t limit) { return limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1; }

}  // namespace

void fail_atomic_renames_for_tests(int error_number) {
  rename_failure_for_tests.store(error_number, std::memory_order_relaxed);
}

std::atomic<int> swap_failure_for_tests{0};

void fail_swap_move_in_for_tests(int error_number) {
  swap_failure_for_tests.store(error_number, std::memory_order_relaxed);
}

Result<fs::path> make_staging_folder(const fs::path& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path candidate = dir / fmt::format("{}{}", prefix, new_uuid());
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) return candidate;
    if (ec) return fail(os_error_text(ec.value()));
  }
  return fail(os_error_text(EEXIST));
}

std::expected<void, SwapFailure> swap_into_place(const fs::path& dir, const fs::path& staged,
                                                 const fs::path& destination) {
  std::error_code ec;
  std::optional<fs::path> previous;
  if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found) {
    fs::path aside = dir / fmt::format(".torvanel-previous-{}", new_uuid());
    if (::rename(destination.c_str(), aside.c_str()) != 0)
      return std::unexpected(SwapFailure{SwapStep::SetAside, os_error_text(errno)});
    previous = aside;
  }
  int moved = -1;
  if (const int injected = swap_failure_for_tests.load(std::memory_order_relaxed)) errno = injected;
  else moved = ::rename(staged.c_str(), destination.c_str());
  if (moved != 0) {
    std::string error = os_error_text(errno);
    if (previous) ::rename(previous->c_str(), destination.c_str());
    return std::unexpected(SwapFailure{SwapStep::MoveIn, std::move(error)});
  }
  if (previous) fs::remove_all(*previous, ec);
  return {};
}

Status create_folders(const fs::path& folder, mode_t mode) {
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (p == folder && !S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return fail(last_os_error());
  return ok();
}

Result<StagedWrite> StagedWrite::stage(const fs::path& target, std::string_view bytes,
                                       const AtomicWriteOptions& options) {
  if (target.empty() || !target.has_relative_path()) return fail("path has no parent");
  const fs::path resolved = TRY(resolve_link_chain(target));
  fs::path folder = resolved.parent_path();
  if (folder.empty()) folder = ".";
  if (options.parents != ParentFolders::MustExist)
    TRY_STATUS(create_folders(folder, options.parents == ParentFolders::CreatePrivate ? 0700 : 0777));
  struct stat existing;
  const bool present = ::stat(resolved.c_str(), &existing) == 0;
  return stage_at(folder, resolved, present ? &existing : nullptr, bytes, options);
}

Result<StagedWrite> StagedWrite::stage_in(HeldFolder folder, const std::string& name, const fs::path& shown,
                                          std::string_view bytes, const AtomicWriteOptions& options) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return fail("path has no parent");
  struct stat existing;
  // Not followed: a link in the place counts as what it is, and is refused below.
  const bool present = ::fstatat(folder.fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  const fs::path through = folder.path();
  StagedWrite staged = TRY(stage_at(through, through / name, present ? &existing : nullptr, bytes, options));
  staged.folder_ = shown;
  staged.held_ = std::make_unique<HeldFolder>(std::move(folder));
  return staged;
}

Result<StagedWrite> StagedWrite::stage_at(const fs::path& folder, const fs::path& target, const struct stat* existing,
                                          std::string_view bytes, const AtomicWriteOptions& options) {
  // A device, FIFO or socket is never replaced by a file: through a link to /dev/zero, the
  // rename would put a file in place of the device for every program on the machine. (A
  // folder in the place fails at the rename, with its own error.)
  if (existing && !S_ISREG(existing->st_mode) && !S_ISDIR(existing->st_mode)) return fail(std::string(kNotRegular));
  const bool exists = existing && S_ISREG(existing->st_mode);
  const bool set_mode = options.mode.has_value() || exists;
  // A file whose mode is set afterwards starts private, so its content is never readable by
  // more users than its final mode allows; otherwise the umask shapes 0666 as for any new file.
  TempFile temp = TRY(TempFile::create(folder, set_mode ? 0600 : 0666));

  TRY_STATUS(write_all(temp.fd().get(), bytes));
  if (exists && (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())) {
    // Only root, or an owner moving to a group it is in, may do this: best effort.
    if (::fchown(temp.fd().get(), existing->st_uid, existing->st_gid) != 0) {
    }
  }
  if (set_mode) {
    const mode_t mode = options.mode ? (*options.mode & 07777) : (existing->st_mode & kEptModeBits);
    if (::fchmod(temp.fd().get(), mode) != 0) return fail(last_os_error());
  }
  auto [fd, path] = temp.release();
  return StagedWrite(std::move(fd), std::move(path), target, folder);
}

StagedWrite::StagedWrite(StagedWrite&& other) noexcept
    : fd_(std::move(other.fd_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      held_(std::move(other.held_)),
      done_(std::exchange(other.done_, true)) {}

StagedWrite::~StagedWrite() {
  if (!done_) ::unlink(temp_.c_str());
}

void StagedWrite::start_writeback() {
  // A hint: the flush that follows waits for what this started, so every file's data is on
  // its way before the first wait, and the file system can commit them together.
  if (fd_) (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status StagedWrite::flush() {
  if (::fsync(fd_.get()) != 0) return fail(last_os_error());
  return ok();
}

Status StagedWrite::commit() {
  if (fd_) TRY_STATUS(fd_.close());
  if (rename_over(temp_.c_str(), target_.c_str()) != 0) return fail(last_os_error());
  done_ = true;
  return ok();
}

void flush_folder(const fs::path& folder) {
  // The content is already replaced at this point, so a file system that cannot sync folders
  // (some answer EINVAL) does not turn success into failure.
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

Status write_file_atomic(const fs::path& target, std::string_view bytes, AtomicWriteOptions options) {
  StagedWrite staged = TRY(StagedWrite::stage(target, bytes, options));
  if (options.flush) TRY_STATUS(staged.flush());
  TRY_STATUS(staged.commit());
  if (options.flush) flush_folder(staged.folder());
  return ok();
}

Result<CappedRead> read_file_capped(const fs::path& path, std::size_t limit) {
  struct stat st;
  UniqueFd fd = TRY(open_regular(path, st));
  std::string bytes = TRY(read_up_to(fd.get(), plus_one(limit), static_cast<std::size_t>(st.st_size)));
  CappedRead result{std::move(bytes), false};
  if (result.bytes.size() > limit) {
    result.bytes.resize(limit);
    result.truncated = true;
  }
  return result;
}

Result<std::string, Kinded<LimitedRead>> read_file_within(const fs::path& path, std::size_t limit) {
  const auto too_large = [&] {
    return fail(LimitedRead::TooLarge, fmt::format("file is larger than {} bytes", limit));
  };
  const auto unreadable = [](std::string message) { return fail(LimitedRead::Unreadable, std::move(message)); };
  struct stat st;
  auto fd = open_regular(path, st);
  if (!fd) return unreadable(std::move(fd).error());
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return too_large();
  auto bytes = read_up_to(fd->get(), plus_one(limit), static_cast<std::size_t>(st.st_size));
  if (!bytes) return unreadable(std::move(bytes).error());
  if (bytes->size() > limit) return too_large();
  return std::move(*bytes);
}

Result<std::string> read_file_limited(const fs::path& path, std::size_t limit) {
  return without_kind(read_file_within(path, limit));
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok();
  const int rename_error = errno;
  if (rename_error != EINVAL && rename_error != ENOSYS) return fail(os_error_text(rename_error));
  // The file system cannot rename exclusively: a hard link is just as exclusive. Folders cannot
  // be linked, and EINVAL may have had another cause, so that case keeps the rename's error.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno == EPERM ? rename_error : errno));
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return fail(os_error_text(err));
  }
  return ok();
}

Result<fs::path> quarantine_corrupt(const fs::path& path) {
  fs::path moved = path;
  moved += fmt::format(".corrupt-{}", now_unix_ms());
  TRY_STATUS(rename_no_replace(path, moved));
  return moved;
}

}  // namespace torvanel
