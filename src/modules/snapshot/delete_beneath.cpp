/*
 * Splits the path into components, opens each folder on the way relative to the descriptor before
 * it, and unlinks the last component through its parent's descriptor. The descriptors stay open in
 * one chain, so the optional tidy-up can climb back without resolving a path again. Nothing is
 * deleted until the last entry is known not to be a folder.
 */
#include "modules/snapshot/delete_beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/fd.hpp"

namespace torvanel::snapshot {

Result<DeleteOutcome> delete_beneath(const std::filesystem::path& root, std::string_view relative, bool tidy_parents) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= relative.size()) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    if (end > at) parts.emplace_back(relative.substr(at, end - at));
    at = end + 1;
  }
  if (parts.empty()) return DeleteOutcome::FolderKept;

  // chain[i] is the folder that holds parts[i].
  std::vector<UniqueFd> chain;
  chain.emplace_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!chain.back()) return fail(call_error("open", root.native()));
  // The entry parts[0..i] names, for errors.
  auto entry = [&](std::size_t i) {
    std::filesystem::path p = root;
    for (std::size_t k = 0; k <= i; ++k) p /= parts[k];
    return p.native();
  };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(::openat(chain.back().get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A link on the way fails with an error other than ENOENT, so it is reported and not taken
      // for a missing entry.
      if (errno == ENOENT) return DeleteOutcome::Missing;
      return fail(call_error("open", entry(i)));
    }
    chain.push_back(std::move(next));
  }

  struct stat st;
  if (::fstatat(chain.back().get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return DeleteOutcome::Missing;
    return fail(call_error("stat", entry(parts.size() - 1)));
  }
  if (S_ISDIR(st.st_mode)) return DeleteOutcome::FolderKept;
  if (::unlinkat(chain.back().get(), parts.back().c_str(), 0) != 0)
    return fail(call_error("unlink", entry(parts.size() - 1)));

  if (tidy_parents) {
    // For "a/b/c" the chain holds root, a and b: the first turn closes b and removes it through a,
    // the next removes a through root. AT_REMOVEDIR refuses a folder that still holds something,
    // which ends the climb.
    for (std::size_t i = parts.size() - 1; i-- > 0;) {
      chain.pop_back();
      if (::unlinkat(chain.back().get(), parts[i].c_str(), AT_REMOVEDIR) != 0) break;
    }
  }
  return DeleteOutcome::Deleted;
}

}  // namespace torvanel::snapshot
