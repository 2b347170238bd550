/*
 * Compiles the text of an ignore file into an ordered list of rules and tells, for one path, what
 * the last matching rule says. load reads the file and passes its text to parse, which cuts it
 * into lines, lets add_line give each pattern one of four shapes and calls build_index at the end.
 * match walks a short list backwards; for 16 rules or more it asks two hash indexes and then the
 * scan list. Both ways confirm a hit with rule_matches. A rule's position is its precedence and
 * the indexes store positions, so rules must not be added or moved once the index is built.
 */
#include "modules/ignore/rule_list.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/atomic_file.hpp"
#include "core/log.hpp"

namespace torvanel::ignore {

namespace {

// Lists shorter than this are scanned rule by rule; longer ones get the name and extension
// indexes.
constexpr std::size_t kIndexThreshold = 16;

// Drops trailing spaces that no backslash quotes ("a\ " keeps its space; tabs stay).
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = line.size();
  std::size_t first_space = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (first_space == std::string_view::npos) first_space = i;
    } else if (line[i] == '\\') {
      if (++i == line.size()) return line;
      first_space = std::string_view::npos;
    } else {
      first_space = std::string_view::npos;
    }
  }
  if (first_space != std::string_view::npos) keep = first_space;
  return line.substr(0, keep);
}

// A name that ends with `suffix` has, as its extension, what follows the suffix's last dot;
// empty when the suffix has no dot or ends with one.
std::string_view extension_of_suffix(std::string_view suffix) {
  const auto dot = suffix.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : suffix.substr(dot + 1);
}

// Must cut at the last dot just as extension_of_suffix does, since one makes the index keys and
// the other looks them up: "*.tar.gz" is filed under "gz" and the name "x.tar.gz" asks for "gz".
std::string_view extension_of_name(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

RuleList RuleList::parse(std::string_view text) {
  RuleList list;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    // The "\r" goes before the spaces are trimmed, or "a.o \r" would keep its space. A line left
    // empty by these steps is dropped in add_line.
    if (line.back() == '\r') line.remove_suffix(1);
    if (const auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    list.add_line(trim_trailing_spaces(line));
  }
  list.build_index();
  return list;
}

// "!" and the closing "/" come off before the search for an inner "/": "build/" therefore still
// matches at any depth, while "!/out/" becomes a negated, folders-only path rule with the literal
// "out".
void RuleList::add_line(std::string_view p) {
  Rule rule;
  if (!p.empty() && p[0] == '!') {
    rule.negated = true;
    p.remove_prefix(1);
  }
  if (!p.empty() && p.back() == '/') {
    rule.dir_only = true;
    p.remove_suffix(1);
  }
  if (p.empty()) return;  // matches nothing
  rule.name_only = p.find('/') == std::string_view::npos;
  if (rule.name_only) {
    if (literal_prefix_length(p) == p.size()) {
      rule.shape = Rule::Shape::LiteralName;
      rule.literal = p;
    } else if (p[0] == '*' && literal_prefix_length(p.substr(1)) == p.size() - 1) {
      rule.shape = Rule::Shape::Suffix;
      rule.literal = p.substr(1);
    } else {
      rule.shape = Rule::Shape::NameGlob;
      rule.glob = Glob::compile(p, GlobMode::Name);
      rule.glob_empty = false;
    }
  } else {
    // Anchored to the file's folder: a leading "/" only says so. The literal head is compared
    // as text and the glob starts after it, so a "**" right after the head counts as standing
    // at a folder boundary, exactly as git reads it.
    if (p[0] == '/') p.remove_prefix(1);
    rule.shape = Rule::Shape::Path;
    const std::size_t prefix = literal_prefix_length(p);
    rule.literal = p.substr(0, prefix);
    const std::string_view rest = p.substr(prefix);
    rule.glob_empty = rest.empty();
    if (!rest.empty()) rule.glob = Glob::compile(rest, GlobMode::Path);
  }
  rules_.push_back(std::move(rule));
}

void RuleList::build_index() {
  if (rules_.size() < kIndexThreshold) return;
  indexed_ = true;
  for (std::uint32_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    if (r.shape == Rule::Shape::LiteralName) {
      by_name_[r.literal].push_back(i);
    } else if (auto ext = r.shape == Rule::Shape::Suffix ? extension_of_suffix(r.literal) : std::string_view{};
               !ext.empty()) {
      by_extension_[std::string(ext)].push_back(i);
    } else {
      // Rules without a usable key end up here: path rules, name globs, and suffixes without an
      // extension such as "*~".
      scan_.push_back(i);
    }
  }
  std::reverse(scan_.begin(), scan_.end());
}

bool RuleList::rule_matches(const Rule& rule, const Candidate& c) const {
  if (rule.dir_only && !c.is_dir) return false;
  switch (rule.shape) {
    case Rule::Shape::LiteralName: return c.name == rule.literal;
    case Rule::Shape::Suffix: return c.name.ends_with(rule.literal);
    case Rule::Shape::NameGlob: return rule.glob.matches(c.name);
    case Rule::Shape::Path:
      if (!rule.literal.empty() && (c.path.empty() || c.path[0] != rule.literal[0])) return false;
      if (!c.path.starts_with(rule.literal)) return false;
      // Without a glob the whole path must be equal, so "/out" matches "out" but neither "out2"
      // nor "out/x".
      if (rule.glob_empty) return c.path.size() == rule.literal.size();
      return rule.glob.matches(c.path.substr(rule.literal.size()));
  }
  return false;
}

Verdict RuleList::match(const Candidate& c) const {
  auto verdict_of = [this](std::size_t i) { return rules_[i].negated ? Verdict::Whitelist : Verdict::Ignore; };
  if (!indexed_) {
    for (std::size_t i = rules_.size(); i-- > 0;)
      if (rule_matches(rules_[i], c)) return verdict_of(i);
    return Verdict::None;
  }
  std::int64_t best = -1;
  auto best_of = [&](const auto& index, std::string_view key) {
    if (key.empty()) return;
    const auto it = index.find(key);
    if (it == index.end()) return;
    // Rule numbers in a bucket ascend, so the first hit from the back is the bucket's last
    // matching rule.
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
      if (!rule_matches(rules_[*r], c)) continue;
      best = std::max<std::int64_t>(best, *r);
      return;
    }
  };
  best_of(by_name_, c.name);
  best_of(by_extension_, extension_of_name(c.name));
  for (const std::uint32_t i : scan_) {
    // scan_ descends, so once a number is not above best no later one can win: with best 20 and
    // scan_ 25, 18, 3, only rule 25 is still tested.
    if (static_cast<std::int64_t>(i) <= best) break;
    if (rule_matches(rules_[i], c)) {
      best = i;
      break;
    }
  }
  return best < 0 ? Verdict::None : verdict_of(static_cast<std::size_t>(best));
}

RuleList RuleList::load(const std::filesystem::path& file, bool no_follow) {
  if (no_follow) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {};
  }
  auto text = read_file_within(file, kMaxFileBytes);
  if (!text) {
    if (text.error().kind == LimitedRead::TooLarge)
      log::get("torvanel_lib::modules::ignore")
          ->warn("ignore file {} is larger than {} bytes; its rules are not used", file.string(), kMaxFileBytes);
    return {};
  }
  return parse(*text);
}

}  // namespace torvanel::ignore
