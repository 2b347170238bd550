/*
 * Holds the store's lstat-based tests, a recursive walk with a byte count built on it, and the
 * copying and removal of whole trees. The walk and the copy choose by each entry's own lstat data,
 * so a link counts as neither folder nor regular file. The walk passes over what it cannot read,
 * while copying and removing report the error.
 */
#include "modules/snapshot/file_tree.hpp"

#include <unistd.h>

#include <limits>
#include <system_error>

namespace torvanel::snapshot {

namespace fs = std::filesystem;

std::optional<struct stat> lstat_entry(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_real_folder(const fs::path& path) {
  auto st = lstat_entry(path);
  return st && S_ISDIR(st->st_mode);
}

bool entry_exists(const fs::path& path) { return lstat_entry(path).has_value(); }

// A folder is visited before its contents. Its type is read before the visit, so if the visitor
// removes the folder, the descent just finds nothing to list.
void walk_below(const fs::path& root, const std::function<void(const fs::path&, const struct stat&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    auto st = lstat_entry(path);
    if (!st) continue;
    visit(path, *st);
    if (S_ISDIR(st->st_mode)) walk_below(path, visit);
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with max - b because a + b itself would wrap round to a small number before it could
  // be tested.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t regular_file_bytes(const fs::path& root) {
  std::uint64_t total = 0;
  walk_below(root, [&](const fs::path&, const struct stat& st) {
    if (S_ISREG(st.st_mode)) total = saturating_add(total, static_cast<std::uint64_t>(st.st_size));
  });
  return total;
}

// The first failure returns at once and leaves what was copied so far in place; clearing the
// partial tree is up to the caller.
Status copy_tree(const fs::path& from, const fs::path& to) {
  auto top = lstat_entry(from);
  if (!top) return fail(call_error("lstat", from.native()));
  // Writable while it fills; its own permission bits once it is complete.
  if (::mkdir(to.c_str(), 0700) != 0) return fail(call_error("mkdir", to.native()));
  std::error_code ec;
  fs::directory_iterator it(from, ec), end;
  if (ec) return fail(os_error_text(ec.value()));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error_text(ec.value()));
    const fs::path source = it->path();
    const fs::path target = to / source.filename();
    auto st = lstat_entry(source);
    if (!st) return fail(call_error("lstat", source.native()));
    if (S_ISDIR(st->st_mode)) {
      TRY_STATUS(copy_tree(source, target));
    } else if (S_ISREG(st->st_mode)) {
      fs::copy_file(source, target, fs::copy_options::none, ec);
      if (ec) return fail(os_error_text(ec.value()));
    }
  }
  if (::chmod(to.c_str(), top->st_mode & 07777) != 0) return fail(call_error("chmod", to.native()));
  return ok();
}

Status remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return ok();
}

void remove_dir_if_empty(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // rmdir itself refuses a folder that is not empty, so an entry that appears after this listing
  // is not lost.
  if (ec || it != fs::directory_iterator()) return;
  ::rmdir(folder.c_str());
}

}  // namespace torvanel::snapshot
