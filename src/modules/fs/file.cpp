#include "modules/fs/file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/fs/tracking.hpp"

namespace torvanel::fs {

namespace stdfs = std::filesystem;

namespace {

constexpr std::uint64_t kFiletimeOf1970 = 116'444'736'000'000'000ULL;

auto file_log() { return log::get("torvanel_lib::modules::fs::file"); }

// Reads at most limit + 1 bytes of a regular file; a folder fails as reading one would.
Result<CappedRead> read_capped(const stdfs::path& path, const struct stat& st, std::size_t limit) {
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  return read_file_capped(path, limit);
}

// The size to answer: the status's, unless more was read (a /proc file reports 0 for content
// it has, and a file may grow between the status and the read).
std::uint64_t content_size(std::uint64_t reported, const std::string& bytes) {
  return std::max<std::uint64_t>(reported, bytes.size());
}

Result<struct stat> stat_followed(const stdfs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(last_os_error());
  return st;
}

}  // namespace

std::uint64_t filetime_to_unix_ms(std::uint64_t filetime) {
  if (filetime < kFiletimeOf1970) return 0;
  const std::uint64_t d = filetime - kFiletimeOf1970;
  return d / 10'000'000 * 1'000 + d % 10'000'000 / 10'000;
}

std::uint64_t unix_ms(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 + static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

Result<ordered_json> read_file_as_text(const stdfs::path& host_path, std::size_t limit) {
  auto st = stat_followed(host_path);
  if (!st) {
    file_log()->debug("fs_read_file stat({}) failed: {}", host_path.native(), st.error());
    return fail(st.error());
  }
  auto size = static_cast<std::uint64_t>(st->st_size);
  const auto too_large = [&](std::uint64_t seen) {
    return ordered_json{{"kind", "toolarge"}, {"size", seen}, {"limit", limit}};
  };
  if (size > limit) return too_large(size);
  auto read = read_capped(host_path, *st, limit);
  if (!read) {
    file_log()->debug("fs_read_file read({}) failed: {}", host_path.native(), read.error());
    return fail(read.error());
  }
  // The file grew past the limit after its status was read, or it reports no size (/proc).
  if (read->truncated) return too_large(std::max<std::uint64_t>(size, limit + 1));
  const std::string& bytes = read->bytes;
  size = content_size(size, bytes);
  const std::size_t window = std::min(bytes.size(), kBinaryProbeWindow);
  if (std::memchr(bytes.data(), 0, window) != nullptr || !is_valid_utf8(bytes))
    return ordered_json{{"kind", "binary"}, {"size", size}};
  ordered_json text;
  text["kind"] = "text";
  text["content"] = std::move(read->bytes);
  text["size"] = size;
  text["mtime"] = unix_ms(st->st_mtim);
  return text;
}

Result<ordered_json> read_file_as_bytes(const stdfs::path& path) {
  auto st = stat_followed(path);
  if (!st) {
    file_log()->debug("fs_read_file_bytes stat({}) failed: {}", path.native(), st.error());
    return fail(st.error());
  }
  auto size = static_cast<std::uint64_t>(st->st_size);
  if (size > kReadLimit) return fail(fmt::format("File too large ({} bytes)", size));
  auto read = read_capped(path, *st, kReadLimit);
  if (!read) {
    file_log()->debug("fs_read_file_bytes read({}) failed: {}", path.native(), read.error());
    return fail(read.error());
  }
  if (read->truncated)
    return fail(fmt::format("File too large ({} bytes)", std::max<std::uint64_t>(size, kReadLimit + 1)));
  size = content_size(size, read->bytes);
  ordered_json content = ordered_json::array();
  content.get_ref<ordered_json::array_t&>().reserve(read->bytes.size());
  for (char c : read->bytes) content.push_back(static_cast<unsigned char>(c));
  ordered_json out;
  out["content"] = std::move(content);
  out["size"] = size;
  out["mtime"] = unix_ms(st->st_mtim);
  return out;
}

Result<ordered_json> stat_entry(const stdfs::path& host_path) {
  auto st = TRY(stat_followed(host_path));
  struct stat own;
  const bool is_link = ::lstat(host_path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  ordered_json out;
  out["size"] = static_cast<std::uint64_t>(st.st_size);
  out["mtime"] = unix_ms(st.st_mtim);
  out["kind"] = is_link ? "symlink" : S_ISDIR(st.st_mode) ? "dir" : "file";
  return out;
}

Result<std::uint64_t> save_file(const stdfs::path& host_path, std::string_view bytes) {
  // A FIFO, device or socket is not replaced by a regular file: a write that renames over it
  // would silently take the name from whatever reads or writes through it.
  struct stat target;
  if (::stat(host_path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
    file_log()->warn("fs_write_file({}) refused: not a regular file", host_path.native());
    return fail("not a regular file");
  }
  // An existing file keeps its mode (and, through a link, the link stays a link).
  if (auto written = write_file_atomic(host_path, bytes); !written) {
    file_log()->warn("fs_write_file({}) failed: {}", host_path.native(), written.error());
    return fail(written.error());
  }
  record_tracked_change(host_path, "write");
  auto st = stat_followed(host_path);
  return st ? unix_ms(st->st_mtim) : 0;
}

}  // namespace torvanel::fs
