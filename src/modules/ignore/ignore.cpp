/*
 * Builds a chain of per-folder rule nodes, each pointing to its parent, and judges an entry by
 * climbing it from the entry's own folder. The root's chain is loaded from the topmost relevant
 * folder downward, and a walk then adds one node for each sub-folder it enters. Nodes share one
 * options object and, inside the same repository, one RepoRules object. The identity of that
 * object marks where a repository begins and ends, so it must be passed on, not reloaded, within a
 * repository.
 */
#include "modules/ignore/ignore.hpp"

#include <algorithm>
#include <vector>

#include "modules/ignore/git_config.hpp"

namespace torvanel::ignore {

namespace fs = std::filesystem;

struct SharedOptions {
  IgnoreOptions options;
};

// The rules one repository adds beyond its .gitignore files.
struct RepoRules {
  Repository repo;
  // Normalised like the folder names of the nodes, so that the two can be compared as plain string
  // prefixes.
  std::string work_tree;
  RuleList exclude;
  RuleList global;
};

namespace {

// Works on the text alone: "/a/../b/" becomes "/b", and symbolic links are not resolved.
std::string normalized(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
  std::string s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out != "/") out += '/';
  out += name;
  return out;
}

std::string parent_of(const std::string& dir) {
  const auto slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : dir.substr(0, slash);
}

std::string_view base_name(const std::string& dir) { return std::string_view(dir).substr(dir.rfind('/') + 1); }

// The test for "/" after the prefix keeps "/src/lib2" from counting as below "/src/lib".
bool is_at_or_below(const std::string& dir, const std::string& top) {
  if (top == "/" || dir == top) return true;
  return dir.size() > top.size() && dir.starts_with(top) && dir[top.size()] == '/';
}

std::shared_ptr<const RepoRules> load_repo_rules(const Repository& repo, const IgnoreOptions& o) {
  auto rules = std::make_shared<RepoRules>();
  rules->repo = repo;
  rules->work_tree = normalized(repo.work_tree);
  // An empty common folder would turn the path into "info/exclude" relative to the process's
  // current folder.
  if (o.git_exclude && !repo.common_dir.empty())
    rules->exclude = RuleList::load(repo.common_dir / "info/exclude", false);
  if (o.git_global)
    if (const fs::path global = global_excludes_file(&repo); !global.empty())
      rules->global = RuleList::load(global, false);
  return rules;
}

}  // namespace

struct DirRulesBuilder {
  static std::shared_ptr<DirRules> node(const std::shared_ptr<const SharedOptions>& options,
                                        std::shared_ptr<const DirRules> parent, std::string dir,
                                        std::shared_ptr<const RepoRules> repo) {
    auto n = std::make_shared<DirRules>();
    const IgnoreOptions& o = options->options;
    n->options_ = options;
    n->dir_ = std::move(dir);
    // Inside a work tree, git refuses a .gitignore that is a symbolic link; so do we.
    if (repo && o.git_ignore) n->gitignore_ = RuleList::load(join(n->dir_, ".gitignore"), true);
    if (o.dot_ignore) n->dot_ignore_ = RuleList::load(join(n->dir_, ".ignore"), false);
    n->repo_ = std::move(repo);
    // Hiding passes down to every later node. The flag is read here because the next line moves
    // `parent` away.
    n->hides_all_ = parent && parent->hides_all_;
    n->parent_ = std::move(parent);
    return n;
  }
};

std::shared_ptr<const DirRules> DirRules::for_root(const fs::path& root, const IgnoreOptions& options) {
  if (!options.any_git()) return for_root(root, options, nullptr);
  const auto repo = find_repository(normalized(root));
  return for_root(root, options, repo ? &*repo : nullptr);
}

std::shared_ptr<const DirRules> DirRules::for_root(const fs::path& root, const IgnoreOptions& options,
                                                   const Repository* repo) {
  auto shared = std::make_shared<const SharedOptions>(SharedOptions{options});
  const std::string root_dir = normalized(root);
  const auto repo_rules = repo && options.any_git() ? load_repo_rules(*repo, options) : nullptr;

  // The folders whose ignore files count, from the top one down to the root.
  std::string top = root_dir;
  if (options.parents) {
    // .ignore files count outside repositories too, so the chain then starts at "/" even when the
    // work tree lies deeper.
    if (options.dot_ignore) top.assign(1, '/');
    else if (repo_rules && is_at_or_below(root_dir, repo_rules->work_tree)) top = repo_rules->work_tree;
  }
  std::vector<std::string> chain;
  // With root "/w/a/b" and top "/w" this collects "/w/a/b", "/w/a", "/w". The reversal puts
  // parents first, since each node needs its parent already built.
  for (std::string d = root_dir;; d = parent_of(d)) {
    chain.push_back(d);
    if (d == top || d == "/") break;
  }
  std::reverse(chain.begin(), chain.end());

  std::shared_ptr<const DirRules> node;
  for (std::string& d : chain) {
    // Folders above the work tree get no repository, so their .gitignore files are not loaded.
    auto repo_here = repo_rules && is_at_or_below(d, repo_rules->work_tree) ? repo_rules : nullptr;
    const bool check_excluded = node && options.excluded_root_hides_all && !node->hides_all_;
    // The parent node judges `d` as a folder. This must come before `d` is moved into the new
    // node.
    const bool excluded = check_excluded && node->is_ignored(base_name(d), true);
    auto next = DirRulesBuilder::node(shared, node, std::move(d), std::move(repo_here));
    if (excluded) next->hides_all_ = true;
    node = std::move(next);
  }
  return node;
}

std::shared_ptr<const DirRules> DirRules::child(std::string_view name) const {
  std::string dir = join(dir_, name);
  auto repo = repo_;
  // Only a ".git" in this very folder switches repository; otherwise the parent's rules object is
  // kept.
  if (options_->options.any_git())
    if (auto nested = repository_at(dir)) repo = load_repo_rules(*nested, options_->options);
  return DirRulesBuilder::node(options_, shared_from_this(), std::move(dir), std::move(repo));
}

const Repository* DirRules::repository() const { return repo_ ? &repo_->repo : nullptr; }

Verdict DirRules::verdict(std::string_view name, bool is_dir) const {
  if (hides_all_) return Verdict::Ignore;
  // The buffer is reused by later calls on the same thread, so the views into it serve this call
  // only.
  thread_local std::string path;
  path.assign(dir_);
  if (dir_ != "/") path += '/';
  path.append(name);
  const std::string_view full(path);
  // Each ancestor sees the path from its own folder: for "/w/a/x.o", the node "/w" has offset 3
  // and gets "a/x.o".
  auto relative_to = [&](const DirRules& n) { return Candidate{full.substr(n.name_offset()), name, is_dir}; };

  // This climb ignores repository borders, and the nearest folder with a verdict other than None
  // decides.
  if (options_->options.dot_ignore)
    for (const DirRules* n = this; n != nullptr; n = n->parent_.get())
      if (!n->dot_ignore_.empty())
        if (const Verdict v = n->dot_ignore_.match(relative_to(*n)); v != Verdict::None) return v;
  if (!repo_) return Verdict::None;
  // Comparing pointers ends the climb at the repository's top, so an outer repository's .gitignore
  // files have no say in a nested one.
  for (const DirRules* n = this; n != nullptr && n->repo_ == repo_; n = n->parent_.get())
    if (!n->gitignore_.empty())
      if (const Verdict v = n->gitignore_.match(relative_to(*n)); v != Verdict::None) return v;
  // The exclude and global rules see paths from the work tree; "/" already ends in its slash,
  // hence 1.
  const std::size_t top = repo_->work_tree == "/" ? 1 : repo_->work_tree.size() + 1;
  const Candidate from_top{full.substr(top), name, is_dir};
  if (const Verdict v = repo_->exclude.match(from_top); v != Verdict::None) return v;
  return repo_->global.match(from_top);
}

}  // namespace torvanel::ignore
