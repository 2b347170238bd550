#pragma once
// A user's search pattern, compiled once per search and matched line by line. RE2 does the
// matching (linear time whatever the pattern); around it, a literal that every match must
// contain is looked for first with a SIMD scan, so that RE2 runs only on the few lines that
// hold it. Patterns without such a literal are scanned by RE2 itself, block by block.
//
// Matches never span a line end ("\n"); "^" and "$" match at line boundaries; \d, \s and \w
// are the Unicode classes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "modules/walk/literal_finder.hpp"

namespace re2 {
class RE2;
}

namespace torvanel::walk {

struct PatternSettings {
  bool case_insensitive = false;
  bool smart_case = false;  // fold case exactly when the pattern holds no upper-case letter
};

// Groups and classes may nest this deep.
inline constexpr std::size_t kPatternNestingLimit = 250;
// The longest pattern. RE2 parses a pattern into a node per character before its memory budget
// applies, and each search thread compiles its own matcher: a 10 MB pattern held gigabytes.
inline constexpr std::size_t kPatternLengthLimit = 64 * 1024;
// RE2's budget: two thirds (100 MiB) for the compiled program, the rest for its automata.
inline constexpr std::int64_t kPatternMemoryBudget = 150ll * 1024 * 1024;

// The compiled form, immutable and shared; each thread matches through its own LineMatcher.
class SearchPattern {
 public:
  // The error is the matcher's message (without any prefix).
  static Result<std::shared_ptr<const SearchPattern>> compile(std::string_view pattern, PatternSettings settings);

  const std::string& regex() const { return regex_; }
  bool case_sensitive() const { return case_sensitive_; }

 private:
  friend class LineMatcher;
  std::string regex_;  // in RE2 syntax, after the Unicode rewrite
  bool case_sensitive_ = true;
  LiteralFinder finder_;
  bool finder_is_match_ = false;  // the pattern is the finder's needle and nothing more
};

// Called with each matching line's 1-based number and its text (without the "\n"); false
// ends the search.
using LineSink = std::function<bool(std::uint64_t line_number, std::string_view line)>;

class LineMatcher {
 public:
  explicit LineMatcher(std::shared_ptr<const SearchPattern> pattern);
  ~LineMatcher();
  LineMatcher(LineMatcher&&) noexcept;
  LineMatcher& operator=(LineMatcher&&) noexcept;

  // Every line of `text` that matches, in order, numbered after the `lines_before` lines
  // that precede `text`. False when the sink ended the search.
  bool matching_lines(std::string_view text, std::uint64_t lines_before, const LineSink& sink) const;
  bool line_matches(std::string_view line) const;

 private:
  std::shared_ptr<const SearchPattern> pattern_;
  std::unique_ptr<re2::RE2> line_;  // matched against one line
  std::unique_ptr<re2::RE2> scan_;  // the same in multi-line mode, matched against a block
};

}  // namespace torvanel::walk
