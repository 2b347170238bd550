/*
 * Ranks the files of an index by a score and prints the best ones as short lines. The score rests
 * on how many files import a file, with smaller credit for its symbols, and query terms add to it.
 * Only after sorting is text produced, so the file and character limits cut off the lowest-ranked
 * files.
 */
#include "modules/harness/repo_map/repo_map.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::harness {

namespace {

constexpr std::size_t kEntryPointsShown = 6;

// Upper case is not listed because query_terms lower-cases the text first.
bool term_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Runs of ASCII letters, digits, "-" and "_" of at least 3 bytes, lower-cased, once each.
std::set<std::string> query_terms(const std::optional<std::string>& query) {
  std::set<std::string> terms;
  if (!query) return terms;
  const std::string q = ascii_lower(*query);
  std::size_t i = 0;
  while (i < q.size()) {
    if (!term_char(q[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < q.size() && term_char(q[j])) ++j;
    // "Fix the UI in repo-map" gives "fix", "the" and "repo-map"; "ui" and "in" are too short.
    if (j - i >= 3) terms.insert(q.substr(i, j - i));
    i = j;
  }
  return terms;
}

std::size_t clamp_option(const std::optional<std::uint64_t>& value, std::uint64_t fallback, std::uint64_t low,
                         std::uint64_t high) {
  return static_cast<std::size_t>(std::clamp(value.value_or(fallback), low, high));
}

}  // namespace

std::string render_repo_map(const RepoIndex& index, const RepoMapOptions& options) {
  if (index.files.empty()) return "";
  const std::size_t max_files = clamp_option(options.max_files, 30, 1, 80);
  const std::size_t max_symbols = clamp_option(options.max_symbols_per_file, 6, 1, 20);
  // Only the lower bound matters here; UINT64_MAX leaves the top open.
  const std::size_t max_chars = clamp_option(options.max_chars, 2400, 200, UINT64_MAX);
  const std::set<std::string> terms = query_terms(options.query);

  struct Scored {
    // Points into `index.files`, which is not changed while the map is made.
    const RepoIndexFile* file;
    std::size_t importers;
    std::uint64_t score;
  };
  std::vector<Scored> scored;
  scored.reserve(index.files.size());
  for (const auto& file : index.files) {
    const auto it = index.importers.find(file.path);
    const std::size_t importers = it == index.importers.end() ? 0 : it->second.size();
    // Symbols count for at most 8 points: 12 symbols and 3 importers give 8 + 30 = 38. A term
    // found in the path and in two symbol names adds 40 + 2 * 25, making 128.
    std::uint64_t score = std::min<std::size_t>(file.symbols.size(), 8) + 10 * importers;
    if (!terms.empty()) {
      const std::string path = ascii_lower(file.path);
      for (const auto& term : terms) {
        if (path.find(term) != std::string::npos) score += 40;
        for (const auto& s : file.symbols)
          if (ascii_lower(s.name).find(term) != std::string::npos) score += 25;
      }
    }
    scored.push_back({&file, importers, score});
  }
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    // Equal scores fall back to the path, so the same index and options give the same text.
    return a.file->path < b.file->path;
  });

  std::string out;
  std::size_t used = 0;
  if (!index.entry_points.empty()) {
    out = "Entry points: ";
    for (std::size_t i = 0; i < index.entry_points.size() && i < kEntryPointsShown; ++i) {
      if (i > 0) out += ", ";
      out += index.entry_points[i];
    }
    used = out.size() + 1;
  }
  for (std::size_t i = 0; i < scored.size() && i < max_files; ++i) {
    const RepoIndexFile& file = *scored[i].file;
    std::string line = "- " + file.path;
    if (scored[i].importers > 0) line += fmt::format(" ({}x imported)", scored[i].importers);
    if (!file.symbols.empty()) {
      line += ": ";
      const std::size_t shown = std::min(file.symbols.size(), max_symbols);
      for (std::size_t k = 0; k < shown; ++k) {
        if (k > 0) line += ", ";
        line += file.symbols[k].name;
      }
      // With 9 symbols and a limit of 6, the line ends in ", +3".
      if (file.symbols.size() > shown) line += fmt::format(", +{}", file.symbols.size() - shown);
    }
    used += line.size() + 1;
    // The 1 added to `used` per line stands for its newline. The first line that does not fit ends
    // the map; shorter ones further down are not tried, which keeps the ranking unbroken.
    if (used > max_chars) break;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace torvanel::harness
