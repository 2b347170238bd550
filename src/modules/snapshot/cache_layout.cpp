#include "modules/snapshot/cache_layout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "modules/snapshot/file_tree.hpp"
#include "modules/snapshot/snapshot_git.hpp"

namespace torvanel::snapshot {

namespace fs = std::filesystem;

namespace {

// Cache folders hold copies of the user's files: private to the user.
constexpr mode_t kPrivateFolder = 0700;

// Moves a legacy folder to its new place when only the legacy one exists: a rename, or a
// copy across file systems. The legacy folder goes only once the new one is complete; a
// copy that fails half-way is removed again, so the next start tries anew.
void move_legacy_folder(const fs::path& legacy, const fs::path& target) {
  if (entry_exists(target) || !is_real_folder(legacy)) return;
  if (!create_folders(target.parent_path(), kPrivateFolder)) return;
  if (!rename_no_replace(legacy, target)) {
    if (!copy_tree(legacy, target)) {
      (void)remove_tree(target);
      return;
    }
  }
  if (entry_exists(legacy) && entry_exists(target)) (void)remove_tree(legacy);
}

void move_legacy_file(const fs::path& legacy, const fs::path& target) {
  if (entry_exists(target) || !entry_exists(legacy)) return;
  if (!create_folders(target.parent_path(), kPrivateFolder)) return;
  if (!rename_no_replace(legacy, target)) {
    std::error_code ec;
    fs::copy_file(legacy, target, fs::copy_options::none, ec);
    if (ec) {
      fs::remove(target, ec);
      return;
    }
  }
  if (entry_exists(legacy) && entry_exists(target)) ::unlink(legacy.c_str());
}

std::string read_text_or_empty(const fs::path& path) {
  auto text = read_file_limited(path, 16 * 1024 * 1024);
  return text ? std::move(*text) : std::string();
}

void append_excludes(const fs::path& repository, const std::string& existing,
                     const std::vector<std::string_view>& missing) {
  const fs::path info = repository / "info";
  if (!create_folders(info, 0755)) return;
  const int fd = ::open((info / "exclude").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string bytes;
  // A last line without its line feed would otherwise be glued to the first new pattern.
  if (!existing.empty() && !existing.ends_with('\n')) bytes += '\n';
  for (auto pattern : missing) {
    bytes += pattern;
    bytes += '\n';
  }
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace

std::string workspace_key(std::string_view workspace) { return sha256_hex(workspace); }

fs::path snapshot_cache_root() {
  fs::path local = app_dirs::xdg_data_home();
  if (local.empty()) local = app_dirs::temp_dir();
  return local / "torvanel";
}

fs::path workspace_cache_dir(std::string_view workspace) { return snapshot_cache_root() / workspace_key(workspace); }

fs::path legacy_cache_dir(std::string_view workspace) { return fs::path(std::string(workspace)) / kLegacyDir; }

void migrate_legacy_layout(std::string_view workspace) {
  const fs::path legacy = legacy_cache_dir(workspace);
  const fs::path cache = workspace_cache_dir(workspace);
  if (entry_exists(legacy)) {
    move_legacy_folder(legacy / kRepositoryDir, cache / kRepositoryDir);
    move_legacy_file(legacy / kPendingReviewFile, cache / kPendingReviewFile);
    move_legacy_folder(legacy / kToolOutputDir, cache / kToolOutputDir);
    if (is_real_folder(legacy)) remove_dir_if_empty(legacy);
  }
  ensure_snapshot_repo_config(cache / kRepositoryDir);
}

fs::path snapshot_repo_path(std::string_view workspace) {
  migrate_legacy_layout(workspace);
  return workspace_cache_dir(workspace) / kRepositoryDir;
}

fs::path pending_review_path(std::string_view workspace) {
  migrate_legacy_layout(workspace);
  return workspace_cache_dir(workspace) / kPendingReviewFile;
}

bool config_sets_user_value(std::string_view config_text, std::string_view key, std::string_view value) {
  bool in_user = false;
  for (std::string_view raw : split_lines(config_text)) {
    const std::string_view line = trim_whitespace(raw);
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
    if (line.starts_with('[') && line.ends_with(']')) {
      in_user = ascii_iequals(trim_whitespace(line.substr(1, line.size() - 2)), "user");
      continue;
    }
    if (!in_user) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (ascii_iequals(trim_whitespace(line.substr(0, eq)), key) && trim_whitespace(line.substr(eq + 1)) == value)
      return true;
  }
  return false;
}

std::vector<std::string_view> missing_excludes(std::string_view exclude_text) {
  std::vector<std::string_view> present;
  for (std::string_view raw : split_lines(exclude_text)) {
    const std::string_view line = trim_whitespace(raw);
    if (!line.empty() && !line.starts_with('#')) present.push_back(line);
  }
  std::vector<std::string_view> missing;
  for (std::string_view pattern : kDefaultExcludes)
    if (std::find(present.begin(), present.end(), pattern) == present.end()) missing.push_back(pattern);
  return missing;
}

void ensure_snapshot_repo_config(const fs::path& repository) {
  if (!entry_exists(repository / "HEAD")) return;

  const std::string config = read_text_or_empty(repository / "config");
  if (!config_sets_user_value(config, "name", kSnapshotUserName) ||
      !config_sets_user_value(config, "email", kSnapshotUserEmail)) {
    (void)run_snapshot_git(shadow_command(repository, std::nullopt, {"config", "user.name", kSnapshotUserName}), {},
                           seconds(10));
    (void)run_snapshot_git(shadow_command(repository, std::nullopt, {"config", "user.email", kSnapshotUserEmail}), {},
                           seconds(10));
  }

  const std::string exclude = read_text_or_empty(repository / "info" / "exclude");
  const auto missing = missing_excludes(exclude);
  if (!missing.empty()) append_excludes(repository, exclude, missing);
}

}  // namespace torvanel::snapshot
