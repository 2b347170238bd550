/*
 * Computes what a review shows: the files that differ between a snapshot and the disk, and both
 * texts of one such file. For the list, snapshot_diff first checks that the snapshot still exists,
 * then runs the same diff in two formats; merge_diff_outputs lets numstat decide which files
 * appear and takes only the kind from name-status. For one file, snapshot_diff_file reads the old
 * side from git and the new side from disk, through the path join_workspace_relative has
 * normalised.
 */
#include "modules/snapshot/review.hpp"

#include <sys/stat.h>

#include <charconv>

#include "core/atomic_file.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/snapshot/cache_layout.hpp"
#include "modules/snapshot/snapshot_git.hpp"

namespace torvanel::snapshot {

namespace fs = std::filesystem;

namespace {

// Reads NUL-terminated fields one after another (empty fields included).
class NulFields {
 public:
  explicit NulFields(std::string_view bytes) : rest_(bytes) {}
  bool done() const { return rest_.empty(); }
  // Without a further NUL the whole rest is the field, and an exhausted reader gives an empty one,
  // so a record cut off in the middle needs no check by the caller. The bytes "a", NUL, NUL, "b"
  // give "a", "" and "b".
  std::string_view next() {
    const std::size_t end = rest_.find('\0');
    std::string_view field = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return field;
  }

 private:
  std::string_view rest_;
};

// A line count: decimal digits with an optional leading "+"; anything else (also "-", an
// empty field or an overflow) counts 0.
std::uint64_t parse_count(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end check refuses a number with a tail: "12x" stops at the "x" and counts 0, not 12.
  if (ec != std::errc() || end != field.data() + field.size()) return 0;
  return value;
}

// Only the first letter counts, because git appends a similarity score to renames and copies:
// "R100" becomes "renamed". An empty field or a letter without a case here becomes "modified".
std::string_view status_word(std::string_view field) {
  switch (field.empty() ? '\0' : field.front()) {
    case 'A': return "added";
    case 'C':
    case 'R': return "renamed";
    case 'D': return "deleted";
    case 'T': return "typechange";
    default: return "modified";
  }
}

// stat follows links, so a link to a folder counts as a folder. A path that is no longer on disk
// does not, which keeps deleted files in the review's list.
bool names_existing_folder(std::string_view workspace, std::string_view file) {
  auto joined = join_workspace_relative(workspace, file);
  if (!joined) return false;
  struct stat st;
  return ::stat(joined->target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_nul_early(std::string_view bytes) {
  return bytes.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos;
}

bool is_drive_prefixed(std::string_view text) {
  return text.size() >= 2 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
         text[1] == ':';
}

// The diff of the snapshot against the files on disk, as git prints it with `format`.
Result<std::string> run_diff(std::string_view workspace, const fs::path& repository, std::string_view hash,
                             std::string_view format, std::string_view label) {
  // The work tree "." resolves against the folder git runs in, which is the workspace.
  auto args = shadow_args(repository, ".");
  // NUL-separated output keeps every name as it is on disk (no C quoting of non-ASCII bytes,
  // tabs or quotes); without rename detection a renamed file shows as its deletion and its
  // addition, each of which the review can list and put back.
  for (std::string_view arg :
       {std::string_view("diff"), std::string_view("--ignore-submodules=all"), std::string_view("--no-renames"),
        std::string_view("-z"), format, hash, std::string_view("--")})
    args.emplace_back(arg);
  auto run = TRY(run_snapshot_git_checked(std::move(args), workspace, seconds(60), label));
  return std::move(run.out);
}

}  // namespace

Result<JoinedPath> join_workspace_relative(std::string_view workspace, std::string_view relative) {
  if (relative.starts_with('/') || relative.starts_with('\\') || is_drive_prefixed(relative))
    return fail("path must be relative");
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(at, end - at);
    if (part == "..") {
      // Checked at each component, not on the final result: "a/../../b" pops "a" and fails at the
      // second "..", whatever follows it.
      if (parts.empty()) return fail("path escapes workspace");
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  JoinedPath out;
  out.target = fs::path(std::string(workspace));
  for (auto part : parts) {
    out.target /= std::string(part);
    if (!out.relative.empty()) out.relative += '/';
    out.relative += part;
  }
  return out;
}

constexpr auto json_fields(jsonrecord::Of<SnapshotDiffEntry> r) {
  return r.table("SnapshotDiffEntry", r.field("file", &SnapshotDiffEntry::file),
                 r.field("status", &SnapshotDiffEntry::status), r.field("additions", &SnapshotDiffEntry::additions),
                 r.field("deletions", &SnapshotDiffEntry::deletions));
}

constexpr auto json_fields(jsonrecord::Of<SnapshotFileDiff> r) {
  return r.table("SnapshotFileDiff", r.field("file", &SnapshotFileDiff::file),
                 r.field("isBinary", &SnapshotFileDiff::is_binary),
                 r.field("originalContent", &SnapshotFileDiff::original_content),
                 r.field("modifiedContent", &SnapshotFileDiff::modified_content),
                 r.field("truncated", &SnapshotFileDiff::truncated));
}

ordered_json to_json(const SnapshotDiffEntry& entry) { return jsonrecord::write(entry); }
ordered_json to_json(const SnapshotFileDiff& diff) { return jsonrecord::write(diff); }

std::vector<SnapshotDiffEntry> merge_diff_outputs(std::string_view workspace, std::string_view numstat,
                                                  std::string_view name_status) {
  std::vector<SnapshotDiffEntry> entries;
  std::vector<bool> binary;
  for (NulFields fields(numstat); !fields.done();) {
    const std::string_view record = fields.next();
    // "<added>\t<deleted>\t<path>"; a rename leaves the path empty and names the old and the
    // new path in the next two fields. A path may itself hold tabs.
    const std::size_t tab1 = record.find('\t');
    // Without this guard a missing first tab would make "tab1 + 1" wrap to 0 and the search start
    // over.
    const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : record.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    const std::string_view added = record.substr(0, tab1);
    const std::string_view deleted = record.substr(tab1 + 1, tab2 - tab1 - 1);
    std::string file = utf8_lossy(record.substr(tab2 + 1));
    if (file.empty()) {
      (void)fields.next();
      file = utf8_lossy(fields.next());
    }
    if (file.starts_with(".torvanel/")) continue;
    if (names_existing_folder(workspace, file)) continue;
    entries.push_back({std::move(file), "modified", parse_count(added), parse_count(deleted)});
    // Git prints "-" for both counts of a binary file and parse_count turns them into 0, so this
    // flag is what tells a changed binary file from an entry without changed lines in the last
    // loop. Flags and entries share their index, so the two vectors must grow together.
    binary.push_back(added == "-" || deleted == "-");
  }

  for (NulFields fields(name_status); !fields.done();) {
    const std::string_view kind = fields.next();
    if (kind.empty()) continue;
    std::string_view path = fields.next();
    // Renames and copies carry two paths, the old one first. Reading just one would leave the new
    // path to be taken for the next record's kind.
    if (kind.front() == 'R' || kind.front() == 'C') path = fields.next();
    const std::string name = utf8_lossy(path);
    for (auto& entry : entries) {
      if (entry.file != name) continue;
      entry.status = status_word(kind);
      break;
    }
  }

  std::vector<SnapshotDiffEntry> kept;
  // A change of the file mode alone has both counts 0 and drops out here; a binary file with the
  // same zeros stays.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (binary[i] || entries[i].additions != 0 || entries[i].deletions != 0) kept.push_back(std::move(entries[i]));
  return kept;
}

Result<bool> snapshot_exists(std::string_view workspace, const fs::path& repository, std::string_view hash) {
  if (hash.starts_with('-')) return false;
  auto run =
      TRY(run_snapshot_git(shadow_command(repository, std::nullopt, {"cat-file", "-e", hash}), workspace, seconds(10)));
  return run.succeeded();
}

Result<std::vector<SnapshotDiffEntry>> snapshot_diff(std::string_view workspace, std::string_view hash) {
  const fs::path repository = snapshot_repo_path(workspace);
  // Asked first, so that a snapshot already lost to garbage collection gives this message instead
  // of git's own error text.
  if (!TRY(snapshot_exists(workspace, repository, hash))) return fail(std::string(kSnapshotUnavailable));
  // The workspace may change between the two runs. A file only the first one saw keeps the status
  // "modified", and a file only the second one saw is not listed.
  const std::string numstat = TRY(run_diff(workspace, repository, hash, "--numstat", "git diff --numstat"));
  const std::string kinds = TRY(run_diff(workspace, repository, hash, "--name-status", "git diff --name-status"));
  return merge_diff_outputs(workspace, numstat, kinds);
}

Result<SnapshotFileDiff> snapshot_diff_file(std::string_view workspace, std::string_view hash, std::string_view file) {
  SnapshotFileDiff diff;
  diff.file = std::string(file);
  // The answer names the file as the caller did, apart from the separators: "a\..\b.txt" comes
  // back as "a/../b.txt", while git is asked for "b.txt".
  std::replace(diff.file.begin(), diff.file.end(), '\\', '/');
  const JoinedPath joined = TRY(join_workspace_relative(workspace, file));
  struct stat st;
  if (::stat(joined.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail("Cannot diff a directory");

  std::string original;
  bool original_cut = false;
  if (!hash.starts_with('-')) {
    const fs::path repository = snapshot_repo_path(workspace);
    // Git looks the path up from the root of the snapshot's tree, so it needs the normalised form
    // with "/" and not the caller's text.
    const std::string blob = std::string(hash) + ":" + joined.relative;
    auto args = shadow_command(repository, std::nullopt, {"show", "--no-textconv", blob});
    // The exit status is not judged: a file the snapshot lacks shows as empty.
    auto run = TRY(run_snapshot_git(std::move(args), workspace, seconds(60)));
    original = std::move(run.out);
    original_cut = run.stdout_truncated;
  }

  std::string current;
  bool current_cut = false;
  // A file that cannot be read, such as a deleted one, leaves this side empty, so the diff shows
  // its whole text as removed.
  if (auto read = read_file_capped(joined.target, kFileDiffSideLimit)) {
    current = std::move(read->bytes);
    current_cut = read->truncated;
  }

  // Tested on the raw bytes, before utf8_lossy changes them. One binary side is enough to leave
  // both contents empty.
  diff.is_binary = has_nul_early(original) || has_nul_early(current);
  if (!diff.is_binary) {
    diff.original_content = utf8_lossy(original);
    diff.modified_content = utf8_lossy(current);
  }
  diff.truncated = original_cut || current_cut;
  return diff;
}

}  // namespace torvanel::snapshot
