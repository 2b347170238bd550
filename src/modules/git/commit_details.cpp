/*
 * Shows one commit as git's own patch text, or lists its changed files with status and line
 * counts. For the list, git's output is split into tokens, a first pass builds entries from the
 * status groups, and a second pass finds those entries by path and fills in the counts. The tokens
 * are views into the output, so that buffer must outlive the parse; the entries own their strings.
 */
#include "modules/git/commit_details.hpp"

#include <span>

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/git/log.hpp"
#include "modules/git/output_fields.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/runner.hpp"

namespace torvanel::git {

namespace {

// Empty tokens are kept. Text made of a, NUL, b, NUL gives "a", "b" and a last empty token, and
// empty text gives one empty token.
std::vector<std::string_view> nul_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) {
      tokens.push_back(text.substr(start));
      return tokens;
    }
    tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The first character of a status token ("R100" -> "R"). A raw record (":100644 100644 <old> <new> R100")
// carries the status as its last blank-separated field.
std::string status_letter(std::string_view token) {
  // Without a blank, rfind gives npos and npos + 1 wraps to 0, so the whole token is kept.
  if (token.starts_with(':')) token = token.substr(token.rfind(' ') + 1);
  const std::string text = decode_field(token);
  return text.substr(0, utf8_substr(text, 0, 1).size());
}

// Each group is a status and one path, or for R and C the old path and then the new one: "R100",
// "a.c", "b.c" gives path b.c with original path a.c.
std::vector<CommitFileEntry> read_name_status(std::span<const std::string_view> tokens) {
  std::vector<CommitFileEntry> entries;
  std::size_t i = 0;
  // Skips empty tokens, so the one after a trailing NUL is not taken for a status. Each call moves
  // i on, so the order of the calls below decides what a token means.
  auto next_token = [&]() -> std::optional<std::string_view> {
    while (i < tokens.size() && tokens[i].empty()) ++i;
    if (i == tokens.size()) return std::nullopt;
    return tokens[i++];
  };
  while (auto status = next_token()) {
    CommitFileEntry entry;
    entry.status = status_letter(*status);
    entry.status_label = commit_status_label(entry.status);
    if (entry.status == "R" || entry.status == "C") {
      auto old_path = next_token();
      // A group that is cut short ends the pass, and its unfinished entry is dropped.
      if (!old_path) break;
      entry.original_path = decode_field(*old_path);
    }
    auto path = next_token();
    if (!path) break;
    entry.path = decode_field(*path);
    entries.push_back(std::move(entry));
  }
  return entries;
}

void apply_numstat(std::span<const std::string_view> tokens, std::vector<CommitFileEntry>& entries) {
  std::size_t i = 0;
  while (i < tokens.size()) {
    std::string_view record = tokens[i];
    std::size_t first_tab = record.find('\t');
    std::string_view added_text = record.substr(0, first_tab);
    std::string_view removed_text = "0", path_text;
    if (first_tab != std::string_view::npos) {
      std::string_view rest = record.substr(first_tab + 1);
      std::size_t second_tab = rest.find('\t');
      removed_text = rest.substr(0, second_tab);
      if (second_tab != std::string_view::npos) path_text = rest.substr(second_tab + 1);
    }

    // Git prints "-" for both counts of a binary file. They are not parsed as numbers; the counts
    // become 0 and the flag is set.
    const bool binary = added_text == "-" && removed_text == "-";
    const std::uint32_t added = binary ? 0 : read_count(added_text);
    const std::uint32_t removed = binary ? 0 : read_count(removed_text);

    std::optional<std::string> path, old_path;
    // A record "3 TAB 1 TAB a.c" carries its path and takes one token. "3 TAB 1 TAB" ends in an
    // empty path, so the old and new paths are read from the next two tokens and i moves on by 3.
    if (!path_text.empty()) {
      path = decode_field(path_text);
      i += 1;
    } else {
      // A rename or copy: the old path and the new path follow as tokens of their own.
      old_path = i + 1 < tokens.size() ? decode_field(tokens[i + 1]) : std::string();
      // The empty token after the last NUL also comes this way: it finds no path, and the step of
      // 3 ends the loop.
      if (i + 2 < tokens.size() && !tokens[i + 2].empty()) path = decode_field(tokens[i + 2]);
      i += 3;
    }
    if (!path) continue;
    for (auto& entry : entries) {
      if (entry.path != *path) continue;
      entry.added = added;
      entry.removed = removed;
      entry.is_binary = binary;
      // An original path from the status group is kept; this fills it in only when that pass left
      // none.
      if (old_path && !entry.original_path && !old_path->empty() && *old_path != *path) entry.original_path = *old_path;
      break;
    }
  }
}

}  // namespace

std::string commit_status_label(std::string_view letter) {
  if (letter == "A") return "Added";
  if (letter == "C") return "Copied";
  if (letter == "D") return "Deleted";
  if (letter == "M") return "Modified";
  if (letter == "R") return "Renamed";
  if (letter == "T") return "Type changed";
  if (letter == "U") return "Unmerged";
  return "Status " + std::string(letter);
}

std::vector<CommitFileEntry> parse_commit_files(std::string_view output) {
  const auto tokens = nul_tokens(output);
  // With no TAB in any token the statistics part is empty and every entry keeps its zero counts.
  std::size_t numstat_start = tokens.size();
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].find('\t') != std::string_view::npos) {
      numstat_start = i;
      break;
    }
  const std::span<const std::string_view> all(tokens);
  auto entries = read_name_status(all.first(numstat_start));
  apply_numstat(all.subspan(numstat_start), entries);
  return entries;
}

GitResult<GitPatch> git_op_show_commit(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                       std::string_view sha, const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  if (!is_hex_commit_id(sha)) return git_fail(GitError::command_failed("git show", "invalid commit identifier"));
  // The closing "--" tells git that the id before it is a revision and not a file name.
  auto run = TRY(run_git(repo.distro, repo.cwd,
                         {"show", "--no-color", "--no-ext-diff", "--patch-with-stat", std::string(sha), "--"}));
  TRY_STATUS(check_git_output(run, "git show failed"));
  return GitPatch{utf8_lossy(run.out), run.stdout_truncated};
}

GitResult<std::vector<CommitFileEntry>> git_op_commit_files(workspace::WorkspaceRegistry& registry,
                                                            std::string_view repo_root, std::string_view sha,
                                                            const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  if (!is_hex_commit_id(sha)) return git_fail(GitError::command_failed("git diff-tree", "invalid commit sha"));
  // Git drops the numeric statistics when "--name-status" comes with "--numstat"; raw records carry
  // the same status letters and are printed beside them. "-M" reports a moved file as one rename.
  auto run = TRY(run_git(repo.distro, repo.cwd,
                         {"diff-tree", "--no-commit-id", "-r", "-z", "-M", "--raw", "--numstat", std::string(sha)}));
  TRY_STATUS(check_git_output(run, "git diff-tree failed"));
  return parse_commit_files(run.out);
}

// original_path is optional, hence r.nullable. A new member needs its own line here to be in the
// table.
constexpr auto json_fields(jsonrecord::Of<CommitFileEntry> r) {
  return r.table("CommitFileEntry", r.field("path", &CommitFileEntry::path),
                 r.nullable("originalPath", &CommitFileEntry::original_path),
                 r.field("status", &CommitFileEntry::status), r.field("statusLabel", &CommitFileEntry::status_label),
                 r.field("added", &CommitFileEntry::added), r.field("removed", &CommitFileEntry::removed),
                 r.field("isBinary", &CommitFileEntry::is_binary));
}

ordered_json to_json(const CommitFileEntry& entry) { return jsonrecord::write(entry); }
ordered_json to_json(const std::vector<CommitFileEntry>& entries) { return jsonrecord::write(entries); }

}  // namespace torvanel::git
