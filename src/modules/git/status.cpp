/*
 * Runs git status in its NUL-separated porcelain v2 form and turns the output into a
 * GitRepoStatus. The parser walks the records in order: header lines fill branch, upstream and
 * counts, and the other known records each add at most one changed file through
 * change_entry_from_xy. Records it does not know or cannot read are skipped, so parsing itself has
 * no error result. git_op_status adds what the text does not tell, the folder and whether the
 * output was cut. The tables at the end fix the JSON keys.
 */
#include "modules/git/status.hpp"

#include <algorithm>

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/git/output_fields.hpp"
#include "modules/git/runner.hpp"

namespace torvanel::git {

namespace {

// Each prefix ends in its blank, so cutting off its length leaves exactly the value: "#
// branch.head main" gives "main".
constexpr std::string_view kHeadHeader = "# branch.head ";
constexpr std::string_view kUpstreamHeader = "# branch.upstream ";
constexpr std::string_view kAheadBehindHeader = "# branch.ab ";

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while a letter such as
// 0x4D gives 0x40.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte length of the UTF-8 character that starts `text` (1 for a byte that starts none).
std::size_t first_char_length(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char lead = static_cast<unsigned char>(text[0]);
  // The lead byte alone decides: 0x4D gives 1, 0xC3 gives 2, 0xE2 gives 3. The clamp below keeps a
  // character cut off at the end of the text from reaching past it.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, text.size());
}

// One letter of XY as its text, with "." shown as a blank.
std::string status_letter(std::string_view letter) { return letter == "." ? std::string(" ") : std::string(letter); }

// X and Y from the first two bytes of an entry; false when the entry is too short or its third
// byte continues a character (git never writes that).
bool read_xy(std::string_view entry, std::string& x, std::string& y) {
  if (entry.size() < 2) return false;
  if (entry.size() > 2 && is_continuation(static_cast<unsigned char>(entry[2]))) return false;
  const std::string xy = utf8_lossy(entry.substr(0, 2));
  std::string_view rest = xy;
  // X and Y are taken by character, as the decoded text need not be one byte per letter. If the
  // two bytes form a single character, it becomes X and Y is a blank.
  const std::size_t x_length = first_char_length(rest);
  x = status_letter(rest.substr(0, x_length));
  rest.remove_prefix(x_length);
  y = rest.empty() ? std::string(" ") : status_letter(rest.substr(0, first_char_length(rest)));
  return true;
}

// What follows the `blanks`-th blank of the entry, or none when it has fewer.
std::optional<std::string_view> after_blanks(std::string_view entry, int blanks) {
  // Only the leading blanks are counted, so a path with blanks of its own stays whole: "a b c d"
  // with 2 gives "c d".
  std::size_t pos = 0;
  for (int i = 0; i < blanks; ++i) {
    pos = entry.find(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
  }
  return entry.substr(pos);
}

// Reads "+2 -1" as ahead 2 and behind 1. The signs are stripped before the count is read, and a
// missing piece leaves its field as it was.
void read_ahead_behind(std::string_view rest, GitRepoStatus& status) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < rest.size() && pieces.size() < 2) {
    while (i < rest.size() && is_ascii_space(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !is_ascii_space(rest[i])) ++i;
    if (i > start) pieces.push_back(rest.substr(start, i - start));
  }
  if (pieces.empty()) return;
  std::string_view ahead = pieces[0];
  while (ahead.starts_with('+')) ahead.remove_prefix(1);
  status.ahead = read_count(ahead);
  if (pieces.size() > 1) {
    std::string_view behind = pieces[1];
    while (behind.starts_with('-')) behind.remove_prefix(1);
    status.behind = read_count(behind);
  }
}

// Adds the entry of a "1 ", "2 " or "u " record: XY, then the path after `blanks` blanks.
bool add_changed_entry(std::string_view entry, int blanks, std::optional<std::string> original_path,
                       GitRepoStatus& status) {
  std::string x, y;
  if (!read_xy(entry, x, y)) return false;
  auto path = after_blanks(entry, blanks);
  if (!path) return false;
  // Reached only when both the letters and the path were found, so a record cut short adds nothing
  // instead of a half-filled entry.
  status.changed_files.push_back(
      change_entry_from_xy(std::move(x), std::move(y), decode_field(*path), std::move(original_path)));
  return true;
}

}  // namespace

// The letters come with a blank for "no change". "M" and " " is staged only, " " and "M" unstaged
// only, "M" and "M" both; "?" and "?" is untracked and unstaged but not staged. The label is the
// first match in the chain, so its order matters: "R" with "M" reads "Modified", "D" with "U"
// reads "Deleted", and a type change "T" falls through to "Changed".
GitChangedFile change_entry_from_xy(std::string x, std::string y, std::string path,
                                    std::optional<std::string> original_path) {
  GitChangedFile file;
  file.staged = (x != " " && x != "?") || (x == "?" && y != "?");
  file.unstaged = y != " ";
  file.untracked = x == "?" && y == "?";
  auto either = [&](std::string_view letter) { return x == letter || y == letter; };
  if (file.untracked) file.status_label = "Untracked";
  else if (x == "A") file.status_label = "Added";
  else if (either("M")) file.status_label = "Modified";
  else if (either("D")) file.status_label = "Deleted";
  else if (either("R")) file.status_label = "Renamed";
  else if (either("C")) file.status_label = "Copied";
  else if (either("U")) file.status_label = "Unmerged";
  else file.status_label = "Changed";
  // The moves of `x` and `y` come last because the `either` lambda looks at them by reference.
  file.path = std::move(path);
  file.original_path = std::move(original_path);
  file.index_status = std::move(x);
  file.worktree_status = std::move(y);
  return file;
}

GitRepoStatus parse_porcelain_v2_status(std::string_view output) {
  GitRepoStatus status;
  // At most one entry per record: reserving spares the moves of a growing list.
  status.changed_files.reserve(static_cast<std::size_t>(std::count(output.begin(), output.end(), '\0')));
  std::size_t pos = 0;
  bool exhausted = false;
  // The next NUL-terminated record; after the last NUL one more (empty) record, then none.
  auto next_record = [&]() -> std::optional<std::string_view> {
    // For "a", NUL, "b", NUL this yields "a", "b", an empty record and then none. The length test
    // in the loop drops the empty one.
    if (exhausted) return std::nullopt;
    auto end = output.find('\0', pos);
    if (end == std::string_view::npos) {
      exhausted = true;
      return output.substr(pos);
    }
    std::string_view record = output.substr(pos, end - pos);
    pos = end + 1;
    return record;
  };

  while (auto next = next_record()) {
    std::string_view record = *next;
    if (record.size() < 2) continue;
    // The three known headers are tested before the general "# " branch, which would otherwise
    // swallow them.
    if (record.starts_with(kHeadHeader)) {
      status.branch = decode_field(record.substr(kHeadHeader.size()));
      status.is_detached = status.branch == "(detached)";
    } else if (record.starts_with(kUpstreamHeader)) {
      status.upstream = decode_field(record.substr(kUpstreamHeader.size()));
    } else if (record.starts_with(kAheadBehindHeader)) {
      read_ahead_behind(record.substr(kAheadBehindHeader.size()), status);
    } else if (record.starts_with("# ")) {
      continue;
    } else if (record.starts_with("1 ")) {
      // Seven blanks lie before the path: after XY, the submodule field, three modes and two
      // object names. A "2 " record has a similarity score as well, hence 8; a "u " record has
      // four modes and three object names, hence 9.
      add_changed_entry(record.substr(2), 7, std::nullopt, status);
    } else if (record.starts_with("2 ")) {
      // The original path is the next record, taken whatever becomes of this one.
      std::string original = decode_field(next_record().value_or(std::string_view()));
      add_changed_entry(record.substr(2), 8, std::move(original), status);
    } else if (record.starts_with("u ")) {
      add_changed_entry(record.substr(2), 9, std::nullopt, status);
    } else if (record.starts_with("? ")) {
      // Untracked records carry no XY letters, so both are supplied here.
      status.changed_files.push_back(change_entry_from_xy("?", "?", decode_field(record.substr(2)), std::nullopt));
    }
  }
  return status;
}

GitResult<GitRepoStatus> git_op_status(const RepoDir& repo) {
  // "-z" keeps git from quoting unusual paths, "--branch" adds the headers the parser reads, and
  // "--untracked-files=all" lists the files inside an untracked folder one by one instead of the
  // folder alone.
  auto run = run_git(repo.distro, repo.cwd, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"});
  if (!run) return git_fail(std::move(run).error());
  if (auto checked = check_git_output(*run, "git status failed"); !checked) return git_fail(std::move(checked).error());
  GitRepoStatus status = parse_porcelain_v2_status(run->out);
  status.repo_root = repo.cwd;
  // When set, the output went past the cap and changed_files may lack entries.
  status.truncated = run->stdout_truncated;
  return status;
}

constexpr auto json_fields(jsonrecord::Of<GitChangedFile> r) {
  return r.table(
      "GitChangedFile", r.field("path", &GitChangedFile::path),
      r.nullable("originalPath", &GitChangedFile::original_path), r.field("indexStatus", &GitChangedFile::index_status),
      r.field("worktreeStatus", &GitChangedFile::worktree_status), r.field("staged", &GitChangedFile::staged),
      r.field("unstaged", &GitChangedFile::unstaged), r.field("untracked", &GitChangedFile::untracked),
      r.field("statusLabel", &GitChangedFile::status_label));
}

constexpr auto json_fields(jsonrecord::Of<GitRepoStatus> r) {
  return r.table("GitRepoStatus", r.field("repoRoot", &GitRepoStatus::repo_root),
                 r.field("branch", &GitRepoStatus::branch), r.nullable("upstream", &GitRepoStatus::upstream),
                 r.field("ahead", &GitRepoStatus::ahead), r.field("behind", &GitRepoStatus::behind),
                 r.field("isDetached", &GitRepoStatus::is_detached), r.field("truncated", &GitRepoStatus::truncated),
                 r.field("changedFiles", &GitRepoStatus::changed_files));
}

ordered_json to_json(const GitChangedFile& file) { return jsonrecord::write(file); }
ordered_json to_json(const GitRepoStatus& status) { return jsonrecord::write(status); }

}  // namespace torvanel::git
