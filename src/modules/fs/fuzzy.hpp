#pragma once
// The fuzzy matcher of the file search, in its path configuration: "/" and "\" separate
// words, a match right after a separator earns the largest word-start bonus (more than after
// white space), and the start of the text counts as following a separator.
//
// A pattern is a list of atoms separated by spaces (a backslash before a space keeps the
// space in the atom):
//   word      the characters of word in this order (fuzzy)
//   'word     word as one piece
//   ^word     the text begins with word;  word$  it ends with word;  ^word$  it is word
//   \^ \' \!  at the start, and \$ at the end, stand for the character itself
// An atom with an upper-case letter matches case-sensitively, others ignore case (smart
// case); letters with diacritics in the text match their base letters unless the atom has
// such a letter itself (smart normalisation). A text matches when every atom does; its
// score is the sum of the atoms' scores (higher is better).
//
// Scoring follows the well-known Smith-Waterman-style scheme of interactive fuzzy finders:
// points per matched character, bonuses at word starts, camel-case humps and runs of
// consecutive matches, penalties for gaps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::fs {

enum class AtomKind : std::uint8_t { Fuzzy, Substring, Prefix, Postfix, Exact };

class FuzzyPattern {
 public:
  static FuzzyPattern parse(std::string_view query);

  struct Atom {
    AtomKind kind = AtomKind::Fuzzy;
    std::u32string needle;  // lower-cased when the atom ignores case
    bool ignore_case = true;
    bool normalize = true;
  };
  const std::vector<Atom>& atoms() const { return atoms_; }

 private:
  std::vector<Atom> atoms_;
};

// Holds the scratch memory of the scoring; make one per search and reuse it for every text.
class FuzzyMatcher {
 public:
  // The score of `text` (UTF-8), or nullopt when some atom does not match. A pattern
  // without atoms gives every text 0.
  std::optional<std::uint32_t> score(const FuzzyPattern& pattern, std::string_view text);

 private:
  // The text's characters as compared under each atom's case and normalisation settings
  // (index: ignore_case * 2 + normalize), filled on first use per text.
  std::u32string chars_;
  std::u32string variants_[4];
  bool variant_ready_[4] = {};
  std::vector<std::int32_t> bonus_;
  std::vector<std::int32_t> h0_, c0_, h_, c_;
  std::vector<std::size_t> first_;

  void load(std::string_view text);
  const std::u32string& variant(bool ignore_case, bool normalize);
  std::optional<std::int32_t> fuzzy(const std::u32string& hay, const std::u32string& needle);
  std::int32_t contiguous(std::size_t start, std::size_t length) const;
  std::optional<std::int32_t> atom_score(const FuzzyPattern::Atom& atom);
};

}  // namespace torvanel::fs
