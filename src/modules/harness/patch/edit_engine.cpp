/*
 * Replaces a quoted block inside one text, working on copies whose "\r\n" are turned into "\n" and
 * turning them back at the end if the input held any. An exact search runs first, and its hits are
 * replaced byte for byte. Only when it finds nothing are both texts cut into lines and compared
 * through a key per line, trimmed first and then whitespace-collapsed. The matching windows of
 * lines are rebuilt with the new lines, shifted to each window's indentation where that differs
 * from the quoted block's. Failures come back as an EditError value.
 */
#include "modules/harness/patch/edit_engine.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::harness {

namespace {

constexpr std::string_view kEmptyTarget = "old_string must not be empty when editing an existing file.";
constexpr std::string_view kNotFound =
    "old_string not found in file (tried exact, trimmed, whitespace-normalized, and indentation-tolerant matching).";

// Hits are taken left to right and inserted text is not searched again. `from` must not be empty:
// find would return the same position each time and the loop would not end.
std::string replace_all_of(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
    out.append(text.substr(at, hit - at));
    out.append(to);
  }
  out.append(text.substr(at));
  return out;
}

std::string normalize_endings(std::string_view text) { return replace_all_of(text, "\r\n", "\n"); }

// The lines a line strategy compares: trailing "\n"s dropped, then split at "\n"; an empty
// text is one empty line.
std::vector<std::string_view> match_lines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // The pieces are views into the caller's text, so that string must outlive them. "a\n\nb\n"
  // gives "a", "" and "b".
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(at));
      return lines;
    }
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
}

// Leading and trailing white space vanishes as well as inner runs being reduced, so "  a \t b" and
// "a b" share the key "a b".
std::string collapse_whitespace(std::string_view line) {
  std::string out;
  for (std::string_view piece : split_whitespace(line)) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

bool is_blank(std::string_view line) { return trim_whitespace(line).empty(); }

std::string_view indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return line.substr(0, n);
}

// The longest common prefix of the indentation of the non-blank lines.
std::string common_indentation(const std::vector<std::string_view>& lines) {
  // No value means no non-blank line seen yet, which differs from an empty common prefix. Indents
  // "\t\t" and "\t  " leave "\t"; a later unindented line leaves "".
  std::optional<std::string_view> common;
  for (std::string_view line : lines) {
    if (is_blank(line)) continue;
    const std::string_view indent = indentation(line);
    if (!common) {
      common = indent;
      continue;
    }
    std::size_t n = 0;
    while (n < common->size() && n < indent.size() && (*common)[n] == indent[n]) ++n;
    common = common->substr(0, n);
  }
  return common ? std::string(*common) : std::string();
}

// The new lines shifted so that their least indented non-blank line starts at `indent`;
// blank lines become empty.
std::vector<std::string> reindent(const std::vector<std::string_view>& lines, std::string_view indent) {
  // Counted in characters, so a tab weighs as much as one space.
  std::optional<std::size_t> least;
  for (std::string_view line : lines)
    if (!is_blank(line)) least = std::min(least.value_or(line.size()), indentation(line).size());
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::string_view line : lines) {
    if (is_blank(line)) {
      out.emplace_back();
      continue;
    }
    // `least` is set here, since this non-blank line was also seen by the first loop, and it is no
    // longer than this line's indentation, so only white space is cut. With a four-space `indent`,
    // lines indented by 2 and 4 come out at 4 and 6.
    out.push_back(std::string(indent) + std::string(line.substr(*least)));
  }
  return out;
}

using LineKey = std::string (*)(std::string_view);
std::string trimmed_key(std::string_view line) { return std::string(trim_whitespace(line)); }

// Each window spans as many lines as the quoted block; a returned match holds at least one.
struct LineMatch {
  MatchStrategy strategy;
  std::vector<std::size_t> windows;  // start indices, ascending
};

// The windows of the first line strategy that finds any.
std::optional<LineMatch> find_line_windows(const std::vector<std::string_view>& text,
                                           const std::vector<std::string_view>& old_lines) {
  // Only a shortcut: the window loop below would find nothing either, but after building every
  // key.
  if (old_lines.size() > text.size()) return std::nullopt;
  constexpr std::pair<MatchStrategy, LineKey> kStrategies[] = {
      {MatchStrategy::LineTrimmed, &trimmed_key}, {MatchStrategy::WhitespaceNormalized, &collapse_whitespace}};
  for (const auto& [strategy, key] : kStrategies) {
    std::vector<std::string> text_keys;
    text_keys.reserve(text.size());
    for (std::string_view line : text) text_keys.push_back(key(line));
    std::vector<std::string> old_keys;
    for (std::string_view line : old_lines) old_keys.push_back(key(line));
    LineMatch found{strategy, {}};
    for (std::size_t i = 0; i + old_keys.size() <= text_keys.size(); ++i)
      if (std::equal(old_keys.begin(), old_keys.end(), text_keys.begin() + static_cast<std::ptrdiff_t>(i)))
        found.windows.push_back(i);
    // Stopping here keeps a looser strategy from adding candidates to a stricter one's matches.
    if (!found.windows.empty()) return found;
  }
  return std::nullopt;
}

std::string ambiguous_message(MatchStrategy strategy, std::size_t count) {
  switch (strategy) {
    case MatchStrategy::Exact:
      return fmt::format(
          "Found {} exact occurrences of old_string; pass replace_all=true or include more surrounding lines.", count);
    case MatchStrategy::LineTrimmed:
      return fmt::format("Found {} {}", count, "line-trimmed matches for old_string; provide more context lines.");
    case MatchStrategy::WhitespaceNormalized:
      return fmt::format("Found {} {}", count, "whitespace-normalized matches; provide more context lines.");
  }
  return {};
}

// Expects normalised content: a "\r\n" still in it would become "\r\r\n".
EditOutcome finish(std::string content, bool crlf, MatchStrategy strategy, std::uint64_t matches,
                   std::uint64_t first_line) {
  if (crlf) content = replace_all_of(content, "\n", "\r\n");
  return EditResult{std::move(content), strategy, matches, first_line};
}

}  // namespace

EditOutcome apply_exact_edit(std::string_view content_in, std::string_view old_in, std::string_view new_in,
                             bool replace_all) {
  // Must look at the raw input, as the normalised copy no longer shows which ending the file used.
  const bool crlf = content_in.find("\r\n") != std::string_view::npos;
  const std::string content = normalize_endings(content_in);
  const std::string old_string = normalize_endings(old_in);
  const std::string new_string = normalize_endings(new_in);
  // Also protects the search below, which advances by the length of old_string and would never
  // move on for an empty one.
  if (old_string.empty()) return EditError{"EMPTY_TARGET", std::string(kEmptyTarget), 0};

  std::vector<std::size_t> hits;
  // Hits do not overlap: "aa" in "aaaa" is found at 0 and 2, not at 1.
  for (std::size_t at = 0; (at = content.find(old_string, at)) != std::string::npos; at += old_string.size())
    hits.push_back(at);
  if (!hits.empty()) {
    if (hits.size() > 1 && !replace_all)
      return EditError{"AMBIGUOUS_MATCH", ambiguous_message(MatchStrategy::Exact, hits.size()), hits.size()};
    const auto first_line =
        1 + static_cast<std::uint64_t>(std::count(content.begin(), content.begin() + hits.front(), '\n'));
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit : hits) {
      out.append(content, at, hit - at);
      out.append(new_string);
      at = hit + old_string.size();
    }
    out.append(content, at);
    return finish(std::move(out), crlf, MatchStrategy::Exact, hits.size(), first_line);
  }

  // These views point into the three normalised strings above, which must stay unchanged while the
  // lines are in use.
  const std::vector<std::string_view> text_lines = match_lines(content);
  const std::vector<std::string_view> old_lines = match_lines(old_string);
  const std::vector<std::string_view> new_lines = match_lines(new_string);
  auto found = find_line_windows(text_lines, old_lines);
  if (!found) return EditError{"NOT_FOUND", std::string(kNotFound), 0};
  if (found->windows.size() > 1 && !replace_all)
    return EditError{"AMBIGUOUS_MATCH", ambiguous_message(found->strategy, found->windows.size()),
                     found->windows.size()};

  // Overlapping windows (three equal lines inside four) cannot all be replaced: keep the
  // non-overlapping ones, from the top.
  std::vector<std::size_t> taken;
  // Starts 0, 1 and 2 for a two-line block keep 0 and 2. The first window is always taken, so
  // `taken` is never empty below.
  for (std::size_t start : found->windows)
    if (taken.empty() || start >= taken.back() + old_lines.size()) taken.push_back(start);

  // The windows do not overlap, so replacing from the bottom up leaves every window above
  // where it was: one pass over the lines does the same as one replacement after another.
  const std::string old_indent = common_indentation(old_lines);
  std::vector<std::string> out_lines;
  out_lines.reserve(text_lines.size() + taken.size() * new_lines.size());
  std::size_t next = 0;
  for (std::size_t start : taken) {
    for (; next < start; ++next) out_lines.emplace_back(text_lines[next]);
    // Indentation is measured per window, so with replace_all a block found at two depths gets the
    // new lines at each depth. Equal indentation copies them untouched; otherwise their least
    // indented line moves to the window's indent, as when "foo" was quoted for "    foo".
    const std::vector<std::string_view> window(
        text_lines.begin() + static_cast<std::ptrdiff_t>(start),
        text_lines.begin() + static_cast<std::ptrdiff_t>(start + old_lines.size()));
    const std::string window_indent = common_indentation(window);
    if (window_indent == old_indent) {
      for (std::string_view line : new_lines) out_lines.emplace_back(line);
    } else {
      for (std::string& line : reindent(new_lines, window_indent)) out_lines.push_back(std::move(line));
    }
    next = start + old_lines.size();
  }
  for (; next < text_lines.size(); ++next) out_lines.emplace_back(text_lines[next]);

  std::string out;
  for (std::size_t i = 0; i < out_lines.size(); ++i) {
    if (i) out += '\n';
    out += out_lines[i];
  }
  // match_lines dropped the final newline, so it is put back, unless the result already ends in
  // one because its last line is empty.
  if (!content.empty() && content.back() == '\n' && (out.empty() || out.back() != '\n')) out += '\n';
  // `matches` counts the windows replaced, not all those found. Window starts are 0-based, hence
  // the added one.
  return finish(std::move(out), crlf, found->strategy, taken.size(), taken.front() + 1);
}

}  // namespace torvanel::harness
