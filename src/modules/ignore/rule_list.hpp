#pragma once
// The rules of one ignore file (a .gitignore, .ignore, info/exclude or the global excludes
// file), compiled once. Lines follow gitignore(5): "#" comments and blank lines are skipped,
// unescaped trailing spaces dropped, "!" negates, a trailing "/" matches folders only, a
// pattern without an inner "/" matches a name at any depth below the file's folder, any
// other pattern is anchored to that folder. The last rule that matches decides.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modules/ignore/glob.hpp"

namespace torvanel::ignore {

enum class Verdict : std::uint8_t {
  None,       // no rule speaks about the path
  Ignore,     // the deciding rule excludes it
  Whitelist,  // the deciding rule is a negation ("!..."): the path is not ignored
};

// What a rule list is asked about: a path relative to the list's own folder ("a/b.o"), its
// last component and whether it is a folder (a link to a folder is not one).
struct Candidate {
  std::string_view path;
  std::string_view name;
  bool is_dir = false;
};

class RuleList {
 public:
  // Ignore files larger than this are not read (git refuses them too).
  static constexpr std::size_t kMaxFileBytes = 100u * 1024 * 1024;

  RuleList() = default;
  static RuleList parse(std::string_view text);
  // The rules of `file`; a missing, unreadable or oversized file gives no rules. With
  // `no_follow`, a file that is a symbolic link is not read (git's rule for the ignore files
  // inside a work tree).
  static RuleList load(const std::filesystem::path& file, bool no_follow);

  Verdict match(const Candidate& candidate) const;

  bool empty() const { return rules_.empty(); }
  std::size_t size() const { return rules_.size(); }

 private:
  struct Rule {
    bool negated = false;
    bool dir_only = false;
    bool name_only = false;  // no "/" inside: compared with the last component
    // Name rules: the whole pattern when it has no wildcard (`literal_name`), the text after a
    // leading "*" when the rest has none (`suffix`), else `glob` in name mode.
    // Path rules: the literal prefix, then `glob` (path mode) over what follows it.
    enum class Shape : std::uint8_t { LiteralName, Suffix, NameGlob, Path } shape = Shape::NameGlob;
    std::string literal;
    bool glob_empty = true;
    Glob glob;
  };

  void add_line(std::string_view line);
  void build_index();
  bool rule_matches(const Rule& rule, const Candidate& c) const;

  std::vector<Rule> rules_;
  // For long lists: rules that compare a whole name, keyed by that name, and "*<...>.ext"
  // rules, keyed by the extension every matching name has; each list of rule numbers
  // ascending, every candidate still checked. `scan_` holds the others, descending, so the
  // search for the last matching rule can stop early.
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<std::uint32_t>, StringHash, std::equal_to<>> by_name_;
  std::unordered_map<std::string, std::vector<std::uint32_t>, StringHash, std::equal_to<>> by_extension_;
  std::vector<std::uint32_t> scan_;
  bool indexed_ = false;
};

}  // namespace torvanel::ignore
