/*
 * Lists one folder for the file tree, either as full entries or as sub-folder names only. Both
 * listings open the folder, filter the names and sort the result by a precomputed key; the full
 * listing first collects the names, then examines them, on several threads when there are many,
 * and finally marks what git ignores. Entries are examined relative to the open folder's
 * descriptor, so the handle has to stay open until the last of them is done.
 */
#include "modules/fs/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "modules/fs/file.hpp"
#include "modules/ignore/ignore.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::fs {

namespace {

namespace stdfs = std::filesystem;

auto logger() { return log::get("torvanel_lib::modules::fs::tree"); }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_hidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

// The sort key of a name: its full Unicode lower-case form (ASCII needs no ICU).
std::string lower_key(std::string_view name) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for ASCII without the
  // cast.
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? ascii_lower(name) : unicode_lower(name);
}

// The entry's own type, links not followed: the listing's type when it gives one.
bool own_type_is(int dir_fd, const std::string& name, unsigned char listed, unsigned char type, mode_t mode) {
  // Some file systems report DT_UNKNOWN for their entries; only then is a stat spent here, and an
  // entry that cannot be examined counts as not being of the type.
  if (listed != DT_UNKNOWN) return listed == type;
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & S_IFMT) == mode;
}
bool own_type_is(int dir_fd, const dirent* e, unsigned char type, mode_t mode) {
  return own_type_is(dir_fd, e->d_name, e->d_type, type, mode);
}

// Runs `fn(i)` for every i below `count`. A large folder is examined by several threads: one
// stat per entry costs more than the rest of its listing together.
template <class Fn>
void for_each_in_parallel(std::size_t count, Fn fn) {
  constexpr std::size_t kPerThread = 4096;
  // One thread per full 4096 entries, limited by the processor count and by 8: 10000 entries give
  // 10000 / 4096 = 2 threads, while anything below 8192 runs on the caller's thread.
  // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound of 1.
  const std::size_t threads =
      std::min<std::size_t>({count / kPerThread, std::max(1u, std::thread::hardware_concurrency()), 8});
  if (threads < 2) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  // The jthreads join when this vector is destroyed, so the function returns only after every
  // index is done. That is also what makes it valid for them to hold `fn` by reference. Calls run
  // at the same time, so `fn` may write only to what belongs to its own index.
  std::vector<std::jthread> workers;
  // Rounded up so that the ranges cover the remainder: 9001 entries on 2 threads give a step of
  // 4501 and the ranges 0-4501 and 4501-9001, ends excluded.
  const std::size_t step = (count + threads - 1) / threads;
  for (std::size_t begin = 0; begin < count; begin += step)
    workers.emplace_back([&fn, begin, end = std::min(count, begin + step)] {
      for (std::size_t i = begin; i < end; ++i) fn(i);
    });
}

// Git's rules as a directory listing sees them: the .gitignore files of the folder and the
// folders above it, info/exclude and the global excludes file; .ignore files play no part,
// and a folder inside an excluded folder has every entry excluded.
std::shared_ptr<const ignore::DirRules> git_rules_for(const stdfs::path& host_path) {
  std::error_code ec;
  // Made absolute because the search goes through the folders above; the normalising works on the
  // text alone and resolves no links.
  const stdfs::path dir = stdfs::absolute(host_path, ec).lexically_normal();
  const auto repo = ignore::find_repository(dir);
  // Outside a repository there are no rules, and the caller then leaves every entry unmarked.
  if (!repo) return nullptr;
  ignore::IgnoreOptions options;
  options.excluded_root_hides_all = true;
  return ignore::DirRules::for_root(dir, options, &*repo);
}

// A stable sort of `items` by (rank, lower-case name).
template <class T, class Rank, class Name>
void sort_listing(std::vector<T>& items, Rank rank, Name name) {
  // Each key is built once per item instead of at every comparison, and holds its own copy of the
  // name, so it stays valid when the items are moved. Sorting indexes keeps keys and items
  // matched; names with equal keys, such as "README" and "readme", stay in the order they were
  // read.
  std::vector<std::pair<int, std::string>> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.emplace_back(rank(item), lower_key(name(item)));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Dangling links sort between the folders and the files.
int kind_rank(std::string_view kind) { return kind == "dir" ? 0 : kind == "symlink" ? 1 : 2; }

Result<stdfs::path> mapped_path_arg(const host::Invocation& inv, std::string_view path) {
  const auto env = TRY(workspace::workspace_env_arg(inv));
  return workspace::to_host_path(path, env);
}

}  // namespace

Result<std::vector<TreeEntry>> read_tree_dir(const stdfs::path& host_path, bool show_hidden, bool git_decorations) {
  DirHandle dir(::opendir(host_path.c_str()));
  if (!dir) {
    // Taken before logging, which may itself change errno.
    const std::string error = last_os_error();
    logger()->debug("fs_read_dir({}) failed: {}", host_path.string(), error);
    return fail(error);
  }
  const auto rules = git_decorations ? git_rules_for(host_path) : nullptr;
  // The descriptor belongs to the directory handle: it is closed with it and must not be closed
  // separately.
  const int fd = ::dirfd(dir.get());
  struct Named {
    std::string name;
    unsigned char type;
  };
  // Names are copied out first because the next readdir may overwrite the entry, and because the
  // threads below need a fixed list to divide.
  std::vector<Named> names;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    if (!show_hidden && is_hidden(name)) continue;
    names.push_back({std::string(name), e->d_type});
  }
  // One slot per name: each call writes only its own, so no lock is needed and the reading order
  // is kept. A slot left empty marks an entry that vanished.
  std::vector<std::optional<TreeEntry>> examined(names.size());
  for_each_in_parallel(names.size(), [&](std::size_t i) {
    struct stat st {};
    TreeEntry entry{.name = names[i].name};
    // The link is followed first, so a link to a folder is a "dir"; the second stat succeeds where
    // only the target is out of reach. Whatever is not a folder, a socket for instance, counts as
    // "file".
    if (::fstatat(fd, entry.name.c_str(), &st, 0) == 0) {
      entry.kind = S_ISDIR(st.st_mode) ? "dir" : "file";
    } else if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.kind = "symlink";
    } else {
      return;  // gone since the folder was read
    }
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.mtime = unix_ms(st.st_mtim);
    examined[i] = std::move(entry);
  });
  std::vector<TreeEntry> entries;
  entries.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!examined[i]) continue;
    TreeEntry& entry = *examined[i];
    // Git judges a link as a link, not as its target, so the entry's own type is passed here: the
    // pattern "build/" does not match a link named build, although its kind is "dir".
    if (rules)
      entry.gitignored = rules->is_ignored(entry.name, own_type_is(fd, names[i].name, names[i].type, DT_DIR, S_IFDIR));
    entries.push_back(std::move(entry));
  }
  sort_listing(
      entries, [](const TreeEntry& t) { return kind_rank(t.kind); },
      [](const TreeEntry& t) -> std::string_view { return t.name; });
  return entries;
}

Result<std::vector<std::string>> read_subdir_names(const stdfs::path& host_path, bool show_hidden) {
  DirHandle dir(::opendir(host_path.c_str()));
  if (!dir) {
    const std::string error = last_os_error();
    logger()->debug("list_subdirs({}) read_dir failed: {}", host_path.string(), error);
    return fail(error);
  }
  const int fd = ::dirfd(dir.get());
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    if (!show_hidden && is_hidden(name)) continue;
    // Plain folders and files are settled by the listed type; only links cost a stat of their
    // target. Dangling links and links to files are left out.
    bool is_dir = own_type_is(fd, e, DT_DIR, S_IFDIR);
    if (!is_dir && own_type_is(fd, e, DT_LNK, S_IFLNK)) {
      struct stat target {};
      is_dir = ::fstatat(fd, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    if (is_dir) names.emplace_back(name);
  }
  // With the same rank for every name, the lower-case name alone decides.
  sort_listing(
      names, [](const std::string&) { return 0; }, [](const std::string& n) -> std::string_view { return n; });
  return names;
}

ordered_json tree_entry_json(const TreeEntry& entry) {
  return ordered_json{{"name", entry.name},
                      {"kind", entry.kind},
                      {"size", entry.size},
                      {"mtime", entry.mtime},
                      {"gitignored", entry.gitignored}};
}

Result<ordered_json> fs_read_dir(const host::Invocation& inv) {
  const auto path = TRY(inv.arg<std::string>("path"));
  const auto show_hidden = TRY(inv.arg<bool>("showHidden"));
  // A missing gitDecorations means false, which also spares the search for a repository.
  const auto decorations = TRY(inv.arg<std::optional<bool>>("gitDecorations")).value_or(false);
  const stdfs::path host_path = TRY(mapped_path_arg(inv, path));
  ordered_json out = ordered_json::array();
  for (const auto& entry : TRY(read_tree_dir(host_path, show_hidden, decorations)))
    out.push_back(tree_entry_json(entry));
  return out;
}

Result<ordered_json> list_subdirs(const host::Invocation& inv) {
  const auto path = TRY(inv.arg<std::string>("path"));
  const auto show_hidden = TRY(inv.arg<bool>("showHidden"));
  const stdfs::path host_path = TRY(mapped_path_arg(inv, path));
  return ordered_json(TRY(read_subdir_names(host_path, show_hidden)));
}

}  // namespace torvanel::fs
