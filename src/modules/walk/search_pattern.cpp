/*
 * Compiles a pattern once into a shared object that holds the rewritten regex, the case decision
 * and, where one exists, a literal to look for. Each LineMatcher builds its own RE2 objects from
 * that regex. A block is then searched in one of two ways: the literal finder proposes a line and
 * RE2 confirms it if needed, or RE2 scans the block itself. Both ways continue behind the end of
 * the line just handled, so a line is reported at most once.
 */
#include "modules/walk/search_pattern.hpp"

#include <re2/re2.h>

#include <cstring>

#include <fmt/format.h>

#include "modules/walk/regex_syntax.hpp"

namespace torvanel::walk {

namespace {

RE2::Options re2_options(bool case_sensitive) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_case_sensitive(case_sensitive);
  // Keeps a class such as [^a] from matching a newline, so a match found in a whole block stays
  // within one line.
  o.set_never_nl(true);
  o.set_log_errors(false);
  o.set_max_mem(kPatternMemoryBudget);
  return o;
}

// Under case folding, an ASCII letter other than k and s matches only its two ASCII forms
// (k and s also match the Kelvin sign and the long s), and other ASCII bytes only
// themselves; so a stretch of such bytes is found byte for byte, folding ASCII case.
bool folds_within_ascii(unsigned char c) {
  if (c >= 0x80) return false;
  // Setting bit 0x20 turns 'K' (0x4B) into 'k' (0x6B), so one comparison covers both cases.
  const char lower = static_cast<char>((c >= 'A' && c <= 'Z') ? c | 0x20 : c);
  return lower != 'k' && lower != 's';
}

// A part of a required literal is required too, so a shorter needle misses no line. In "task_id"
// the bytes s and k split the text into "ta" and "_id", and "_id" is returned. The first stretch
// wins a tie; the result is empty when no byte qualifies.
std::string longest_fold_safe_stretch(const std::string& text) {
  std::size_t best_start = 0, best_length = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!folds_within_ascii(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && folds_within_ascii(static_cast<unsigned char>(text[j]))) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  return text.substr(best_start, best_length);
}

}  // namespace

Result<std::shared_ptr<const SearchPattern>> SearchPattern::compile(std::string_view pattern,
                                                                    PatternSettings settings) {
  // Both limits are tested before the rewrite and before RE2 parses anything, so an oversized
  // pattern is refused cheaply.
  if (pattern.size() > kPatternLengthLimit)
    return fail(fmt::format("pattern is longer than the limit of {} bytes", kPatternLengthLimit));
  if (nesting_depth(pattern) > kPatternNestingLimit)
    return fail(fmt::format("pattern nests deeper than the limit of {}", kPatternNestingLimit));
  auto out = std::make_shared<SearchPattern>();
  out->regex_ = with_unicode_perl_classes(pattern);
  out->case_sensitive_ = !(settings.case_insensitive || (settings.smart_case && !has_uppercase_letter(pattern)));
  // Serves only to validate the pattern and is dropped on return. It must come before
  // required_literals, which is valid only for patterns RE2 accepted.
  const RE2 probe(out->regex_, re2_options(out->case_sensitive_));
  if (!probe.ok()) return fail(probe.error());

  // An inline flag may fold only a part of the pattern, yet the whole needle is then searched with
  // folding. That can propose too many lines but loses none, and RE2 confirms them.
  const bool folds = !out->case_sensitive_ || mentions_case_folding(pattern);
  std::string needle;
  const auto runs = required_literals(pattern);
  for (const auto& run : runs) {
    std::string candidate = folds ? longest_fold_safe_stretch(run) : run;
    if (candidate.size() > needle.size()) needle = std::move(candidate);
  }
  // One common byte would hand almost every line to RE2: RE2 scanning alone is faster then.
  if (needle.size() >= 2) {
    // The finder alone decides only when the pattern is its needle, plain or escaped. With
    // foo\.bar and the single run "foo.bar" the escaped needle equals the pattern; foo.*bar needs
    // RE2 to check the text between. This is worked out before the needle is moved away below.
    const bool whole = runs.size() == 1 && needle == runs.front() && needle.find('\n') == std::string::npos &&
                       (escape_regex_literal(needle) == pattern || needle == pattern);
    out->finder_is_match_ = whole;
    out->finder_ = LiteralFinder(std::move(needle), folds);
  }
  return std::shared_ptr<const SearchPattern>(std::move(out));
}

LineMatcher::LineMatcher(std::shared_ptr<const SearchPattern> pattern) : pattern_(std::move(pattern)) {
  const auto options = re2_options(pattern_->case_sensitive_);
  line_ = std::make_unique<RE2>(pattern_->regex_, options);
  // "(?m)" lets ^ and $ match at each line boundary inside a block; line_ sees a single line and
  // needs no such flag. scan_ stays null when there is a finder, so matching_lines must choose its
  // path by the same test.
  if (pattern_->finder_.empty()) scan_ = std::make_unique<RE2>("(?m)" + pattern_->regex_, options);
}

// Defaulted here, where RE2 is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
LineMatcher::~LineMatcher() = default;
LineMatcher::LineMatcher(LineMatcher&&) noexcept = default;
LineMatcher& LineMatcher::operator=(LineMatcher&&) noexcept = default;

bool LineMatcher::line_matches(std::string_view line) const { return RE2::PartialMatch(line, *line_); }

bool LineMatcher::matching_lines(std::string_view text, std::uint64_t lines_before, const LineSink& sink) const {
  const std::size_t n = text.size();
  std::size_t pos = 0;                    // always the start of a line
  std::size_t counted = 0;                // lines before `counted` are numbered
  std::uint64_t newlines = lines_before;  // lines before `counted`
  // Looks back no further than `pos`, itself a line start. In "ab\ncd" with `pos` 0, a hit at 4
  // finds the newline at 2 and gives 3.
  auto line_start_of = [&](std::size_t at) {
    const void* nl = at > pos ? ::memrchr(text.data() + pos, '\n', at - pos) : nullptr;
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : pos;
  };
  auto line_end_of = [&](std::size_t at) {
    const void* nl = at < n ? std::memchr(text.data() + at, '\n', n - at) : nullptr;
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : n;
  };
  // Counts only the newlines since the last reported line, so lines must be reported in ascending
  // order. With `lines_before` 10 and two newlines ahead of the line, its number is 13.
  auto report = [&](std::size_t start, std::size_t end) {
    newlines += count_newlines(text.substr(counted, start - counted));
    counted = start;
    return sink(newlines + 1, text.substr(start, end - start));
  };

  const LiteralFinder& finder = pattern_->finder_;
  if (!finder.empty()) {
    while (pos < n) {
      const std::size_t hit = finder.find(text, pos);
      if (hit == std::string_view::npos) break;
      const std::size_t start = line_start_of(hit), end = line_end_of(hit);
      if (pattern_->finder_is_match_ || line_matches(text.substr(start, end - start)))
        if (!report(start, end)) return false;
      // Skips further hits on the same line. On a last line without a newline `end` is n, so `pos`
      // becomes n + 1 and the loop ends.
      pos = end + 1;
    }
    return true;
  }
  const re2::StringPiece whole(text.data(), n);
  while (pos < n) {
    re2::StringPiece match;
    if (!scan_->Match(whole, pos, n, RE2::UNANCHORED, &match, 1)) break;
    // `match` points into the bytes of `text`, so the difference of the pointers is the offset.
    const auto at = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t start = line_start_of(at), end = line_end_of(at);
    if (!report(start, end)) return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace torvanel::walk
