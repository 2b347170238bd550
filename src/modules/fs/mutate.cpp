#include "modules/fs/mutate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/held_folder.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/fs/tracking.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::fs {

namespace stdfs = std::filesystem;

namespace {

auto mutate_log() { return log::get("torvanel_lib::modules::fs::mutate"); }

std::string display(const stdfs::path& path) { return utf8_lossy(path.native()); }

// Links followed; a dangling link, a missing entry or one that cannot be examined counts as absent.
bool entry_exists(const stdfs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string already_exists(const stdfs::path& path) { return fmt::format("already exists: {}", display(path)); }

std::string into_itself(const stdfs::path& source) {
  return fmt::format("cannot copy a folder into itself: {}", display(source));
}

bool is_refused_as_existing(const std::string& error) { return error == os_error_text(EEXIST); }

// The last component as a path library names it: trailing separators and "." steps do not
// count, and there is none for a root, an empty path or a path whose last step is "..".
std::optional<std::string> last_component(std::string_view source) {
  std::string_view last;
  for (std::size_t at = 0; at <= source.size();) {
    const std::size_t end = std::min(source.find('/', at), source.size());
    const std::string_view part = source.substr(at, end - at);
    if (!part.empty() && part != ".") last = part;
    at = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

bool is_within(const stdfs::path& inner, const stdfs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

// Copies one tree. Folders are told apart by device and inode: one already on the way down
// is a link cycle, and one this copy created means the copy is reaching into itself.
class TreeCopy {
 public:
  Status copy(const stdfs::path& source, const stdfs::path& target) {
    struct stat st;
    if (::lstat(source.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return copy_link(source, target);
    if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::error_code ec;
      // The target was just found absent: copying exclusively never writes through a link
      // that appeared there meanwhile.
      stdfs::copy_file(source, target, stdfs::copy_options::none, ec);
      if (ec) return fail(os_error_text(ec.value()));
      return ok();
    }
    const FolderId id{st.st_dev, st.st_ino};
    if (created_.contains(id)) return fail(into_itself(source));
    if (std::find(on_path_.begin(), on_path_.end(), id) != on_path_.end()) return fail(os_error_text(ELOOP));
    if (::mkdir(target.c_str(), 0777) != 0) return fail(last_os_error());
    if (struct stat made; ::stat(target.c_str(), &made) == 0) created_.insert({made.st_dev, made.st_ino});

    on_path_.push_back(id);
    std::error_code ec;
    stdfs::directory_iterator it(source, ec);
    for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
      const stdfs::path& entry = it->path();
      if (auto copied = copy(entry, target / entry.filename()); !copied) return copied;
    }
    on_path_.pop_back();
    if (ec) return fail(os_error_text(ec.value()));
    return ok();
  }

 private:
  // A link is copied as a link with the same text, as `cp -r` does: following it would copy
  // whatever it points at, outside the folder too, with no bound.
  static Status copy_link(const stdfs::path& source, const stdfs::path& target) {
    std::error_code ec;
    const stdfs::path text = stdfs::read_symlink(source, ec);
    if (ec) return fail(os_error_text(ec.value()));
    if (::symlink(text.c_str(), target.c_str()) != 0) return fail(last_os_error());
    return ok();
  }

  using FolderId = std::pair<dev_t, ino_t>;
  std::vector<FolderId> on_path_;
  std::set<FolderId> created_;
};

}  // namespace

Status copy_path_recursive(const stdfs::path& source, const stdfs::path& target) {
  // A folder copied into itself is refused before anything is created.
  struct stat st;
  if (::lstat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::error_code a, b;
    const stdfs::path from = stdfs::canonical(source, a);
    const stdfs::path into = stdfs::weakly_canonical(target.parent_path().empty() ? "." : target.parent_path(), b);
    if (!a && !b && is_within(into, from)) return fail(into_itself(source));
  }
  return TreeCopy{}.copy(source, target);
}

namespace {

// The text up to the end of its last component: trailing separators and "." steps dropped,
// so "a/link/" and "a/link/." name the link itself and not the folder it leads to.
std::string_view without_trailing_steps(std::string_view text) {
  for (;;) {
    if (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    else if (text.size() > 1 && text.ends_with("/.")) text.remove_suffix(2);
    else return text;
  }
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Nothing when `path` may be made with the names from component `first_new` on; else the
// refusal. ".." anywhere would place the entry in another folder than the one it names, a
// final "." names no new entry, and a control character (a newline) makes a name that lists
// and scripts misread.
std::optional<std::string> new_name_refusal(std::string_view path, std::size_t first_new) {
  std::size_t index = 0;
  std::string_view last;
  for (std::size_t at = 0; at <= path.size(); ++index) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") return fmt::format("invalid name: {} (a path may not step up with \"..\")", quote_debug(path));
    if (index >= first_new && std::any_of(part.begin(), part.end(), is_control))
      return fmt::format("invalid name: {} (a name may not hold control characters)", quote_debug(part));
    if (end < path.size() || !part.empty()) last = part;
    at = end + 1;
  }
  if (last == "." || last.empty())
    return fmt::format("invalid name: {} (the path names no new entry)", quote_debug(path));
  return std::nullopt;
}

// The most specific authorised workspace the path lies in by its text, if any.
std::optional<stdfs::path> workspace_of(const host::Invocation& inv, const stdfs::path& path) {
  auto registry = inv.ctx ? inv.ctx->states.find<workspace::WorkspaceRegistry>() : nullptr;
  if (!registry || !path.is_absolute()) return std::nullopt;
  // The folder decides: the workspace folder itself lies outside its own root.
  const stdfs::path lexical = path.lexically_normal().parent_path();
  std::optional<stdfs::path> best;
  std::lock_guard lock(registry->roots_mutex);
  for (const auto& root : registry->roots)
    if (is_within(lexical, root) && (!best || root.native().size() > best->native().size())) best = root;
  return best;
}

// The folder that holds the last component of `path`, held open so the change happens in it.
// A path inside a workspace whose folder leads outside it through a link is refused: the file
// tree shows workspace paths, and one of them must not be a way to change something outside.
Result<HeldFolder> hold_parent(const host::Invocation& inv, const stdfs::path& path) {
  HeldFolder folder = TRY(HeldFolder::open(path.parent_path()));
  if (auto root = workspace_of(inv, path)) {
    const stdfs::path real = folder.real_path();
    if (real.empty() || !is_within(real, *root))
      return fail(
          fmt::format("refused: {} leads outside the workspace {} through a link", display(path), display(*root)));
  }
  return folder;
}

std::string entry_name(const stdfs::path& path) { return path.filename().native(); }

// Makes `folder` and every missing parent; on failure removes the levels it made, deepest
// first, so a refused or failed create leaves nothing behind.
Status create_folder_levels(const stdfs::path& folder) {
  std::vector<stdfs::path> missing;
  for (stdfs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::vector<stdfs::path> made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      made.push_back(*it);
      continue;
    }
    if (errno == EEXIST) continue;
    std::string error = last_os_error();
    for (auto back = made.rbegin(); back != made.rend(); ++back) ::rmdir(back->c_str());
    return fail(std::move(error));
  }
  return ok();
}

// The number of parts between "/" in `text`, as new_name_refusal counts them.
std::size_t text_components(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '/')) + 1;
}

// The index, in that count, of the first part from which on nothing exists yet.
std::size_t first_missing_component(std::string_view path) {
  std::size_t index = 0, first_missing = 0;
  for (std::size_t at = 0; at <= path.size(); ++index) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string prefix(path.substr(0, end));
    if (prefix.empty() || entry_exists(prefix)) first_missing = index + 1;
    at = end + 1;
  }
  return first_missing;
}

}  // namespace

Result<json> fs_create_file(const host::Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  const stdfs::path p = TRY(workspace::to_host_path(path, env));
  if (auto refused = new_name_refusal(p.native(), text_components(p.native()) - 1)) return fail(std::move(*refused));
  if (entry_exists(p)) return fail(already_exists(p));
  const auto failed = [&](std::string error) {
    mutate_log()->debug("fs_create_file({}) failed: {}", display(p), error);
    return fail(std::move(error));
  };
  auto folder = hold_parent(inv, p);
  if (!folder) return failed(std::move(folder).error());
  // Exclusive creation: a file that appeared since the test above is refused, never truncated.
  const int fd =
      ::openat(folder->fd(), entry_name(p).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return fail(already_exists(p));
    return failed(last_os_error());
  }
  ::close(fd);
  record_tracked_change(p, "create");
  return json(nullptr);
}

Result<json> fs_create_dir(const host::Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  const stdfs::path p = TRY(workspace::to_host_path(path, env));
  if (auto refused = new_name_refusal(p.native(), first_missing_component(p.native())))
    return fail(std::move(*refused));
  if (entry_exists(p)) return fail(already_exists(p));
  if (auto made = create_folder_levels(p); !made) {
    mutate_log()->debug("fs_create_dir({}) failed: {}", display(p), made.error());
    return fail(made.error());
  }
  record_tracked_change(p, "create");
  return json(nullptr);
}

Result<json> fs_rename(const host::Invocation& inv) {
  auto from_text = TRY(inv.arg<std::string>("from"));
  auto to_text = TRY(inv.arg<std::string>("to"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  const stdfs::path from = TRY(workspace::to_host_path(from_text, env));
  const stdfs::path to = TRY(workspace::to_host_path(to_text, env));
  if (!entry_exists(from)) return fail(fmt::format("not found: {}", display(from)));
  if (auto refused = new_name_refusal(to.native(), text_components(to.native()) - 1)) return fail(std::move(*refused));
  if (entry_exists(to)) return fail(already_exists(to));
  const auto failed = [&](std::string error) {
    mutate_log()->debug("fs_rename({} -> {}) failed: {}", display(from), display(to), error);
    return fail(std::move(error));
  };
  const stdfs::path from_entry = without_trailing_steps(from.native());
  auto from_folder = hold_parent(inv, from_entry);
  if (!from_folder) return failed(std::move(from_folder).error());
  auto to_folder = hold_parent(inv, to);
  if (!to_folder) return failed(std::move(to_folder).error());
  // rename(2) would replace a file or empty folder that appeared at `to` meanwhile.
  if (auto moved = rename_no_replace(from_folder->path() / entry_name(from_entry), to_folder->path() / entry_name(to));
      !moved) {
    if (is_refused_as_existing(moved.error())) return fail(already_exists(to));
    return failed(moved.error());
  }
  record_tracked_change(to, "rename");
  return json(nullptr);
}

Result<json> fs_delete(const host::Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  const stdfs::path p = TRY(workspace::to_host_path(path, env));
  // The entry the path names, never what it leads to: "link/" and "link/." name the link.
  const stdfs::path entry = without_trailing_steps(p.native());
  if (!last_component(entry.native())) return fail(fmt::format("invalid path: {}", display(p)));
  const auto stat_failed = [&](std::string error) {
    mutate_log()->debug("fs_delete stat({}) failed: {}", display(p), error);
    return fail(std::move(error));
  };
  auto folder = hold_parent(inv, entry);
  if (!folder) return stat_failed(std::move(folder).error());
  struct stat st;
  if (::fstatat(folder->fd(), entry_name(entry).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return stat_failed(last_os_error());
  // Links inside a folder are removed as links; the removal works by descriptor, so a folder
  // swapped for a link meanwhile is never followed.
  if (auto removed = remove_tree_at(folder->fd(), entry_name(entry)); !removed) {
    mutate_log()->warn("fs_delete({}) failed: {}", display(p), removed.error());
    return fail(removed.error());
  }
  record_tracked_change(p, "delete");
  return json(nullptr);
}

Result<json> fs_copy(const host::Invocation& inv) {
  auto sources = TRY(inv.arg<std::vector<std::string>>("sources"));
  auto dest_dir = TRY(inv.arg<std::string>("destDir"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  const stdfs::path dest = TRY(workspace::to_host_path(dest_dir, env));
  for (const auto& source : sources) {
    auto name = last_component(source);
    if (!name) return fail(fmt::format("invalid source: {}", source));
    const stdfs::path target = dest / *name;
    if (entry_exists(target)) return fail(already_exists(target));
    if (auto copied = copy_path_recursive(source, target); !copied) {
      mutate_log()->warn("fs_copy({} -> {}) failed: {}", display(source), display(target), copied.error());
      return fail(copied.error());
    }
  }
  return json(nullptr);
}

}  // namespace torvanel::fs
