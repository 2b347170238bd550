#pragma once
// The globs of the content and glob searches, matched against paths relative to the search
// root. Syntax: `?` one character and `*` any run of characters, both crossing "/"; `**`
// as a whole component (`**/x`, `x/**`, `x/**/y`) also stands for no folder at all; `[...]`
// a character class (`[!...]` or `[^...]` negated, ranges, a leading `]` or `-` literal);
// `{a,b}` alternatives (nesting allowed, empty alternatives dropped). Case matters and the
// backslash is an ordinary character. Globs are translated to RE2 and a set of them is one
// automaton, matched in linear time.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace re2 {
class RE2;
}

namespace torvanel::walk {

struct GlobOptions {
  // False: a group with an empty alternative ("{a,}", "{}") is not a glob.
  bool empty_alternates = true;
};

// The RE2 form of one glob (to be matched against a whole path), or the reason it is not a
// glob ("unclosed character class; missing ']'", ...).
Result<std::string> glob_to_regex(std::string_view glob, GlobOptions options = {});

class GlobSet {
 public:
  // Joins globs already translated by glob_to_regex; the error is RE2's message.
  static Result<GlobSet> build(const std::vector<std::string>& regexes);

  GlobSet(const GlobSet& other);  // compiles its own automaton: one copy per thread
  GlobSet& operator=(const GlobSet& other);
  GlobSet(GlobSet&&) noexcept;
  GlobSet& operator=(GlobSet&&) noexcept;
  ~GlobSet();

  // True when the whole of `path` matches at least one glob.
  bool matches(std::string_view path) const;

 private:
  GlobSet() = default;
  std::string regex_;
  std::unique_ptr<re2::RE2> re_;
};

// A comma-separated list of globs as single globs, in order: commas inside braces do not
// split; items are trimmed, empty ones dropped, backslashes turned into "/", and a bare
// extension (no "/", a leading ".") becomes "**/*" + the item.
std::vector<std::string> split_glob_list(std::string_view text);

}  // namespace torvanel::walk
