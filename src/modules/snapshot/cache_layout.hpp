#pragma once
// Where a workspace's snapshot cache lives: one folder per workspace, outside the workspace,
// under "<local data>/torvanel/<sha-256 of the workspace string>". It holds the shadow bare
// repository ".snapshots", "pending-review.json" and "tool-output". Older versions kept the
// same three entries in "<workspace>/.torvanel/"; they are moved out on first use.
//
// The key hashes the workspace string exactly as the caller passed it: "/a/ws" and "/a/ws/"
// are two workspaces with two caches.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::snapshot {

inline constexpr std::string_view kSnapshotUserName = "Torvanel";
inline constexpr std::string_view kSnapshotUserEmail = "snapshots@torvanel.invalid";
inline constexpr std::string_view kRepositoryDir = ".snapshots";
inline constexpr std::string_view kPendingReviewFile = "pending-review.json";
inline constexpr std::string_view kToolOutputDir = "tool-output";
inline constexpr std::string_view kLegacyDir = ".torvanel";

// Patterns every shadow repository's info/exclude holds, in this order.
inline constexpr std::array<std::string_view, 15> kDefaultExcludes{
    ".torvanel/", ".git/",   "node_modules/", "dist/",  "build/",       "out/",  ".next/", "target/",
    ".turbo/",    ".cache/", "coverage/",     ".venv/", "__pycache__/", "*.log", "*.tmp"};

// 64 lower-case hexadecimal digits of the SHA-256 of the workspace string's bytes.
std::string workspace_key(std::string_view workspace);

// "<local data>/torvanel" (the temporary folder when there is no local data folder). Not
// created.
std::filesystem::path snapshot_cache_root();
// "<root>/<key>". Not created.
std::filesystem::path workspace_cache_dir(std::string_view workspace);
// "<workspace>/.torvanel".
std::filesystem::path legacy_cache_dir(std::string_view workspace);

// Moves the legacy entries into the cache folder (rename, else a copy), removes an emptied
// legacy folder, then configures the repository. Never fails; a failed step is skipped.
void migrate_legacy_layout(std::string_view workspace);

// "<cache>/.snapshots" and "<cache>/pending-review.json", after the migration.
std::filesystem::path snapshot_repo_path(std::string_view workspace);
std::filesystem::path pending_review_path(std::string_view workspace);

// The identity and the default excludes of a shadow repository. Does nothing without a HEAD
// file; never fails.
void ensure_snapshot_repo_config(const std::filesystem::path& repository);

// Whether a git config text sets `key` of the [user] section to `value` (section and key
// compared ignoring ASCII case, the value exactly).
bool config_sets_user_value(std::string_view config_text, std::string_view key, std::string_view value);

// The default excludes missing from an info/exclude text (its lines trimmed, blank lines and
// "#" comments ignored), in table order.
std::vector<std::string_view> missing_excludes(std::string_view exclude_text);

}  // namespace torvanel::snapshot
