/*
 * Scores how well a text, typically a path, matches a typed query. The query is parsed once into
 * atoms; for each text the matcher decodes the characters, computes a position bonus for each, and
 * scores every atom against a folded copy of the text. All atoms must match, and their scores add
 * up. The matcher's buffers are overwritten from one text to the next, so one matcher must not be
 * used by two threads at once.
 */
#include "modules/fs/fuzzy.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "modules/walk/regex_syntax.hpp"

namespace torvanel::fs {

namespace {

constexpr std::int32_t kScoreMatch = 16;
// The first skipped character costs 3 and each further one 1, so a gap of three costs 5.
constexpr std::int32_t kGapStart = -3;
constexpr std::int32_t kGapExtension = -1;
constexpr std::int32_t kBonusBoundary = kScoreMatch / 2;
constexpr std::int32_t kBonusNonWord = kScoreMatch / 2;
// Works out to 5, below the 8 of a real word boundary.
constexpr std::int32_t kBonusCamel123 = kBonusBoundary + kGapStart;
// Works out to 4, what a gap of two characters would cost.
constexpr std::int32_t kBonusConsecutive = -(kGapStart + kGapExtension);
constexpr std::int32_t kBonusFirstCharMultiplier = 2;
// Path configuration: a word start after a separator outranks one after white space.
constexpr std::int32_t kBonusBoundaryWhite = kBonusBoundary;
constexpr std::int32_t kBonusBoundaryDelimiter = kBonusBoundary + 1;

// The order matters: bonus_for treats everything after Delimiter as a word character.
enum class CharClass : std::uint8_t { Whitespace, NonWord, Delimiter, Lower, Upper, Letter, Number };

CharClass class_of(char32_t c) {
  if (c < 0x80) {
    if (c >= 'a' && c <= 'z') return CharClass::Lower;
    if (c >= 'A' && c <= 'Z') return CharClass::Upper;
    if (c >= '0' && c <= '9') return CharClass::Number;
    if (c == '/' || c == '\\') return CharClass::Delimiter;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return CharClass::Whitespace;
    return CharClass::NonWord;
  }
  const auto u = static_cast<UChar32>(c);
  // Case is tested before the alphabetic property, which cased letters also have; Letter is left
  // for scripts without case.
  if (u_islower(u)) return CharClass::Lower;
  if (u_isupper(u)) return CharClass::Upper;
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return CharClass::Letter;
  if (u_getNumericValue(u) != U_NO_NUMERIC_VALUE) return CharClass::Number;
  if (u_isUWhiteSpace(u)) return CharClass::Whitespace;
  return CharClass::NonWord;
}

// The bonus depends only on a character and the one before it. In "src/fooBar2" the "s" and "f"
// get 9 (a path start counts as a separator), "B" and "2" get 5, and the other letters and the "/"
// get 0.
std::int32_t bonus_for(CharClass prev, CharClass cls) {
  if (cls > CharClass::Delimiter) {
    if (prev == CharClass::Whitespace) return kBonusBoundaryWhite;
    if (prev == CharClass::Delimiter) return kBonusBoundaryDelimiter;
    if (prev == CharClass::NonWord) return kBonusBoundary;
  }
  if ((prev == CharClass::Lower && cls == CharClass::Upper) || (prev != CharClass::Number && cls == CharClass::Number))
    return kBonusCamel123;
  if (cls == CharClass::Whitespace) return kBonusBoundaryWhite;
  if (cls == CharClass::NonWord) return kBonusNonWord;
  return 0;
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // This mapping is one character to one character, so folding never shifts positions.
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// Letters with diacritics and their base letters, for the Latin, Greek and Cyrillic blocks
// and Latin Extended Additional: the first character of the canonical decomposition when
// the rest are combining marks.
constexpr char32_t kNormalizedFirst = 0x80, kNormalizedEnd = 0x1F00;

// The table is filled on first use, and call_once makes concurrent first calls wait for it. If
// ICU's normalizer is unavailable, each character maps to itself. For example U+00E9 decomposes to
// "e" and U+0301, a mark, so its entry is "e".
const std::array<char32_t, kNormalizedEnd - kNormalizedFirst>& base_letters() {
  static std::array<char32_t, kNormalizedEnd - kNormalizedFirst> table{};
  static std::once_flag once;
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    for (char32_t c = kNormalizedFirst; c < kNormalizedEnd; ++c) {
      char32_t base = c;
      if (U_SUCCESS(status) && u_isalpha(static_cast<UChar32>(c))) {
        icu::UnicodeString decomposed;
        UErrorCode st = U_ZERO_ERROR;
        nfd->normalize(icu::UnicodeString(static_cast<UChar32>(c)), decomposed, st);
        if (U_SUCCESS(st) && decomposed.countChar32() > 1) {
          bool marks_only = true;
          // Starts at the second character; a single non-mark there means the first one is not a
          // plain base letter.
          for (int32_t i = decomposed.moveIndex32(0, 1); i < decomposed.length(); i = decomposed.moveIndex32(i, 1))
            if ((U_GET_GC_MASK(decomposed.char32At(i)) & U_GC_M_MASK) == 0) marks_only = false;
          if (marks_only) base = static_cast<char32_t>(decomposed.char32At(0));
        }
      }
      table[c - kNormalizedFirst] = base;
    }
  });
  return table;
}

char32_t normalized(char32_t c) {
  // The bounds check also keeps ASCII from touching the table.
  if (c < kNormalizedFirst || c >= kNormalizedEnd) return c;
  return base_letters()[c - kNormalizedFirst];
}

// Appends the characters of UTF-8 `text` (U+FFFD for each ill-formed sequence).
void decode(std::string_view text, std::u32string& out) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The atoms of a pattern: split at spaces that no backslash precedes.
std::vector<std::string_view> atom_texts(std::string_view pattern) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool saw_backslash = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == ' ' && !saw_backslash) {
      // Skips the empty pieces that leading or repeated spaces would produce.
      if (i > start) out.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
    saw_backslash = c == '\\';
  }
  if (pattern.size() > start) out.push_back(pattern.substr(start));
  return out;
}

// Strips the markers from the outside in and picks the atom's kind from them: "^src" is a prefix,
// "src$" a postfix, "^src$" exact, and "src" alone fuzzy. A backslash before a marker makes it an
// ordinary character.
FuzzyPattern::Atom parse_atom(std::string_view raw) {
  FuzzyPattern::Atom atom;
  std::string_view text = raw;
  bool inverted = false;
  if (text.starts_with('!')) {
    text.remove_prefix(1);
    inverted = true;
  } else if (text.starts_with("\\!")) {
    text.remove_prefix(1);
  }
  if (text.starts_with('^')) {
    text.remove_prefix(1);
    atom.kind = AtomKind::Prefix;
  } else if (text.starts_with('\'')) {
    text.remove_prefix(1);
    atom.kind = AtomKind::Substring;
  } else if (text.starts_with("\\^") || text.starts_with("\\'")) {
    text.remove_prefix(1);
  }
  bool append_dollar = false;
  // Tested before the plain "$", which an escaped one also ends with. The dollar sign goes back on
  // once the spaces are unescaped.
  if (text.ends_with("\\$")) {
    append_dollar = true;
    text.remove_suffix(2);
  } else if (text.ends_with('$')) {
    atom.kind = atom.kind == AtomKind::Fuzzy ? AtomKind::Postfix : AtomKind::Exact;
    text.remove_suffix(1);
  }
  if (inverted && atom.kind == AtomKind::Fuzzy) atom.kind = AtomKind::Substring;

  // "\ " is a space of the atom; any other backslash is itself.
  std::string needle;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ' ') continue;
    needle += text[i];
  }
  if (append_dollar) needle += '$';

  // Case counts only once the needle holds an uppercase letter.
  atom.ignore_case = !walk::has_uppercase_letter(needle);
  decode(needle, atom.needle);
  // Accents in the text are ignored only if the needle has none: "cafe" finds "café", but "café"
  // does not find "cafe". This runs before the needle is lowercased, on the characters as typed.
  atom.normalize = std::none_of(atom.needle.begin(), atom.needle.end(), [](char32_t c) { return normalized(c) != c; });
  if (atom.ignore_case)
    for (char32_t& c : atom.needle) c = lower(c);
  return atom;
}

// The needle's characters in this order within an ASCII text, ASCII case folded.
bool ascii_subsequence(std::string_view text, const std::u32string& needle, bool ignore_case) {
  // Taking the earliest match for each character is enough to decide whether a subsequence exists.
  // Accent folding needs no mention, as it leaves ASCII text unchanged.
  std::size_t j = 0;
  for (char c : text) {
    if (j == needle.size()) break;
    const char32_t t = ignore_case ? lower(static_cast<unsigned char>(c)) : static_cast<unsigned char>(c);
    if (t == needle[j]) ++j;
  }
  return j == needle.size();
}

}  // namespace

FuzzyPattern FuzzyPattern::parse(std::string_view query) {
  FuzzyPattern pattern;
  for (std::string_view text : atom_texts(query)) {
    Atom atom = parse_atom(text);
    // A lone marker such as "^" leaves an empty needle. It is dropped here because the scoring
    // code indexes the needle's first and last characters.
    if (!atom.needle.empty()) pattern.atoms_.push_back(std::move(atom));
  }
  return pattern;
}

// Must run before variant or any scoring for a text. Bonuses come from the original characters, so
// the "B" in "fooBar" earns its bonus even when case is ignored.
void FuzzyMatcher::load(std::string_view text) {
  chars_.clear();
  decode(text, chars_);
  bonus_.resize(chars_.size());
  CharClass prev = CharClass::Delimiter;  // the start of a path counts as following a separator
  for (std::size_t i = 0; i < chars_.size(); ++i) {
    const CharClass cls = class_of(chars_[i]);
    bonus_[i] = bonus_for(prev, cls);
    prev = cls;
  }
  // The folded copies still hold the previous text until they are rebuilt on demand.
  std::fill(std::begin(variant_ready_), std::end(variant_ready_), false);
}

const std::u32string& FuzzyMatcher::variant(bool ignore_case, bool normalize) {
  // One slot per combination, 0 to 3, so atoms with the same settings share one copy. Each copy is
  // as long as chars_, which lets its positions index bonus_ directly.
  const int index = (ignore_case ? 2 : 0) + (normalize ? 1 : 0);
  std::u32string& v = variants_[index];
  if (!variant_ready_[index]) {
    v.resize(chars_.size());
    for (std::size_t i = 0; i < chars_.size(); ++i) {
      char32_t c = chars_[i];
      if (normalize) c = normalized(c);
      if (ignore_case) c = lower(c);
      v[i] = c;
    }
    variant_ready_[index] = true;
  }
  return v;
}

// Scores an unbroken run whose position is already known. The first character's bonus counts
// double and carries on through the run unless a stronger boundary replaces it. For "foo" at the
// start of a path the bonuses are 9, 0, 0, giving 16+18, 16+9 and 16+9, in total 84.
std::int32_t FuzzyMatcher::contiguous(std::size_t start, std::size_t length) const {
  std::int32_t score = 0, first_bonus = 0;
  for (std::size_t k = 0; k < length; ++k) {
    std::int32_t bonus = bonus_[start + k];
    score += kScoreMatch;
    if (k == 0) {
      first_bonus = bonus;
    } else {
      if (bonus >= kBonusBoundary && bonus > first_bonus) first_bonus = bonus;
      bonus = std::max({bonus, first_bonus, kBonusConsecutive});
    }
    score += k == 0 ? bonus * kBonusFirstCharMultiplier : bonus;
  }
  return score;
}

// Finds the best-scoring alignment with a table of one row per needle character and one column per
// text position. h_ holds the best score up to a cell and c_ the length of the matched run ending
// there. For "fb" in "foo/bar", "f" scores 34, the gap brings that down to 29 at the "/", and "b"
// adds 16+9, giving 54.
std::optional<std::int32_t> FuzzyMatcher::fuzzy(const std::u32string& hay, const std::u32string& needle) {
  const std::size_t m = needle.size(), n = hay.size();
  if (m > n) return std::nullopt;
  // Where each needle character is first found in order, and the last place the last one is.
  first_.resize(m);
  std::size_t found = 0;
  for (std::size_t j = 0; j < n && found < m; ++j)
    if (hay[j] == needle[found]) first_[found++] = j;
  if (found < m) return std::nullopt;
  // The scan back always stops, since the needle's last character was found above. Columns outside
  // f0 to last cannot take part in a match, so the table leaves them out.
  std::size_t last = n - 1;
  while (hay[last] != needle[m - 1]) --last;

  const std::size_t f0 = first_[0], width = last - f0 + 1;
  h0_.resize(width);
  c0_.resize(width);
  std::int32_t best = 0, prev_h0 = 0;
  bool in_gap = false;
  for (std::size_t col = f0; col <= last; ++col) {
    const std::size_t j = col - f0;
    if (hay[col] == needle[0]) {
      const std::int32_t s = kScoreMatch + bonus_[col] * kBonusFirstCharMultiplier;
      h0_[j] = s;
      c0_[j] = 1;
      if (m == 1 && s > best) best = s;
      in_gap = false;
    } else {
      // Carries the score across unmatched text, losing 3 and then 1 per character, never below 0.
      h0_[j] = std::max(prev_h0 + (in_gap ? kGapExtension : kGapStart), 0);
      c0_[j] = 0;
      in_gap = true;
    }
    prev_h0 = h0_[j];
  }
  if (m == 1) return best;

  h_.assign(width * m, 0);
  c_.assign(width * m, 0);
  std::copy(h0_.begin(), h0_.end(), h_.begin());
  std::copy(c0_.begin(), c0_.end(), c_.begin());
  // first_ rises strictly, so each row starts at least one column after the row above. The
  // diagonal reads at j - 1 therefore stay in bounds and hit cells already filled.
  for (std::size_t i = 1; i < m; ++i) {
    const std::size_t row = i * width, up = (i - 1) * width;
    in_gap = false;
    for (std::size_t col = first_[i]; col <= last; ++col) {
      const std::size_t j = col - f0;
      const std::int32_t left = col == first_[i] ? 0 : h_[row + j - 1];
      const std::int32_t s2 = left + (in_gap ? kGapExtension : kGapStart);
      std::int32_t s1 = 0, consecutive = 0;
      if (hay[col] == needle[i]) {
        s1 = h_[up + j - 1] + kScoreMatch;
        std::int32_t b = bonus_[col];
        consecutive = c_[up + j - 1] + 1;
        if (consecutive > 1) {
          // The bonus at the run's first character: with a run of 3 ending at column 7, that is
          // column 5.
          const std::int32_t fb = bonus_[col - static_cast<std::size_t>(consecutive) + 1];
          // A stronger boundary inside a run starts a new run, so its own bonus is the one carried
          // forward.
          if (b >= kBonusBoundary && b > fb) consecutive = 1;
          else b = std::max({b, kBonusConsecutive, fb});
        }
        // If skipping still beats matching with the run bonus, the run ends here and the match
        // keeps only its position bonus.
        if (s1 + b < s2) {
          s1 += bonus_[col];
          consecutive = 0;
        } else {
          s1 += b;
        }
      }
      c_[row + j] = consecutive;
      in_gap = s1 < s2;
      const std::int32_t s = std::max({s1, s2, 0});
      // Only the last row stands for the whole needle, so only it can set the result.
      if (i == m - 1 && s > best) best = s;
      h_[row + j] = s;
    }
  }
  return best;
}

std::optional<std::int32_t> FuzzyMatcher::atom_score(const FuzzyPattern::Atom& atom) {
  const std::u32string& hay = variant(atom.ignore_case, atom.normalize);
  const std::u32string& needle = atom.needle;
  const std::size_t n = hay.size(), m = needle.size();
  switch (atom.kind) {
    case AtomKind::Fuzzy: return fuzzy(hay, needle);
    case AtomKind::Substring: {
      std::optional<std::int32_t> best;
      // Moving on by one position also tries overlapping occurrences: "aa" in "aaa" is scored at 0
      // and 1.
      for (std::size_t at = hay.find(needle); at != std::u32string::npos; at = hay.find(needle, at + 1))
        best = std::max(best.value_or(0), contiguous(at, m));
      return best;
    }
    case AtomKind::Prefix:
      if (n < m || hay.compare(0, m, needle) != 0) return std::nullopt;
      return contiguous(0, m);
    case AtomKind::Postfix:
      if (n < m || hay.compare(n - m, m, needle) != 0) return std::nullopt;
      return contiguous(n - m, m);
    case AtomKind::Exact:
      if (hay != needle) return std::nullopt;
      return contiguous(0, m);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> FuzzyMatcher::score(const FuzzyPattern& pattern, std::string_view text) {
  // A query without atoms matches every text with score 0, whereas no match is nullopt.
  if (pattern.atoms().empty()) return 0u;
  // Most texts fail a selective query: an ASCII text is checked byte by byte first.
  if (is_ascii(text))
    for (const auto& atom : pattern.atoms())
      if (atom.kind == AtomKind::Fuzzy && !ascii_subsequence(text, atom.needle, atom.ignore_case)) return std::nullopt;
  load(text);
  std::uint32_t total = 0;
  for (const auto& atom : pattern.atoms()) {
    const auto s = atom_score(atom);
    if (!s) return std::nullopt;
    total += static_cast<std::uint32_t>(std::max(*s, 0));
  }
  return total;
}

}  // namespace torvanel::fs
