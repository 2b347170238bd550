/*
 * Dispatches a finished download by the format in its URL and writes its contents below a
 * destination folder. A zip has its whole central directory walked and checked before libarchive
 * opens the file to extract it, while a tar is checked entry by entry as it is written. Both map
 * names to paths through archive_entry_target and copy data through write_entry, which draws on
 * one byte budget per archive. Declared sizes are summed separately from that budget, so an
 * archive that admits to being too large stops before the data that would pass the limit. A bare
 * executable skips all this and is moved into place.
 */
#include "modules/acp/install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/sys_call.hpp"
#include "core/text.hpp"

namespace torvanel::acp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTooMany = "the archive has too many files";
constexpr std::string_view kTooLarge = "the archive unpacks larger than Torvanel takes";
constexpr std::string_view kUnsafe = "the archive has an unsafe path";
// Both the buffer write_entry copies through and the block size libarchive reads a zip with.
constexpr std::size_t kCopyBytes = 64 * 1024;

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Sizes come from the archive and may be near the 64-bit maximum, where a plain sum would wrap to
// a small total and pass the limit. With a = 1 and b = 2^64 - 1, max - b is 0, so the result is
// the maximum and stays over the limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Starts with a root ("/x", "\x"), a network or device prefix ("\\host", "//?/"), or a drive
// ("C:", "C:\x").
bool has_root_or_prefix(std::string_view name) {
  if (!name.empty() && is_separator(name[0])) return true;
  return name.size() >= 2 && ascii_letter(name[0]) && name[1] == ':';
}

// The components between separators, empty ones and "." dropped.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The <= allows a last pass with start at the end, which gives an empty part that is dropped.
  // "a//b\." gives "a", "", "b" and ".", of which "a" and "b" are kept. The parts are views into
  // `name`, so its storage must outlive them.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    auto part = name.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

// The first check of a zip name: relative, no prefix, and no ".." that climbs above the top.
bool is_safe_relative(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || has_root_or_prefix(name)) return false;
  int depth = 0;
  for (auto part : components(name)) {
    // "a/../b" runs through depths 1, 0, 1 and passes, while "a/../../b" reaches -1 and is
    // refused. archive_entry_target is stricter and refuses both.
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

// Lets the unique_ptr release the reader on every early return in the unpack functions.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveFree>;

// libarchive may have no text for an error; constructing a string from that null pointer would be
// undefined.
std::string reader_error(archive* a) {
  const char* why = archive_error_string(a);
  return why && *why ? why : "unreadable data";
}

// Creates the file (replacing a file of that name, never following a link) and copies the
// entry's data into it. `budget` is what the archive may still write in all; `declared` is
// the size the archive gives the entry, which its data may not pass (a compressed stream can
// expand to far more than its header says).
Status write_entry(archive* a, const fs::path& target, std::string_view name, std::optional<std::uint64_t> declared,
                   std::uint64_t& budget) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  // The entry's own permission bits are not applied: a newly created file gets at most 0644, so no
  // execute bit. With O_TRUNC, a later entry of the same name overwrites the earlier one.
  UniqueFd fd = TRY(sys::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  std::string buffer(kCopyBytes, '\0');
  std::uint64_t written = 0;
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return fail(reader_error(a));
    if (n == 0) break;
    // Compared before subtracting, since `budget` is unsigned and would wrap to a huge allowance.
    // This check and the declared-size check both run before the block reaches the disk.
    if (static_cast<std::uint64_t>(n) > budget) return fail(std::string(kTooLarge));
    budget -= static_cast<std::uint64_t>(n);
    written += static_cast<std::uint64_t>(n);
    if (declared && written > *declared)
      return fail(fmt::format("the archive's {} holds more than the {} bytes it declares", name, *declared));
    // write may take fewer bytes than asked, so the loop resumes at `done` until the block is out;
    // an interrupted call is simply repeated.
    for (la_ssize_t done = 0; done < n;) {
      ssize_t w = ::write(fd.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(call_error("write", target.native()));
      }
      done += w;
    }
  }
  // The result of closing is returned because some file systems report a failed write only then.
  return fd.close();
}

// ---- the zip directory, read before anything is written ----

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Zip numbers are little-endian; joining them byte by byte needs no alignment, and bytes 50 4b 05
// 06 read as 0x06054b50. The cast comes before the shift so that a high half of 0x8000 or more
// does not overflow a signed int.
std::uint32_t u32(const unsigned char* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// Returns exactly `size` bytes or fails. Short reads are continued, and an offset at or past the
// end of the file reads 0 bytes and is reported as a damaged archive.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(call_error("pread"));
    if (n == 0) return fail("the archive is damaged: it ends early");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// Where the central directory lies, as the file claims it. find_zip_directory does not test the
// values against the file; check_zip_directory does so before using them.
struct ZipDirectory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The end record sits behind the directory and may be followed by a comment of up to 65535 bytes,
// so it is searched for from the back of the file and the last signature wins.
Result<ZipDirectory> find_zip_directory(int fd, std::uint64_t file_size) {
  constexpr std::size_t kEocd = 22;
  if (file_size < kEocd) return fail("the archive is damaged: no zip directory");
  // At most 22 + 65535 + 20 = 65577 bytes: the record, the longest comment, and the 20-byte zip64
  // locator that stands just before the record.
  std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEocd + 65535 + 20));
  auto bytes = TRY(read_at(fd, file_size - tail, tail));
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // The test decrements `at`, so the first position tried is tail - 22 and the last is 0. All 22
  // bytes of a record found here lie inside the buffer.
  for (std::size_t at = tail - kEocd + 1; at-- > 0;) {
    if (u32(b + at) != 0x06054b50) continue;
    // The record stores the size (byte 12) before the offset (byte 16), the reverse of the
    // struct's order; the zip64 record below has the same swap.
    ZipDirectory dir{u16(b + at + 10), u32(b + at + 16), u32(b + at + 12)};
    // A field at its maximum means the real value is in the zip64 record. `at >= 20` must be
    // tested before the locator is read, or the index would fall before the buffer.
    if ((dir.entries == 0xFFFF || dir.offset == 0xFFFFFFFF || dir.size == 0xFFFFFFFF) && at >= 20 &&
        u32(b + at - 20) == 0x07064b50) {
      std::uint64_t record = u64(b + at - 20 + 8);
      auto z = TRY(read_at(fd, record, 56));
      const auto* p = reinterpret_cast<const unsigned char*>(z.data());
      if (u32(p) != 0x06064b50) return fail("the archive is damaged: bad zip64 directory");
      dir = {u64(p + 32), u64(p + 48), u64(p + 40)};
    }
    return dir;
  }
  return fail("the archive is damaged: no zip directory");
}

// The sizes the central directory gives each file name (the largest, for a name given twice).
using DeclaredSizes = std::map<std::string, std::uint64_t, std::less<>>;

// Counts the entries, adds up their recorded sizes and checks every name, all from the central
// directory: a zip that would be refused halfway is refused before its first file.
Result<DeclaredSizes> check_zip_directory(const fs::path& file) {
  UniqueFd fd = TRY(sys::open(file, O_RDONLY | O_CLOEXEC));
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) return fail(call_error("lseek", file.native()));
  auto dir = TRY(find_zip_directory(fd.get(), static_cast<std::uint64_t>(end)));
  // Must come before the size check: with at most 20000 entries the product there is at most 20000
  // × 196651 = 3,933,020,000, which cannot overflow and bounds the buffer read next.
  if (dir.entries > kMaxArchiveEntries) return fail(std::string(kTooMany));
  // Each header is at least 46 bytes and at most 46 + 3 × 65535.
  if (dir.size > dir.entries * (46 + 3 * 65535ull) || dir.offset + dir.size > static_cast<std::uint64_t>(end))
    return fail("the archive is damaged: bad zip directory");
  auto bytes = TRY(read_at(fd.get(), dir.offset, static_cast<std::size_t>(dir.size)));
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint64_t total = 0;
  std::size_t at = 0;
  DeclaredSizes declared;
  for (std::uint64_t i = 0; i < dir.entries; ++i) {
    // The fixed 46 bytes are checked before any field is read, and the three variable lengths
    // again before the name or extra field is touched.
    if (at + 46 > bytes.size() || u32(b + at) != 0x02014b50) return fail("the archive is damaged: bad zip directory");
    std::uint64_t size = u32(b + at + 24);
    std::size_t name_len = u16(b + at + 28), extra_len = u16(b + at + 30), comment_len = u16(b + at + 32);
    if (at + 46 + name_len + extra_len + comment_len > bytes.size())
      return fail("the archive is damaged: bad zip directory");
    std::string_view name(bytes.data() + at + 46, name_len);
    if (size == 0xFFFFFFFF) {  // the real size is in the zip64 extra field
      const auto* x = b + at + 46 + name_len;
      // The extra field is a run of records: 2-byte id, 2-byte length, data. Record 0x0001 starts
      // with the uncompressed size, so an id with length 16 is read at k + 4 and k moves on by 20.
      // If there is none, size stays at 4294967295, which is over the 3 GiB limit and gets the
      // archive refused.
      for (std::size_t k = 0; k + 4 <= extra_len;) {
        std::size_t len = u16(x + k + 2);
        if (u16(x + k) == 0x0001 && len >= 8 && k + 4 + len <= extra_len) size = u64(x + k + 4);
        k += 4 + len;
      }
    }
    // Advanced before the `continue` below, or a folder entry would be read again as the next
    // header. Folders are skipped here and in unpack_zip; write_entry makes the parents that files
    // need.
    at += 46 + name_len + extra_len + comment_len;
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    if (!is_safe_relative(name)) return fail(std::string(kUnsafe));
    // Called only for its refusal; the path it builds is dropped. It catches what is_safe_relative
    // lets through, such as "a/../b" or a colon inside a name.
    TRY(archive_entry_target("", name));
    total = saturating_add(total, size);
    if (total > kMaxUnpackedBytes) return fail(std::string(kTooLarge));
    // The key is a copy because `name` points into `bytes`, which is gone after the return.
    // unpack_zip looks sizes up by name and cannot tell duplicates apart, so a smaller size would
    // wrongly stop the larger copy.
    auto [slot, added] = declared.try_emplace(std::string(name), size);
    if (!added) slot->second = std::max(slot->second, size);
  }
  return declared;
}

Status unpack_zip(const fs::path& file, const fs::path& destination) {
  const DeclaredSizes declared = TRY(check_zip_directory(file));
  Reader a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), kCopyBytes) != ARCHIVE_OK)
    return fail("the archive is damaged: " + reader_error(a.get()));
  std::uint64_t budget = kMaxUnpackedBytes, recorded = 0;
  for (std::size_t count = 0;; ++count) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are accepted and the entry is still used; only codes below ARCHIVE_WARN end the
    // unpacking.
    if (r < ARCHIVE_WARN) return fail(reader_error(a.get()));
    if (count >= kMaxArchiveEntries) return fail(std::string(kTooMany));
    if (archive_entry_is_encrypted(entry)) return fail(fmt::format("{} is encrypted", archive_entry_pathname(entry)));
    const char* raw = archive_entry_pathname(entry);
    std::string_view name = raw ? raw : "";
    if (name.ends_with('/') || name.ends_with('\\') || archive_entry_filetype(entry) == AE_IFDIR) continue;
    if (!is_safe_relative(name)) return fail(std::string(kUnsafe));
    auto target = TRY(archive_entry_target(destination, name));
    // An entry header may leave its size unset. It then adds nothing to `recorded`, and its data
    // is held by the directory's size and the budget.
    const bool size_set = archive_entry_size_is_set(entry);
    const auto entry_size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    recorded = saturating_add(recorded, size_set ? entry_size : 0);
    if (recorded > kMaxUnpackedBytes) return fail(std::string(kTooLarge));
    // The smaller of the directory's size and the entry header's: a name the reader spells
    // differently from the directory (a converted character set) keeps the header's.
    std::optional<std::uint64_t> limit;
    // With 500 in the directory and 300 in the header the limit is 300; with only one of them
    // known, that one counts; with neither, only the budget bounds the data.
    if (auto found = declared.find(name); found != declared.end()) limit = found->second;
    if (size_set) limit = std::min(limit.value_or(entry_size), entry_size);
    // Whatever the entry says it is (a link included), it becomes a plain file.
    TRY_STATUS(write_entry(a.get(), target, name, limit, budget));
  }
  return ok();
}

// A tar has no directory to check up front, so a bad entry is found only when reached, after
// earlier files have been written.
Status unpack_tar(const fs::path& file, const fs::path& destination, bool gzip) {
  Reader a(archive_read_new());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (gzip) archive_read_support_filter_gzip(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), 32 * 1024) != ARCHIVE_OK)
    return fail("the archive is damaged: " + reader_error(a.get()));
  std::uint64_t total = 0, budget = kMaxUnpackedBytes;
  // The reader folds pax ('x', 'g') and GNU long-name headers into the entry they describe,
  // so each counted entry is one file, folder or refused special entry.
  for (std::size_t count = 0;; ++count) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("the archive is damaged: " + reader_error(a.get()));
    if (count >= kMaxArchiveEntries) return fail(std::string(kTooMany));
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return fail("the archive is damaged: an entry has no path");
    std::string_view name = raw;
    auto target = TRY(archive_entry_target(destination, name));
    auto type = archive_entry_filetype(entry);
    // The link fields are asked as well as the type, because a hard link can carry the type of a
    // regular file.
    bool special = archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
                   archive_entry_sparse_count(entry) > 0 || (type != AE_IFREG && type != AE_IFDIR);
    if (special) return fail(fmt::format("the archive has a link or special file ({})", name));
    // Unlike a zip's, a tar's folder entries are created, so empty folders survive.
    if (type == AE_IFDIR) {
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return fail(os_error_text(ec.value()));
      continue;
    }
    const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    total = saturating_add(total, size);
    if (total > kMaxUnpackedBytes) return fail(std::string(kTooLarge));
    TRY_STATUS(write_entry(a.get(), target, name, size, budget));
  }
  return ok();
}

}  // namespace

BuildFormat build_format(std::string_view url) {
  // A missing mark gives npos, the largest value, so min picks whichever mark comes first and
  // substr takes the whole string if there is none. "tool.TGZ?x=1.zip" is cut to "tool.tgz" and
  // gives TarGz, not Zip.
  std::string cut = ascii_lower(url.substr(0, std::min(url.find('?'), url.find('#'))));
  if (cut.size() < 4) return BuildFormat::Bare;
  if (cut.ends_with(".zip")) return BuildFormat::Zip;
  if ((cut.size() >= 7 && cut.ends_with(".tar.gz")) || cut.ends_with(".tgz")) return BuildFormat::TarGz;
  if (cut.ends_with(".tar")) return BuildFormat::Tar;
  // Without this list these names would fall through to Bare and the file would be put in place as
  // the executable.
  for (std::string_view refused : {".txz", ".dmg", ".pkg", ".msi"})
    if (cut.ends_with(refused)) return BuildFormat::Refused;
  if (cut.size() >= 7 && cut.ends_with(".tar.xz")) return BuildFormat::Refused;
  return BuildFormat::Bare;
}

// Works on the text alone and touches no disk. "bin\tool" becomes destination/bin/tool, and "./"
// has no parts left and gives the destination itself.
Result<fs::path> archive_entry_target(const fs::path& destination, std::string_view entry) {
  auto unsafe = [&] { return fail(fmt::format("{} ({})", kUnsafe, entry)); };
  if (entry.find('\0') != std::string_view::npos || has_root_or_prefix(entry)) return unsafe();
  fs::path out = destination;
  for (auto part : components(entry)) {
    // A colon inside a name is a stream name on Windows and a drive when the name moves.
    if (part == ".." || part.find(':') != std::string_view::npos) return unsafe();
    // Appending an absolute path would replace `out`; a part holds no separator or colon, so it
    // can only extend it.
    out /= std::string(part);
  }
  return out;
}

Status unpack_agent_download(std::string_view archive_url, const fs::path& download, const fs::path& destination,
                             const fs::path& cmd) {
  switch (build_format(archive_url)) {
    case BuildFormat::Refused: return fail("this build comes in a format Torvanel cannot unpack");
    case BuildFormat::Zip: return unpack_zip(download, destination);
    case BuildFormat::TarGz: return unpack_tar(download, destination, true);
    case BuildFormat::Tar: return unpack_tar(download, destination, false);
    case BuildFormat::Bare: break;
  }
  // `cmd` matters only for a bare executable, and its path passes the same checks as an archive
  // entry's.
  auto target = TRY(archive_entry_target(destination, cmd.string()));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Moves the file rather than copying it, so `download` is gone afterwards, whereas the archive
  // cases leave it. A rename needs both paths on one file system.
  fs::rename(download, target, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return ok();
}

}  // namespace torvanel::acp
