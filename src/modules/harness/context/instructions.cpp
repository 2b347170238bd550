/*
 * Collects the instruction files that apply to a workspace by walking up from its root, then
 * reading from the farthest folder down to the root. A Loader carries one budget through the whole
 * walk, so what an ancestor uses is no longer there for the folders below it. The result is kept
 * in the ContextCache under the root's normalised path, and the same key drops it together with
 * the snapshot. The locks guard only the maps and are not held while files are read.
 */
#include "modules/harness/context/instructions.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/harness/repo_index/repo_index.hpp"
#include "modules/security/path_policy.hpp"

namespace torvanel::harness {

namespace {

// Within a folder the files are read in this order, so earlier names get the budget first.
constexpr std::array<std::string_view, 3> kInstructionNames = {"TORVANEL.md", "AGENTS.md", "CLAUDE.md"};
// The read is bounded: enough for any budget in characters plus generous leading blank space.
constexpr std::size_t kReadSlackBytes = 1 << 20;

// Keeps a lone slash: "/a//" gives "/a" and "///" gives "/".
std::string strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The folder above `folder` (without trailing "/"), or nothing for "/" and for "".
std::optional<std::string> parent_folder(const std::string& folder) {
  if (folder.empty() || folder == "/") return std::nullopt;
  const auto slash = folder.rfind('/');
  // A bare relative name has "" above it, where the walk in load_project_instructions ends.
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return std::string("/");
  return strip_trailing_slashes(folder.substr(0, slash));
}

bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// A file above the workspace is trusted when both the name and what it points at belong to
// this user or to root.
bool owned_by_user_or_root(const std::string& path) {
  struct stat link_info {};
  struct stat target_info {};
  if (::lstat(path.c_str(), &link_info) != 0 || ::stat(path.c_str(), &target_info) != 0) return false;
  return trusted_owner(link_info.st_uid) && trusted_owner(target_info.st_uid);
}

// State of one load: the files accepted so far in reading order, the paths already tried, and the
// budget still left.
struct Loader {
  std::vector<InstructionFile> files;
  std::set<std::string> seen;
  std::size_t budget = kInstructionBudget;

  // Returns false once the budget is spent.
  bool add(const std::string& path, std::string_view source, bool check_owner) {
    // The path is noted before the other checks, so a refused or unreadable file is not tried
    // again. Skipping a file returns true, because the load goes on.
    if (!seen.insert(path).second) return true;
    if (check_owner && !owned_by_user_or_root(path)) return true;
    auto text = read_text_capped(path, budget);
    if (!text) return true;
    const std::size_t bytes = text->size();
    files.push_back({path, std::move(*text), std::string(source)});
    // The cut in read_text_capped counts characters, while the budget is charged in bytes. An
    // ASCII file of 5,000 characters leaves 7,000 of 12,000; a text that uses up the rest is still
    // kept and ends the load.
    if (bytes >= budget) {
      budget = 0;
      return false;
    }
    budget -= bytes;
    return true;
  }

  bool add_rules(const std::string& folder, bool check_owner) {
    const std::string rules = path_in_folder(path_in_folder(folder, ".torvanel"), "rules");
    std::error_code ec;
    if (!std::filesystem::is_directory(rules, ec)) return true;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(rules, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->path().extension() == ".md") names.push_back(path_in_folder(rules, name));
    }
    // Directory iteration has no fixed order; sorting makes the same files win the remaining
    // budget on each load.
    std::sort(names.begin(), names.end());
    for (const auto& path : names)
      if (!add(path, "rules", check_owner)) return false;
    return true;
  }
};

}  // namespace

// Clamped before the cast, since a negative time would wrap to a huge unsigned value.
std::uint64_t context_clock_ms() { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms())); }

bool context_entry_fresh(std::uint64_t stamp_ms, std::uint64_t now_ms) {
  // The first test keeps the unsigned subtraction from wrapping when the clock was set back. An
  // entry stamped 10,000 is fresh at 39,999 and stale at 40,000.
  return now_ms <= stamp_ms || now_ms - stamp_ms < kContextCacheMs;
}

std::optional<std::string> read_text_capped(const std::string& path, std::size_t max_chars) {
  // A value from the path check means refusal.
  if (check_path_readable(path)) return std::nullopt;
  // A UTF-8 character takes at most four bytes, so 12,000 characters give a cap of 48,000 +
  // 1,048,576 = 1,096,576 bytes. The comparison keeps the multiplication from overflowing for huge
  // limits.
  const std::size_t cap = max_chars > (SIZE_MAX - kReadSlackBytes) / 4 ? SIZE_MAX - 1 : max_chars * 4 + kReadSlackBytes;
  auto read = read_file_capped(std::filesystem::path(path), cap);
  if (!read) return std::nullopt;
  std::string_view bytes = read->bytes;
  // The byte cap may fall inside a character; the broken tail is dropped so that it does not fail
  // the UTF-8 check below.
  if (read->truncated) bytes = utf8_truncate_bytes(bytes, bytes.size());
  if (!is_valid_utf8(bytes)) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(utf8_substr(trimmed, 0, max_chars));
}

std::vector<InstructionFile> load_project_instructions(ContextCache& caches, std::string_view workspace_root) {
  const std::string key = to_forward_slash_path(workspace_root);
  // Taken before the files are read, so an entry's age counts from the start of its load.
  const std::uint64_t now = context_clock_ms();
  {
    std::lock_guard lock(caches.instructions_mutex);
    if (const auto it = caches.instructions.find(key);
        it != caches.instructions.end() && context_entry_fresh(it->second.loaded_at_ms, now))
      return it->second.files;
  }

  // The root as received, then up to five ancestors; "/" is never one of them.
  std::vector<std::string> folders;
  std::optional<std::string> current = std::string(workspace_root);
  // The limit of six covers the root and five ancestors. For "/a/b" the walk collects "/a/b" and
  // "/a" and stops at "/", so a root of "/" itself yields no files.
  while (current && folders.size() < kInstructionFolders) {
    const std::string stripped = strip_trailing_slashes(*current);
    const auto parent = parent_folder(stripped);
    if (!parent) break;
    folders.push_back(*current);
    current = parent;
  }
  std::reverse(folders.begin(), folders.end());

  Loader loader;
  for (std::size_t i = 0; i < folders.size() && loader.budget > 0; ++i) {
    // After the reversal the root is last; it alone skips the owner check.
    const bool is_root = i + 1 == folders.size();
    const std::string_view source = is_root ? "workspace" : "ancestor";
    bool more = true;
    for (const auto name : kInstructionNames)
      if (!(more = loader.add(path_in_folder(folders[i], name), source, !is_root))) break;
    if (more && loader.budget > 0) more = loader.add_rules(folders[i], !is_root);
    if (!more) break;
  }

  // Two callers that both missed the cache may load at the same time; the later store replaces the
  // earlier one.
  std::lock_guard lock(caches.instructions_mutex);
  caches.instructions.insert_or_assign(key, CachedInstructions{now, loader.files});
  return loader.files;
}

void invalidate_context_cache(ContextCache& caches, std::string_view workspace_root) {
  const std::string key = to_forward_slash_path(workspace_root);
  {
    // The inner block releases this lock before the snapshot lock is taken, so the two are never
    // held together.
    std::lock_guard lock(caches.instructions_mutex);
    caches.instructions.erase(key);
  }
  std::lock_guard lock(caches.snapshots_mutex);
  caches.snapshots.erase(key);
}

void clear_context_caches(ContextCache& caches) {
  {
    std::lock_guard lock(caches.instructions_mutex);
    caches.instructions.clear();
  }
  std::lock_guard lock(caches.snapshots_mutex);
  caches.snapshots.clear();
}

std::string path_in_folder(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder gives the bare name, because a leading slash would turn a relative path into
  // an absolute one.
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

bool is_existing_folder(std::string_view path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

ordered_json to_json(const InstructionFile& file) {
  return ordered_json{{"path", file.path}, {"content", file.content}, {"source", file.source}};
}

}  // namespace torvanel::harness
