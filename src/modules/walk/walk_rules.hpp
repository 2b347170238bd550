#pragma once
// What the sequential and the parallel walker share: the root's text forms, and the tests an
// entry passes before the visitor sees it.
#include <memory>
#include <string>
#include <string_view>

#include "modules/ignore/ignore.hpp"
#include "modules/walk/walker.hpp"

namespace torvanel::walk::detail {

struct RootInfo {
  std::string given;                  // the root as the caller passed it
  std::string base;                   // without trailing slashes ("/" stays "/"): what children are joined to
  std::size_t relative_offset = 0;    // where a child's part below the root begins
  EntryType type = EntryType::Other;  // the root's own type, links followed
  std::shared_ptr<const ignore::DirRules> rules;  // null without ignore files
};

RootInfo describe_root(std::string_view root, const WalkOptions& options);

// The root's own entry.
Entry root_entry(const RootInfo& root);

// The ignore files, the hidden rule and the caller's filter, for an entry below the root.
// `rules` are those of the entry's folder (null without ignore files).
inline bool admit(const WalkOptions& options, const ignore::DirRules* rules, const Entry& entry) {
  ignore::Verdict verdict = ignore::Verdict::None;
  if (rules) {
    verdict = rules->verdict(entry.name, entry.is_dir());
    if (verdict == ignore::Verdict::Ignore) return false;
  }
  if (options.skip_hidden && !entry.name.empty() && entry.name.front() == '.' && verdict != ignore::Verdict::Whitelist)
    return false;
  return options.filter == nullptr || options.filter(entry);
}

inline bool may_enter(const WalkOptions& options, const Entry& entry) {
  return entry.is_dir() && (!options.max_depth || entry.depth < *options.max_depth);
}

}  // namespace torvanel::walk::detail
