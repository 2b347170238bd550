#pragma once
// The detail view of one commit: git's own rendering of it (header, message, statistics and
// patch), and the list of files it changed with their status letters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "modules/git/diff.hpp"
#include "modules/git/error.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::git {

struct CommitFileEntry {
  std::string path;
  std::optional<std::string> original_path;  // renames and copies
  std::string status;                        // the letter alone
  std::string status_label;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  bool is_binary = false;
};

// "Added", "Copied", "Deleted", "Modified", "Renamed", "Type changed", "Unmerged", else
// "Status <letter>".
std::string commit_status_label(std::string_view letter);

// Parses NUL-separated `diff-tree -z --raw --numstat` output (plain name-status tokens are read
// like raw records): status groups until the first token holding a TAB, numeric-statistics
// records from there on, which only ever complete entries the groups made. Tokens are decoded
// one by one (invalid UTF-8 becomes U+FFFD).
std::vector<CommitFileEntry> parse_commit_files(std::string_view output);

// "git show: invalid commit identifier" for a `sha` that is not 1 to 64 hex digits.
GitResult<GitPatch> git_op_show_commit(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                       std::string_view sha, const workspace::WorkspaceEnv& env);

// "git diff-tree: invalid commit sha" for a `sha` that is not 1 to 64 hex digits.
GitResult<std::vector<CommitFileEntry>> git_op_commit_files(workspace::WorkspaceRegistry& registry,
                                                            std::string_view repo_root, std::string_view sha,
                                                            const workspace::WorkspaceEnv& env);

ordered_json to_json(const CommitFileEntry& entry);
ordered_json to_json(const std::vector<CommitFileEntry>& entries);

}  // namespace torvanel::git
