#include "modules/fs/mutate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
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
    if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::error_code ec;
      stdfs::copy_file(source, target, stdfs::copy_options::overwrite_existing, ec);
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
  using FolderId = std::pair<dev_t, ino_t>;
  std::vector<FolderId> on_path_;
  std::set<FolderId> created_;
};

}  // namespace

Status copy_path_recursive(const stdfs::path& source, const stdfs::path& target) {
  // A folder copied into itself is refused before anything is created.
  struct stat st;
  if (::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::error_code a, b;
    const stdfs::path from = stdfs::canonical(source, a);
    const stdfs::path into = stdfs::weakly_canonical(target.parent_path().empty() ? "." : target.parent_path(), b);
    if (!a && !b && is_within(into, from)) return fail(into_itself(source));
  }
  return TreeCopy{}.copy(source, target);
}

Result<json> fs_create_file(const host::Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  const stdfs::path p = TRY(workspace::to_host_path(path, env));
  if (entry_exists(p)) return fail(already_exists(p));
  // Exclusive creation: a file that appeared since the test above is refused, never truncated.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return fail(already_exists(p));
    std::string error = last_os_error();
    mutate_log()->debug("fs_create_file({}) failed: {}", display(p), error);
    return fail(std::move(error));
  }
  ::close(fd);
  record_tracked_change(p, "create");
  return json(nullptr);
}

Result<json> fs_create_dir(const host::Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  const stdfs::path p = TRY(workspace::to_host_path(path, env));
  if (entry_exists(p)) return fail(already_exists(p));
  if (auto made = create_folders(p, 0777); !made) {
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
  if (entry_exists(to)) return fail(already_exists(to));
  // rename(2) would replace a file or empty folder that appeared at `to` meanwhile.
  if (auto moved = rename_no_replace(from, to); !moved) {
    if (is_refused_as_existing(moved.error())) return fail(already_exists(to));
    mutate_log()->debug("fs_rename({} -> {}) failed: {}", display(from), display(to), moved.error());
    return fail(moved.error());
  }
  record_tracked_change(to, "rename");
  return json(nullptr);
}

Result<json> fs_delete(const host::Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  const stdfs::path p = TRY(workspace::to_host_path(path, env));
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    std::string error = last_os_error();
    mutate_log()->debug("fs_delete stat({}) failed: {}", display(p), error);
    return fail(std::move(error));
  }
  std::string error;
  if (S_ISDIR(st.st_mode)) {
    // Links inside are removed as links, never followed.
    std::error_code ec;
    stdfs::remove_all(p, ec);
    if (ec) error = os_error_text(ec.value());
  } else if (::unlink(p.c_str()) != 0) {
    error = last_os_error();
  }
  if (!error.empty()) {
    mutate_log()->warn("fs_delete({}) failed: {}", display(p), error);
    return fail(std::move(error));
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
