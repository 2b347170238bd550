#pragma once
// The one way the program replaces a file, reads a file whole, renames without replacing, and
// sets a damaged store file aside.
//
// Error texts (besides "<strerror text> (os error N)" for plain OS failures):
//   "path has no parent"                         the target is empty or the root folder
//   "<os error> at path \"<temporary path>\""    the temporary file could not be created
//   "too many temporary files exist at path \"<folder>\""
//   "not a regular file"                         read_file_* met a FIFO, device, socket, folder
//                                                or a kernel file that would block
//   "file is larger than N bytes"                read_file_limited met more than N bytes
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvanel {

enum class ParentFolders {
  MustExist,      // a missing folder fails the write (the temporary file cannot be created)
  Create,         // missing folders are created with 0777 & ~umask
  CreatePrivate,  // missing folders are created with 0700
};

struct AtomicWriteOptions {
  // The mode the file ends with whether or not it existed (0600 for files holding secrets; the
  // umask does not apply). Unset: an existing file keeps its permission bits (set-user-ID and
  // set-group-ID excepted, as for any rewrite), a new file gets 0666 & ~umask.
  std::optional<mode_t> mode;
  ParentFolders parents = ParentFolders::MustExist;
  // False: the rename still replaces the file in one step, but neither the file nor its folder
  // is flushed to disk first (a caller putting back many files at once, as `cp` would).
  bool flush = true;
};

// Replaces `target` with `bytes` in one step: readers see the old content or the new, never a
// mix. The bytes go to a new temporary file ".tmp" + 6 random letters/digits in the target's
// own folder (created exclusively), are flushed to disk, and the file is renamed over the
// target; the folder is then flushed too. An existing target keeps its mode and, where the
// process may set it, its owner. A symbolic link is followed to its final target, which is
// written while the link stays a link; a dangling link creates the file it points at. A
// folder in the target's place fails ("Is a directory (os error 21)") and is left as it was.
// On any failure the target is untouched and no temporary file remains.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, AtomicWriteOptions options = {});

// Test seam: while `error_number` is not 0, write_file_atomic fails its final rename with that
// error, after the temporary file was written, as a full or vanished file system would. Tests
// run as root, so permission bits cannot make a write fail. 0 turns it off.
void fail_atomic_renames_for_tests(int error_number);

struct CappedRead {
  std::string bytes;       // at most `limit` bytes
  bool truncated = false;  // the file had more than `limit` bytes
};

// Reads at most `limit` bytes of a regular file (links followed). Refuses anything else with
// "not a regular file" without blocking on it (FIFOs and devices are opened non-blocking and
// never read), and so also a kernel file that would block for more content (/proc/kmsg).
// Files whose size the system reports as 0 while they have content (/proc) are bounded by
// what is actually read, never by the reported size.
Result<CappedRead> read_file_capped(const std::filesystem::path& path, std::size_t limit);

// The whole content of a regular file of at most `limit` bytes; more fails with "file is larger
// than <limit> bytes" (never reading more than limit + 1 bytes).
Result<std::string> read_file_limited(const std::filesystem::path& path, std::size_t limit);

// The same, for a caller that reacts to a file over the limit (it may have grown since a stat)
// differently from one that cannot be read: the texts are those of read_file_limited.
enum class LimitedRead { TooLarge, Unreadable };
Result<std::string, Kinded<LimitedRead>> read_file_within(const std::filesystem::path& path, std::size_t limit);

// Creates `folder` and every missing parent, each with `mode` (less the umask). An existing
// folder is success; an existing entry that is not a folder fails with "Not a directory (os
// error 20)".
Status create_folders(const std::filesystem::path& folder, mode_t mode);

// Renames `from` to `to`, failing with "File exists (os error 17)" when `to` exists (also as a
// dangling symbolic link). Atomic (renameat2 RENAME_NOREPLACE); where the file system does not
// support that, a hard link followed by removing `from`.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A new, empty folder in `dir` named `prefix` followed by a fresh UUID, so it cannot be
// mistaken for a finished install.
Result<std::filesystem::path> make_staging_folder(const std::filesystem::path& dir, std::string_view prefix);

// The step of swap_into_place that failed, and the system's description; the caller words it.
enum class SwapStep { SetAside, MoveIn };
struct SwapFailure {
  SwapStep step;
  std::string text;
};
// Puts the folder `staged` where `destination` is without ever leaving nothing there: an
// existing destination is first renamed aside (".torvanel-previous-<uuid>" in `dir`), then
// `staged` is renamed into place, then the old one is deleted (failures of that ignored).
// When the move in fails, the old one is renamed back and `staged` is left for the caller.
std::expected<void, SwapFailure> swap_into_place(const std::filesystem::path& dir, const std::filesystem::path& staged,
                                                 const std::filesystem::path& destination);
// Test seam: while not 0, the move in of swap_into_place fails with this error.
void fail_swap_move_in_for_tests(int error_number);

// Sets a damaged store file aside as "<name>.corrupt-<now_unix_ms>" beside it, so the next save
// cannot destroy it; answers the new path.
Result<std::filesystem::path> quarantine_corrupt(const std::filesystem::path& path);

}  // namespace torvanel
