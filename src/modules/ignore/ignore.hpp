#pragma once
// The ignore rules in force in one folder, for directory listings, walkers, the repository
// index and snapshots. A `DirRules` is built for a starting folder (it loads the ignore files
// of the folders above it and the repository's own), then one `child` per sub-folder a walk
// enters; each answers whether an entry of its folder is ignored.
//
// Precedence, as git and common search tools have it: a .ignore rule (when enabled) beats any
// git rule; among git rules the nearest .gitignore decides before those of the folders above
// it, then the repository's info/exclude, then the user's global excludes file. Within one
// file the last matching rule decides. Git rules apply only inside a repository, and a
// nested repository starts afresh with its own.
//
// Only ignore files count here: the skip lists of folder names and the rules for hidden
// entries differ between callers (watcher, searches, listings) and stay with each of them.
//
// Built values are immutable: share them between threads freely.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "modules/ignore/repository.hpp"
#include "modules/ignore/rule_list.hpp"

namespace torvanel::ignore {

struct IgnoreOptions {
  bool git_ignore = true;   // .gitignore files
  bool git_exclude = true;  // the repository's info/exclude
  bool git_global = true;   // core.excludesFile, else $XDG_CONFIG_HOME/git/ignore
  bool dot_ignore = false;  // .ignore files, inside and outside repositories
  bool parents = true;      // also the ignore files of the folders above the starting folder
  // Git never looks inside a folder its rules exclude, so everything below it is ignored too.
  // With this set, a starting folder that lies inside an excluded folder has all of its entries
  // ignored (git's answer for them). A walk that is asked to list such a folder's content
  // leaves it off; below the start, a walk does not enter ignored folders anyway.
  bool excluded_root_hides_all = false;

  bool any_git() const { return git_ignore || git_exclude || git_global; }
};

struct RepoRules;
struct SharedOptions;

class DirRules : public std::enable_shared_from_this<DirRules> {
 public:
  // The rules for `root` (made absolute and normalised), finding its repository.
  static std::shared_ptr<const DirRules> for_root(const std::filesystem::path& root, const IgnoreOptions& options);
  // The same with the repository already known (nullptr: `root` is in none).
  static std::shared_ptr<const DirRules> for_root(const std::filesystem::path& root, const IgnoreOptions& options,
                                                  const Repository* repo);

  // The rules for the sub-folder `name` of this folder: its own ignore files on top of these.
  std::shared_ptr<const DirRules> child(std::string_view name) const;

  // What the rules say about the entry `name` of this folder (`is_dir` false for links).
  Verdict verdict(std::string_view name, bool is_dir) const;
  bool is_ignored(std::string_view name, bool is_dir) const { return verdict(name, is_dir) == Verdict::Ignore; }

  // The folder, absolute, without a trailing "/".
  const std::string& dir() const { return dir_; }
  // The repository the folder belongs to, or nullptr.
  const Repository* repository() const;

  DirRules() = default;  // use for_root and child

 private:
  std::size_t name_offset() const { return dir_ == "/" ? 1 : dir_.size() + 1; }

  std::shared_ptr<const SharedOptions> options_;
  std::shared_ptr<const DirRules> parent_;
  std::string dir_;
  std::shared_ptr<const RepoRules> repo_;
  RuleList gitignore_;
  RuleList dot_ignore_;
  bool hides_all_ = false;

  friend struct DirRulesBuilder;
};

}  // namespace torvanel::ignore
