#pragma once
// Many files replaced together, each in one step, paying for one flush of them all rather than
// one per file: every new content is staged in a temporary file beside its target, writeback
// of all of them starts at once, each is then waited for, renamed over its target, and each
// folder that changed is flushed once at the end. At every moment, a crash included, each
// target holds either its old content or its new one, whole. The rules for links, modes,
// owners and what may be replaced are write_file_atomic's (core/atomic_file.hpp), which is
// the same path for a single file.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/atomic_file.hpp"
#include "core/fd.hpp"
#include "core/held_folder.hpp"
#include "core/result.hpp"

namespace torvanel {

class StagedWrite {
 public:
  // The bytes in a new temporary file in the (link-resolved) target's folder, with the mode
  // the target will have; nothing flushed or renamed yet. `options.flush` is ignored: flush()
  // is the caller's step. Errors as write_file_atomic's.
  static Result<StagedWrite> stage(const std::filesystem::path& target, std::string_view bytes,
                                   const AtomicWriteOptions& options = {});
  // The same for the entry `name` of a held folder, found there by descriptor: no link is
  // followed (a link in the place is refused as "not a regular file"; one swapped in later is
  // replaced by the rename, never written through) and no folder is made. The folder stays
  // held until the rename; `shown` is its name for folder().
  static Result<StagedWrite> stage_in(HeldFolder folder, const std::string& name, const std::filesystem::path& shown,
                                      std::string_view bytes, const AtomicWriteOptions& options = {});

  StagedWrite(StagedWrite&& other) noexcept;
  StagedWrite& operator=(StagedWrite&&) = delete;
  StagedWrite(const StagedWrite&) = delete;
  // A temporary that was never renamed is removed.
  ~StagedWrite();

  // Asks the system to start writing the content out, without waiting (see flush_staged).
  void start_writeback();
  // Waits until the content is on disk.
  Status flush();
  // Renames the temporary over the target: the one step in which the target changes.
  Status commit();

  // The folder the rename changes.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  StagedWrite(UniqueFd fd, std::filesystem::path temp, std::filesystem::path target, std::filesystem::path folder)
      : fd_(std::move(fd)), temp_(std::move(temp)), target_(std::move(target)), folder_(std::move(folder)) {}

  static Result<StagedWrite> stage_at(const std::filesystem::path& folder, const std::filesystem::path& target,
                                      const struct stat* existing, std::string_view bytes,
                                      const AtomicWriteOptions& options);

  UniqueFd fd_;
  std::filesystem::path temp_, target_, folder_;
  std::unique_ptr<HeldFolder> held_;  // the folder temp_ and target_ name through /proc
  bool done_ = false;                 // renamed, or handed over
};

// Flushes the folder entries (renames, removals, new names) of a folder; a file system that
// cannot sync folders is no failure, the changes themselves are already made.
void flush_folder(const std::filesystem::path& folder);

}  // namespace torvanel
