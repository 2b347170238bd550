#pragma once
// One page of history for the git panel: newest first from HEAD, or from the first parent of
// the cursor commit the front end already holds, with each commit's short statistics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "modules/git/error.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

inline constexpr std::uint32_t kDefaultLogCount = 30;
inline constexpr std::uint32_t kMaxLogCount = 200;

struct CommitLogEntry {
  std::string sha;
  std::string short_sha;
  std::string author;
  std::string author_email;
  std::int64_t timestamp_secs = 0;
  std::vector<std::string> parents;
  std::string subject;
  std::uint32_t files_changed = 0;
  std::uint32_t insertions = 0;
  std::uint32_t deletions = 0;
};

// 1 to 64 ASCII hexadecimal digits, either case: a full or abbreviated commit id, and nothing
// git could read as another revision or an option.
bool is_hex_commit_id(std::string_view text);

// The page size for a requested limit: 30 when absent, at least 1, at most 200.
std::uint32_t log_count(std::optional<std::uint32_t> limit);

// The argument list of one page.
std::vector<std::string> git_log_args(std::uint32_t count, const std::optional<std::string>& cursor);

// Parses `git log --shortstat` output in the record format of git_log_args. Each line is
// decoded on its own (invalid UTF-8 becomes U+FFFD), so one odd commit message cannot empty
// the page; a record with a bad id is skipped.
std::vector<CommitLogEntry> parse_git_log(std::string_view output);

// "invalid cursor sha" (no git run) for a cursor that is not a commit id; an empty page for a
// repository without commits and for a cursor at the root or unknown.
GitResult<std::vector<CommitLogEntry>> git_op_log(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                                  const std::optional<std::string>& before_sha,
                                                  std::optional<std::uint32_t> limit,
                                                  const workspace::WorkspaceEnv& env);

ordered_json to_json(const CommitLogEntry& entry);
ordered_json to_json(const std::vector<CommitLogEntry>& entries);

}  // namespace torvanel::git
