#include "modules/harness/context/workspace_snapshot.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "modules/harness/context/instructions.hpp"
#include "modules/harness/grep_query/grep_query.hpp"
#include "modules/harness/repo_index/repo_index.hpp"
#include "modules/harness/repo_map/repo_map.hpp"
#include "modules/walk/walker.hpp"

namespace torvanel::harness {

namespace {

constexpr std::array<std::string_view, 4> kFurtherManifests = {"Cargo.toml", "pyproject.toml", "go.mod",
                                                               "composer.json"};
constexpr std::array<std::string_view, 5> kReadmeNames = {"README.md", "readme.md", "README.mdx", "README.markdown",
                                                          "README.txt"};
constexpr std::array<std::string_view, 7> kEntryPointNames = {
    "src/main.tsx", "src/main.ts", "src/index.ts", "src/App.tsx", "src/lib.rs", "main.py", "cmd/main.go"};
constexpr std::size_t kPackageJsonChars = 8000;
constexpr std::size_t kManifestChars = 2000;
constexpr std::size_t kManifestLines = 6;
constexpr std::size_t kReadmeChars = 1500;
constexpr std::size_t kScriptNames = 12;

constexpr std::array<std::string_view, 56> kStopWords = {
    "the",  "and",    "for",  "with", "that",   "this",    "from",  "what",     "when",   "where", "which",  "how",
    "why",  "who",    "are",  "was",  "were",   "will",    "would", "could",    "should", "have",  "has",    "had",
    "does", "did",    "can",  "cant", "not",    "but",     "into",  "onto",     "about",  "after", "before", "then",
    "than", "there",  "here", "make", "create", "update",  "fix",   "check",    "find",   "show",  "look",   "need",
    "want", "please", "code", "file", "files",  "project", "repo",  "workspace"};
constexpr std::size_t kPromptTerms = 5;
constexpr std::uint64_t kHitsPerTerm = 5;
constexpr std::size_t kMatchFiles = 3;
constexpr std::size_t kHitsPerFile = 4;
constexpr std::size_t kHitChars = 200;
constexpr std::size_t kHitBytesBudget = 1999;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

struct TreeEntry {
  std::vector<std::string> components;
  bool is_dir = false;
};

// The entries of the top two levels in pre-order, each folder's entries in byte order.
std::vector<TreeEntry> collect_tree(std::string_view root) {
  std::vector<TreeEntry> entries;
  walk::WalkOptions options;
  options.skip_hidden = false;
  options.max_depth = 2;
  options.filter = keep_search_entry;
  walk::walk(root, options, [&](const walk::Entry& e) {
    if (e.depth == 0) return walk::Visit::Continue;
    const std::string_view rel = e.relative();
    if (rel.empty()) return walk::Visit::Continue;
    TreeEntry entry;
    entry.is_dir = e.is_dir();
    std::size_t start = 0;
    while (start <= rel.size()) {
      const auto slash = rel.find('/', start);
      entry.components.emplace_back(rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    entries.push_back(std::move(entry));
    return walk::Visit::Continue;
  });
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.components < b.components; });
  return entries;
}

std::string tree_section(std::string_view root, std::set<std::string>& listed_files) {
  std::vector<std::string> lines;
  for (const auto& entry : collect_tree(root)) {
    if (lines.size() == kSnapshotTreeEntries) {
      lines.push_back(fmt::format("... (truncated at {} entries)", kSnapshotTreeEntries));
      break;
    }
    std::string line(2 * (entry.components.size() - 1), ' ');
    line += utf8_lossy(entry.components.back());
    if (entry.is_dir) line += '/';
    lines.push_back(std::move(line));
    if (!entry.is_dir) {
      std::vector<std::string> parts = entry.components;
      listed_files.insert(join(parts, "/"));
    }
  }
  if (lines.empty()) return {};
  return "### Repository tree (depth 2)\n" + join(lines, "\n");
}

std::string manifests_section(std::string_view root) {
  std::vector<std::string> lines;
  if (const auto text = read_text_capped(path_in_folder(root, "package.json"), kPackageJsonChars)) {
    const auto parsed = parse_json(*text);
    if (parsed && parsed->is_object()) {
      std::vector<std::string> parts;
      for (const char* member : {"name", "version", "description"})
        if (const auto it = parsed->find(member); it != parsed->end() && it->is_string())
          parts.push_back(fmt::format("{}={}", member, it->get<std::string>()));
      if (!parts.empty()) lines.push_back("package.json: " + join(parts, "; "));
      if (const auto it = parsed->find("scripts"); it != parsed->end() && it->is_object() && !it->empty()) {
        std::vector<std::string> names;
        for (const auto& [name, value] : it->items()) names.push_back(name);
        std::sort(names.begin(), names.end());
        if (names.size() > kScriptNames) names.resize(kScriptNames);
        lines.push_back("scripts: " + join(names, ", "));
      }
    }
  }
  for (const auto name : kFurtherManifests) {
    const auto text = read_text_capped(path_in_folder(root, name), kManifestChars);
    if (!text) continue;
    std::vector<std::string> head;
    std::string_view rest = *text;
    while (head.size() < kManifestLines) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      head.emplace_back(line);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    lines.push_back(fmt::format("{}: {}", name, join(head, " | ")));
  }
  if (lines.empty()) return {};
  return "### Manifests\n" + join(lines, "\n");
}

std::string readme_section(std::string_view root) {
  for (const auto name : kReadmeNames)
    if (const auto text = read_text_capped(path_in_folder(root, name), kReadmeChars))
      return fmt::format("### {} excerpt\n{}", name, *text);
  return {};
}

std::string entry_points_section(const std::set<std::string>& listed_files) {
  std::vector<std::string> found;
  for (const auto name : kEntryPointNames)
    if (listed_files.contains(std::string(name))) found.emplace_back(name);
  if (found.empty()) return {};
  std::sort(found.begin(), found.end());
  return "### Entry points\n" + join(found, ", ");
}

// Starts one background index build of `root` unless one is already in flight for it.
void start_background_index(const std::shared_ptr<SnapshotIndexBuilds>& builds,
                            const std::shared_ptr<RepoIndexCache>& index_cache, std::string_view root) {
  const std::string key = to_forward_slash_path(root);
  {
    std::lock_guard lock(builds->mutex);
    if (!builds->in_flight.insert(key).second) return;
  }
  Runtime::shared().spawn_blocking([builds, index_cache, key, root = std::string(root)] {
    struct Done {
      const std::shared_ptr<SnapshotIndexBuilds>& builds;
      const std::string& key;
      ~Done() {
        std::lock_guard lock(builds->mutex);
        builds->in_flight.erase(key);
      }
    } done{builds, key};
    try {
      (void)get_or_build_repo_index(*index_cache, root);
    } catch (...) {
      // A failed background build leaves the cache as it was; the next snapshot tries again.
    }
  });
}

std::string repo_map_section(ContextCache& caches, const std::shared_ptr<RepoIndexCache>& index_cache,
                             std::string_view root) {
  if (!index_cache) return {};
  if (const auto index = peek_repo_index(*index_cache, root)) {
    RepoMapOptions options;
    options.max_files = 20;
    options.max_symbols_per_file = 5;
    options.max_chars = 1800;
    const std::string map = render_repo_map(*index, options);
    return map.empty() ? std::string() : "### Repo map\n" + map;
  }
  start_background_index(caches.index_builds, index_cache, root);
  return {};
}

bool is_term_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::vector<std::string> prompt_terms(std::string_view prompt) {
  std::vector<std::string> terms;
  std::set<std::string> lowered_seen;
  std::size_t i = 0;
  while (i < prompt.size()) {
    if (!is_term_char(prompt[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < prompt.size() && is_term_char(prompt[j])) ++j;
    const std::string_view run = prompt.substr(i, j - i);
    i = j;
    if (run.size() < 3 || run.size() > 40) continue;
    if (std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string lowered = ascii_lower(run);
    if (std::find(kStopWords.begin(), kStopWords.end(), lowered) != kStopWords.end()) continue;
    if (!lowered_seen.insert(lowered).second) continue;
    terms.emplace_back(run);
  }
  std::stable_sort(terms.begin(), terms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  if (terms.size() > kPromptTerms) terms.resize(kPromptTerms);
  return terms;
}

struct PromptMatch {
  std::string rel;
  std::vector<std::string> terms;
  std::vector<std::pair<std::uint64_t, std::string>> hits;
};

}  // namespace

std::string build_workspace_snapshot_text(ContextCache& caches, const std::shared_ptr<RepoIndexCache>& index_cache,
                                          std::string_view workspace_root) {
  const std::string key = to_forward_slash_path(workspace_root);
  const std::uint64_t start = context_clock_ms();
  {
    std::lock_guard lock(caches.snapshots_mutex);
    if (const auto it = caches.snapshots.find(key);
        it != caches.snapshots.end() && context_entry_fresh(it->second.taken_at_ms, start))
      return it->second.text;
  }
  if (!is_existing_folder(workspace_root)) return {};

  std::vector<std::string> sections;
  auto add = [&](std::string section) {
    if (!section.empty()) sections.push_back(std::move(section));
  };
  add("### Project identity\nRoot: " + key);
  std::set<std::string> listed_files;
  add(tree_section(workspace_root, listed_files));
  add(manifests_section(workspace_root));
  add(readme_section(workspace_root));
  add(entry_points_section(listed_files));
  add(repo_map_section(caches, index_cache, workspace_root));
  std::string text = join(sections, "\n\n");

  std::lock_guard lock(caches.snapshots_mutex);
  caches.snapshots.insert_or_assign(key, CachedSnapshot{start, text});
  return text;
}

std::string build_prompt_matches_section(std::string_view workspace_root, std::string_view prompt) {
  if (!is_existing_folder(workspace_root) || trim_whitespace(prompt).empty()) return {};
  std::vector<PromptMatch> records;
  std::map<std::string, std::size_t> by_rel;
  for (const auto& term : prompt_terms(prompt)) {
    auto result = run_workspace_grep(workspace_root, term, GrepQueryMode::Literal, false, {}, kHitsPerTerm);
    if (!result) continue;
    for (auto& hit : result->hits) {
      auto [it, fresh] = by_rel.try_emplace(hit.rel, records.size());
      if (fresh) records.push_back({hit.rel, {}, {}});
      PromptMatch& record = records[it->second];
      if (std::find(record.terms.begin(), record.terms.end(), term) == record.terms.end()) record.terms.push_back(term);
      record.hits.emplace_back(hit.line, std::move(hit.text));
    }
  }
  if (records.empty()) return {};
  std::sort(records.begin(), records.end(), [](const PromptMatch& a, const PromptMatch& b) {
    if (a.terms.size() != b.terms.size()) return a.terms.size() > b.terms.size();
    if (a.hits.size() != b.hits.size()) return a.hits.size() > b.hits.size();
    return a.rel < b.rel;
  });
  if (records.size() > kMatchFiles) records.resize(kMatchFiles);

  std::vector<std::string> lines = {"### Prompt matches",
                                    "Files in this workspace that mention terms from the user's prompt:"};
  std::size_t total = 0;
  for (const auto& record : records) {
    lines.push_back(fmt::format("- {} (matches: {})", record.rel, join(record.terms, ", ")));
    for (std::size_t h = 0; h < record.hits.size() && h < kHitsPerFile; ++h) {
      const auto& [line, text] = record.hits[h];
      std::string hit_line = fmt::format("    L{}: {}", line, utf8_substr(trim_whitespace(text), 0, kHitChars));
      total += hit_line.size();
      lines.push_back(std::move(hit_line));
      if (total > kHitBytesBudget) return join(lines, "\n");
    }
  }
  return join(lines, "\n");
}

}  // namespace torvanel::harness
