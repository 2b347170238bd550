#pragma once
// The working-tree status: one run of git status in porcelain version 2 (NUL-separated, with
// branch headers and every untracked file), parsed into the branch, its distance from the
// upstream and one entry per changed file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "modules/git/error.hpp"
#include "modules/git/repo_dir.hpp"

namespace torvanel::git {

struct GitChangedFile {
  std::string path;
  std::optional<std::string> original_path;  // renames and copies
  std::string index_status;                  // X, one character, "." shown as " "
  std::string worktree_status;               // Y, likewise
  bool staged = false;
  bool unstaged = false;
  bool untracked = false;
  std::string status_label;
};

struct GitRepoStatus {
  std::string repo_root;
  std::string branch = "HEAD";
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool is_detached = false;
  bool truncated = false;
  std::vector<GitChangedFile> changed_files;
};

// One entry from its X and Y letters; the flags and the label follow from them.
GitChangedFile change_entry_from_xy(std::string x, std::string y, std::string path,
                                    std::optional<std::string> original_path);

// Parses the raw bytes of `git status --porcelain=v2 --branch -z`. Never fails: records it
// does not understand are skipped. Each record is decoded on its own (invalid UTF-8 becomes
// U+FFFD), so one odd file name cannot hide the rest. `repo_root` and `truncated` are left
// for the caller.
GitRepoStatus parse_porcelain_v2_status(std::string_view output);

// The status of the repository (already checked and resolved): "git status failed: ..." or
// "git status failed timed out" when git fails.
GitResult<GitRepoStatus> git_op_status(const RepoDir& repo);

ordered_json to_json(const GitChangedFile& file);
ordered_json to_json(const GitRepoStatus& status);

}  // namespace torvanel::git
