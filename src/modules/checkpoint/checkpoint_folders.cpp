/*
 * Reads session and checkpoint folders on disk for listing and pruning. Both functions look at
 * direct entries only and do not descend into subfolders.
 */
#include "modules/checkpoint/checkpoint_folders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "modules/checkpoint/checkpoint_ids.hpp"
#include "modules/snapshot/file_tree.hpp"

namespace torvanel::checkpoint {

namespace fs = std::filesystem;

Result<std::vector<std::string>> list_checkpoint_ids(const fs::path& session_dir) {
  std::error_code ec;
  fs::directory_iterator it(session_dir, ec), end;
  if (ec) return fail(os_error_text(ec.value()));
  std::vector<std::string> ids;
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error_text(ec.value()));
    std::string name = it->path().filename().string();
    // Both tests are needed: the name rule drops foreign folders, and the folder test drops files
    // or links that happen to have a valid name.
    if (is_valid_checkpoint_id(name) && snapshot::is_real_folder(it->path())) ids.push_back(std::move(name));
  }
  // Directory iteration has no defined order, and pruning deletes from the front of this list.
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<std::uint64_t> checkpoint_folder_bytes(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return fail(os_error_text(ec.value()));
  std::uint64_t total = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error_text(ec.value()));
    // lstat describes a link itself, not its target, so links add nothing to the total.
    auto st = snapshot::lstat_entry(it->path());
    if (st && S_ISREG(st->st_mode)) total = snapshot::saturating_add(total, static_cast<std::uint64_t>(st->st_size));
  }
  return total;
}

}  // namespace torvanel::checkpoint
