/*
 * Builds one branch list from two git listings and checks out a branch by name.
 * git_op_list_branches resolves the repository, finds out whether HEAD is detached, parses the
 * local branches and the worktree blocks into the same entry type, and passes them, locals first,
 * to merge_branch_entries. The parsers and the merge work on plain values and run no git, so they
 * can be exercised with literal lines. The JSON functions at the end turn the entries into the
 * answer of the command.
 */
#include "modules/git/branches.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/git/repo_dir.hpp"
#include "modules/git/runner.hpp"
#include "modules/git/stdout_helpers.hpp"

namespace torvanel::git {

namespace {

constexpr std::string_view kLocal = "local";
constexpr std::string_view kWorktree = "worktree";
constexpr std::size_t kShortShaLength = 7;

// One block of the porcelain worktree list.
struct WorktreeBlock {
  std::string folder;
  std::optional<std::string> head;
  std::optional<std::string> branch;
  bool bare = false;
};

// `prefix` must not exceed the line's length, or substr throws; the callers have matched a prefix
// of exactly that length first.
std::string rest_trimmed(std::string_view line, std::size_t prefix) {
  return std::string(trim_whitespace(line.substr(prefix)));
}

// A branch name wins over the commit. With only HEAD "1234567890ab" the entry is named "(detached
// @ 1234567)" and marked detached; with neither, nothing is added. is_head stays false here, as
// the current branch is known from the local list.
void push_worktree_entry(const WorktreeBlock& block, std::vector<GitBranchEntry>& entries) {
  std::string name;
  if (block.branch) name = *block.branch;
  else if (block.head) name = "(detached @ " + block.head->substr(0, kShortShaLength) + ")";
  else return;
  entries.push_back(GitBranchEntry{std::move(name), std::string(kWorktree), block.folder, false, !block.branch});
}

// Optional lines of a run that may fail: a failure contributes nothing.
std::vector<std::string> lines_or_none(GitResult<std::vector<std::string>> lines) {
  return lines ? std::move(*lines) : std::vector<std::string>{};
}

}  // namespace

// Each line is a name, a NUL and a marker: "main\0*" gives main as head, "dev\0 " gives dev
// without it. Only the head entry can be marked detached.
std::vector<GitBranchEntry> parse_local_branches(const std::vector<std::string>& lines, bool head_detached) {
  std::vector<GitBranchEntry> entries;
  for (std::string_view line : lines) {
    std::size_t nul = line.find('\0');
    // Without a NUL the position is npos, so the whole line becomes the name and the marker stays
    // empty.
    std::string_view name = line.substr(0, nul);
    std::string_view marker;
    if (nul != std::string_view::npos) {
      marker = line.substr(nul + 1);
      marker = marker.substr(0, marker.find('\0'));
    }
    if (name.empty()) continue;
    const bool is_head = marker == "*";
    entries.push_back(
        GitBranchEntry{std::string(name), std::string(kLocal), std::nullopt, is_head, is_head && head_detached});
  }
  return entries;
}

// A block runs from one "worktree " line to the next. "worktree /w/dev", "HEAD 1234567890ab",
// "branch refs/heads/dev" becomes an entry named dev with the path /w/dev.
std::vector<GitBranchEntry> parse_worktree_list(const std::vector<std::string>& lines) {
  std::vector<GitBranchEntry> entries;
  std::optional<WorktreeBlock> open;
  auto finish = [&] {
    if (open && !open->bare) push_worktree_entry(*open, entries);
    open.reset();
  };
  // Values read before the first "worktree " line have no block; the first such line drops them.
  WorktreeBlock orphan;
  for (std::string_view line : lines) {
    // Chosen anew for each line because finish() empties `open`. The "worktree " case must not
    // touch `block` after that call, since it may refer to the block just destroyed.
    WorktreeBlock& block = open ? *open : orphan;
    if (line.starts_with("worktree ")) {
      finish();
      open = WorktreeBlock{rest_trimmed(line, 9), std::nullopt, std::nullopt, false};
    } else if (line.starts_with("HEAD ")) {
      block.head = rest_trimmed(line, 5);
    } else if (line.starts_with("branch ")) {
      std::string branch = rest_trimmed(line, 7);
      // Only the leading 11 characters go, so "refs/heads/feature/x" keeps its own slash and
      // becomes "feature/x".
      if (branch.size() >= 11 && branch.starts_with("refs/heads/")) branch.erase(0, 11);
      block.branch = std::move(branch);
    } else if (line.starts_with("bare")) {
      block.bare = true;
    }
  }
  // No further "worktree " line follows the last block, so it has to be closed here or it would be
  // lost.
  finish();
  return entries;
}

std::vector<GitBranchEntry> merge_branch_entries(std::vector<GitBranchEntry> entries) {
  std::vector<GitBranchEntry> merged;
  std::unordered_map<std::string, std::size_t> position;
  for (auto& entry : entries) {
    // The size before the push is the index the new entry will get. The map copies the name as its
    // key, so moving the entry afterwards does no harm.
    auto [it, inserted] = position.try_emplace(entry.name, merged.size());
    if (inserted) {
      merged.push_back(std::move(entry));
      continue;
    }
    GitBranchEntry& present = merged[it->second];
    // The replacement works only if the local entry came first. The head is exempt: the worktree
    // list also names the main folder, and without this test the current branch would turn into a
    // worktree entry and lose its mark.
    if (entry.kind == kWorktree && present.kind == kLocal && !present.worktree_path && !present.is_head) {
      // A branch checked out in a linked worktree is shown once, as that worktree.
      present = std::move(entry);
    } else if (entry.is_head && !present.is_head) {
      present.is_head = true;
    }
  }
  // Sorting comes last because it invalidates the indexes kept in `position`.
  std::stable_sort(merged.begin(), merged.end(), [](const GitBranchEntry& a, const GitBranchEntry& b) {
    const bool a_other = a.kind != kLocal, b_other = b.kind != kLocal;
    if (a_other != b_other) return !a_other;
    return a.name < b.name;  // std::string compares bytes as unsigned char
  });
  return merged;
}

GitResult<std::vector<GitBranchEntry>> git_op_list_branches(workspace::WorkspaceRegistry& registry,
                                                            std::string_view repo_root,
                                                            const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  auto head = git_stdout_first_line(repo.distro, repo.cwd, {"rev-parse", "--abbrev-ref", "HEAD"});
  // git prints the literal word HEAD here when no branch is checked out. A failed run or empty
  // output counts as not detached.
  const bool head_detached = head && *head && **head == "HEAD";

  auto entries = parse_local_branches(
      lines_or_none(git_stdout_lines_lossy(repo.distro, repo.cwd, {"branch", "--format=%(refname:short)%00%(HEAD)"})),
      head_detached);
  auto worktrees = parse_worktree_list(
      lines_or_none(git_stdout_lines_lossy(repo.distro, repo.cwd, {"worktree", "list", "--porcelain"})));
  // Worktrees go after the locals, the order merge_branch_entries needs to replace a local entry
  // by its worktree.
  entries.insert(entries.end(), std::make_move_iterator(worktrees.begin()), std::make_move_iterator(worktrees.end()));
  return merge_branch_entries(std::move(entries));
}

GitStatus git_op_checkout_branch(workspace::WorkspaceRegistry& registry, std::string_view repo_root,
                                 std::string_view branch, const workspace::WorkspaceEnv& env) {
  RepoDir repo = TRY(resolve_checked_repo(registry, repo_root, env));
  // A name such as "-f" would reach git as an option, so it is refused before any checkout runs.
  if (branch.empty() || branch.starts_with('-')) return git_fail(GitError::invalid_path(branch));
  // The "--" makes git read the name as a revision only: a name that is no branch but is a
  // modified file's name fails instead of silently restoring that file from the index.
  return run_git_checked(repo.distro, repo.cwd, {"checkout", std::string(branch), "--"}, "git checkout failed");
}

constexpr auto json_fields(jsonrecord::Of<GitBranchEntry> r) {
  // worktreePath is the one nullable key, since local entries carry no path.
  return r.table("GitBranchEntry", r.field("name", &GitBranchEntry::name), r.field("kind", &GitBranchEntry::kind),
                 r.nullable("worktreePath", &GitBranchEntry::worktree_path),
                 r.field("isHead", &GitBranchEntry::is_head), r.field("isDetached", &GitBranchEntry::is_detached));
}

ordered_json to_json(const GitBranchEntry& entry) { return jsonrecord::write(entry); }

ordered_json to_json(const std::vector<GitBranchEntry>& entries) {
  ordered_json j = ordered_json::object();
  j["branches"] = jsonrecord::write(entries);
  return j;
}

}  // namespace torvanel::git
