/*
 * Builds one page of commit history by running git log and turning its text into entries. The
 * operation checks the repository first, then the cursor, and only then starts git with a format
 * of separator-joined fields. The parser walks the output line by line: a line holding the
 * separator opens an entry, and a later statistics line fills in the counts of the newest entry.
 * Failures that only mean there is no history become an empty page.
 */
#include "modules/git/log.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/git/output_fields.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/runner.hpp"

namespace torvanel::git {

namespace {

// Tells a record line from a statistics line in parse_git_log as well as parting the fields, so it
// must stay the same character as the %x1f in kLogFormat.
constexpr char kUnitSeparator = '\x1f';
constexpr std::size_t kShortShaLength = 7;
// Id, author name, email, time, parents, subject: read_record picks them by position, so a change
// of order here needs the same change there. The subject stays last because it is the one field
// allowed to contain the separator.
constexpr std::string_view kLogFormat = "--format=%H%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s";

// git's wording for "there is nothing to list": no commits yet, or a cursor without a parent.
constexpr std::array<std::string_view, 4> kEmptyHistoryPhrases{"does not have any commits yet", "bad default revision",
                                                               "unknown revision", "ambiguous argument 'head'"};

// The fields of a record line: at most six, the last one taking the rest of the line.
std::array<std::string_view, 6> record_fields(std::string_view line) {
  // Fields that the line does not reach stay empty views, so a short record can still be indexed
  // up to 5.
  std::array<std::string_view, 6> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i + 1 == fields.size()) {
      fields[i] = line;
      break;
    }
    std::size_t cut = line.find(kUnitSeparator);
    fields[i] = line.substr(0, cut);
    // The last piece has already been stored, as substr with npos takes the rest. Stopping here
    // keeps cut + 1 from wrapping round to 0.
    if (cut == std::string_view::npos) break;
    line.remove_prefix(cut + 1);
  }
  return fields;
}

// The returned entry owns copies of its texts, so it outlives the decoded line that the views
// point into.
std::optional<CommitLogEntry> read_record(std::string_view line) {
  auto fields = record_fields(line);
  if (!is_hex_commit_id(fields[0])) return std::nullopt;
  CommitLogEntry entry;
  entry.sha = std::string(fields[0]);
  // Cuts by length alone, so an id shorter than seven digits is kept whole.
  entry.short_sha = entry.sha.substr(0, kShortShaLength);
  entry.author = std::string(fields[1]);
  entry.author_email = std::string(fields[2]);
  // A record cut short before its time field reads as time 0.
  entry.timestamp_secs = read_signed(fields[3]);
  // Parents are separated by spaces: a merge yields two or more, and a root commit yields an empty
  // list.
  for (auto parent : split_ascii_space(fields[4])) entry.parents.emplace_back(parent);
  entry.subject = std::string(fields[5]);
  return entry;
}

// " 3 files changed, 10 insertions(+), 2 deletions(-)" replaces the record's three counts.
void read_shortstat(std::string_view line, CommitLogEntry& entry) {
  // Git leaves out a part whose count is zero, so the counts are cleared first. With "1 file
  // changed, 4 insertions(+)" the result is 1, 4 and 0.
  entry.files_changed = entry.insertions = entry.deletions = 0;
  std::size_t start = 0;
  // The last part sets end to the line's size and start to one past it, which ends the loop.
  while (start <= line.size()) {
    std::size_t end = line.find(',', start);
    if (end == std::string_view::npos) end = line.size();
    std::string_view part = trim_ascii_space(line.substr(start, end - start));
    auto tokens = split_ascii_space(part);
    // An empty part has no first token, so "0" stands in for it; front() on an empty vector would
    // be undefined.
    std::uint32_t count = read_count(tokens.empty() ? std::string_view("0") : tokens.front());
    // Matching the singular stem covers both "1 file changed" and "3 files changed".
    if (part.find("file") != std::string_view::npos) entry.files_changed = count;
    else if (part.find("insertion") != std::string_view::npos) entry.insertions = count;
    else if (part.find("deletion") != std::string_view::npos) entry.deletions = count;
    start = end + 1;
  }
}

bool says_history_is_empty(std::string_view stderr_bytes) {
  // Lowercasing makes the match independent of case, which is why the phrases are written in lower
  // case, "argument 'head'" included.
  const std::string text = ascii_lower(utf8_lossy(stderr_bytes));
  for (auto phrase : kEmptyHistoryPhrases)
    if (text.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace

bool is_hex_commit_id(std::string_view text) {
  // The length limit leaves room for a full SHA-256 id of 64 digits as well as the 40 digits of
  // SHA-1.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!is_hex_digit(c)) return false;
  return true;
}

std::uint32_t log_count(std::optional<std::uint32_t> limit) {
  // An absent limit takes the default, while an explicit 0 is clamped to 1.
  if (!limit) return kDefaultLogCount;
  return std::clamp<std::uint32_t>(*limit, 1, kMaxLogCount);
}

std::vector<std::string> git_log_args(std::uint32_t count, const std::optional<std::string>& cursor) {
  std::vector<std::string> args{"log", "--no-color", "--shortstat", fmt::format("--max-count={}", count),
                                std::string(kLogFormat)};
  // The cursor commit itself is on the previous page; this one starts at its first parent.
  if (cursor) args.push_back(*cursor + "^");
  return args;
}

std::vector<CommitLogEntry> parse_git_log(std::string_view output) {
  std::vector<CommitLogEntry> entries;
  std::size_t start = 0;
  // Each round moves start past the line before any continue, so blank lines and skipped records
  // cannot stall the loop.
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view raw = output.substr(start, end - start);
    start = end + 1;
    while (raw.ends_with('\r')) raw.remove_suffix(1);
    if (raw.empty()) continue;
    const std::string line = decode_field(raw);
    // Tested before the statistics wording, so a commit whose subject says "2 files changed" is
    // still read as a record.
    if (line.find(kUnitSeparator) != std::string::npos) {
      if (auto entry = read_record(line)) entries.push_back(std::move(*entry));
    } else if (!entries.empty() &&
               (line.find("file changed") != std::string::npos || line.find("files changed") != std::string::npos)) {
      // Git prints the statistics after their record, so they go to the newest entry. An entry
      // with no such line keeps its zero counts.
      read_shortstat(line, entries.back());
    }
  }
  return entries;
}

GitResult<std::vector<CommitLogEntry>> git_op_log(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                                  const std::optional<std::string>& before_sha,
                                                  std::optional<std::uint32_t> limit,
                                                  const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  const std::uint32_t count = log_count(limit);
  std::optional<std::string> cursor;
  if (before_sha && !before_sha->empty()) {
    // The cursor becomes a git argument with "^" appended, so anything but hexadecimal digits is
    // turned away before git runs.
    if (!is_hex_commit_id(*before_sha)) return git_fail(GitError::command_failed("git log", "invalid cursor sha"));
    cursor = *before_sha;
  }

  auto run = TRY(run_git(repo.distro, repo.cwd, git_log_args(count, cursor)));
  // Checked before the exit code, so a run stopped by the time limit is reported as such and not
  // judged by its messages.
  if (run.timed_out) return git_fail(GitError::timed_out("git log"));
  if (run.exit_code != 0) {
    // For a root commit as cursor, "<sha>^" names nothing and git fails with an unknown revision.
    // That is the end of the history, so the answer is an empty page.
    if (says_history_is_empty(run.err)) return std::vector<CommitLogEntry>{};
    TRY_STATUS(check_git_output(run, "git log failed"));
  }
  return parse_git_log(run.out);
}

// These names are the JSON keys the front end reads, in camel case and apart from the C++ member
// names.
constexpr auto json_fields(jsonrecord::Of<CommitLogEntry> r) {
  return r.table(
      "CommitLogEntry", r.field("sha", &CommitLogEntry::sha), r.field("shortSha", &CommitLogEntry::short_sha),
      r.field("author", &CommitLogEntry::author), r.field("authorEmail", &CommitLogEntry::author_email),
      r.field("timestampSecs", &CommitLogEntry::timestamp_secs), r.field("parents", &CommitLogEntry::parents),
      r.field("subject", &CommitLogEntry::subject), r.field("filesChanged", &CommitLogEntry::files_changed),
      r.field("insertions", &CommitLogEntry::insertions), r.field("deletions", &CommitLogEntry::deletions));
}

ordered_json to_json(const CommitLogEntry& entry) { return jsonrecord::write(entry); }
ordered_json to_json(const std::vector<CommitLogEntry>& entries) { return jsonrecord::write(entries); }

}  // namespace torvanel::git
