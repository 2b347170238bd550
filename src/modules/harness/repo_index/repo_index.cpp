/*
 * Turns a scan of a workspace root into a ranked, size-limited index and answers queries on it. A
 * lookup normalises the root to a key, uses the cached scan while it is fresh, and otherwise scans
 * without holding the cache lock. The cache holds scans rather than indexes, so a hit is ranked,
 * trimmed and linked again. A build reads the root's generation before it scans and stores the
 * scan only if that number is unchanged, so a drop made meanwhile is respected. Queries and JSON
 * output work on a finished index and need no lock.
 */
#include "modules/harness/repo_index/repo_index.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "modules/harness/telemetry/telemetry_store.hpp"

namespace torvanel::harness {

namespace {

constexpr std::size_t kDefaultSearchLimit = 20;
constexpr std::size_t kMaxSearchLimit = 50;
constexpr std::size_t kSummaryTopFiles = 10;
constexpr std::array<std::string_view, 8> kEntryStems = {"app",  "cli",   "lib",    "mod",
                                                         "main", "index", "server", "worker"};

// A clock before 1970 gives a negative value, which the cast would turn into a huge time, so it is
// raised to 0 first.
std::uint64_t clock_ms() { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_unix_ms())); }

// The first test also guards the unsigned subtraction, which would wrap for a scan dated after
// `now`. The age limit is exclusive: a scan from 1,000 is fresh at 30,999 and stale at 31,000.
bool is_fresh(const RepoScan& scan, std::uint64_t now) {
  return now <= scan.generated_at || now - scan.generated_at < static_cast<std::uint64_t>(kRepoIndexCacheMs);
}

// Points into the scan's file table, so the scan must outlive the ranking and stay unchanged.
struct Ranked {
  const RepoScannedFile* file;
  std::size_t importers;
};

std::vector<Ranked> rank_files(const RepoScan& scan) {
  std::vector<Ranked> ranked;
  ranked.reserve(scan.files.size());
  for (const auto& [path, file] : scan.files) {
    const auto it = scan.importers.find(path);
    ranked.push_back({&file, it == scan.importers.end() ? 0 : it->second.size()});
  }
  // Most importers first, then most symbols; the path settles remaining ties, so equal scans give
  // the same order and the budgets cut at the same place.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.importers != b.importers) return a.importers > b.importers;
    if (a.file->symbols.size() != b.file->symbols.size()) return a.file->symbols.size() > b.file->symbols.size();
    return a.file->path < b.file->path;
  });
  return ranked;
}

// Cuts at the first dot of the last path segment, so "src/server.test.ts" gives "server". Without
// a dot the whole name is the stem, and ".env" gives an empty one.
std::string_view path_stem(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view piece = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return piece.substr(0, piece.find('.'));
}

// Steps 3 to 5 of the assembly over the first `candidates` ranked files; true in the second
// member when a budget stopped the build.
std::pair<RepoIndex, bool> build_from(const RepoScan& scan, const std::vector<Ranked>& ranked, std::size_t candidates) {
  RepoIndex index{.generated_at = scan.generated_at, .scanned_files = scan.scanned_files};
  std::size_t symbols = 0, imports = 0;
  bool cut = false;
  // These views refer to paths owned by the scan, not to the growing file list, whose reallocation
  // could move short strings.
  std::unordered_set<std::string_view> included;
  for (std::size_t i = 0; i < candidates; ++i) {
    const RepoScannedFile& f = *ranked[i].file;
    const std::size_t s = std::min(f.symbols.size(), kRepoSymbolsPerFile);
    // The first file that does not fit ends the loop, even if a smaller one further down would
    // fit, so the index stays an unbroken prefix of the ranking. With 7,950 symbols counted, a
    // file that counts 60 would reach 8,010 and stops the build.
    if (symbols + s > kRepoIndexSymbolBudget) {
      cut = true;
      break;
    }
    symbols += s;
    imports += std::min(f.imports.size(), kRepoImportsPerFile);
    if (imports > kRepoIndexImportBudget) {
      cut = true;
      break;
    }
    index.files.push_back(RepoIndexFile{f.path, f.language, f.symbols, f.imports});
    included.insert(f.path);
  }
  // Importers need a second pass, because whether an importer made it into the index is known only
  // once the file list is complete. The views stored here point into `index.files`, which no
  // longer changes while they are in use.
  std::vector<std::pair<std::size_t, std::string_view>> entries;
  for (const auto& file : index.files) {
    std::size_t d = 0;
    if (const auto it = scan.importers.find(file.path); it != scan.importers.end()) {
      std::vector<std::string> kept;
      for (const auto& importer : it->second) {
        if (kept.size() == kRepoIndexImportersPerFile) break;
        if (included.contains(importer)) kept.push_back(importer);
      }
      // Counts only the importers kept, so a file imported by ten others, two of them in the
      // index, has a count of 2 here.
      d = kept.size();
      // A file without kept importers gets no entry at all; readers of the map must take a missing
      // key as zero importers.
      if (!kept.empty()) index.importers.emplace(file.path, std::move(kept));
    }
    const std::string_view stem = path_stem(file.path);
    // Three kept importers suffice, whatever the name; a file with a listed stem qualifies even
    // with none.
    if (d > 2 || std::find(kEntryStems.begin(), kEntryStems.end(), stem) != kEntryStems.end())
      entries.emplace_back(d, file.path);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  for (std::size_t i = 0; i < entries.size() && i < kRepoIndexEntryPoints; ++i)
    index.entry_points.emplace_back(entries[i].second);
  return {std::move(index), cut};
}

ordered_json symbols_json(const std::vector<RepoSymbol>& symbols) {
  ordered_json out = ordered_json::array();
  for (const auto& s : symbols) out.push_back(ordered_json{{"name", s.name}, {"kind", s.kind}, {"line", s.line}});
  return out;
}

std::size_t importer_count(const RepoIndex& index, const std::string& path) {
  const auto it = index.importers.find(path);
  return it == index.importers.end() ? 0 : it->second.size();
}

// Uses the key-sorting JSON type of the query answers, while `symbols_json` keeps insertion order
// for the full index.
json file_json(const RepoIndexFile& file) {
  json symbols = json::array();
  for (const auto& s : file.symbols) symbols.push_back(json{{"name", s.name}, {"kind", s.kind}, {"line", s.line}});
  return json{{"path", file.path},
              {"language", repo_language_name(file.language)},
              {"symbols", std::move(symbols)},
              {"imports", file.imports}};
}

void search_index(const RepoIndex& index, const RepoIndexQuery& query, json& out) {
  // A limit of 0 becomes 1 and 80 becomes 50; without one it is 20.
  const std::size_t limit = query.limit
                                ? static_cast<std::size_t>(std::clamp<std::uint64_t>(*query.limit, 1, kMaxSearchLimit))
                                : kDefaultSearchLimit;
  const std::string q = unicode_lower(trim_whitespace(query.query.value_or("")));
  out["query"] = q;
  // An empty needle would be found in every path, so a blank query ends here with no results and
  // no "total".
  if (q.empty()) {
    out["results"] = json::array();
    return;
  }
  struct Candidate {
    std::size_t importers;
    const std::string* path;
    json value;
  };
  std::vector<Candidate> candidates;
  // Gathering stops at three times the limit, so a limit of 5 collects at most 15 candidates.
  // Files are visited in rank order, so the cap favours the higher-ranked ones.
  const std::size_t cap = 3 * limit;
  for (const auto& file : index.files) {
    if (candidates.size() >= cap) break;
    const std::size_t importers = importer_count(index, file.path);
    if (unicode_lower(file.path).find(q) != std::string::npos)
      candidates.push_back(
          {importers, &file.path, json{{"path", file.path}, {"match", "path"}, {"importers", importers}}});
    for (const auto& s : file.symbols) {
      if (candidates.size() >= cap) break;
      if (ascii_lower(s.name).find(q) == std::string::npos) continue;
      candidates.push_back({importers, &file.path,
                            json{{"path", file.path},
                                 {"match", "symbol"},
                                 {"name", s.name},
                                 {"kind", s.kind},
                                 {"line", s.line},
                                 {"importers", importers}}});
    }
  }
  // Stability matters: a file's hits compare equal, so its path match stays ahead of its symbol
  // matches, and those keep their order in the file.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.importers != b.importers) return a.importers > b.importers;
    return *a.path < *b.path;
  });
  json results = json::array();
  for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) results.push_back(std::move(candidates[i].value));
  // Counts the candidates gathered, so it can exceed the results returned but never three times
  // the limit.
  out["total"] = candidates.size();
  out["results"] = std::move(results);
}

// The caller holds the cache's lock.
std::uint64_t generation_locked(const RepoIndexCache& cache, const std::string& key) {
  const auto it = cache.generations.find(key);
  // Both counters only grow, so a drop of this root or of all roots changes the sum for good. One
  // full drop and two of this root give 3.
  return cache.drops_of_all + (it == cache.generations.end() ? 0 : it->second);
}

// Takes the lock itself; code already holding it must call `generation_locked`, since the mutex is
// not recursive.
std::uint64_t generation_of(RepoIndexCache& cache, const std::string& key) {
  std::lock_guard lock(cache.mutex);
  return generation_locked(cache, key);
}

std::mutex& scan_hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<const std::function<void(std::string_view)>>& scan_hook() {
  static std::shared_ptr<const std::function<void(std::string_view)>> hook;
  return hook;
}

Result<RepoScan> scan_files(const std::string& key, std::uint64_t now) {
  std::shared_ptr<const std::function<void(std::string_view)>> hook;
  {
    std::lock_guard lock(scan_hook_mutex());
    // The shared pointer is copied under the lock and called after it is released, so a hook may
    // block or be replaced while it runs without holding up others or being destroyed.
    hook = scan_hook();
  }
  if (hook && *hook) (*hook)(key);
  return scan_repo_index_files(key, now);
}

// `generation` is the root's generation from before the scan read any file.
RepoIndex scan_and_store(RepoIndexCache& cache, const std::string& key, RepoScan scan, std::uint64_t generation) {
  // Assembled before the lock is taken, to keep the hold short, and before the scan is moved into
  // the cache.
  RepoIndex index = assemble_repo_index(scan);
  std::lock_guard lock(cache.mutex);
  // The comparison and the insert share one lock hold, so no drop can slip in between them.
  if (generation_locked(cache, key) == generation) cache.scans.insert_or_assign(key, std::move(scan));
  return index;
}

}  // namespace

// The size test keeps "/" whole and guards `back()` against an empty root. "/work/" and "/work"
// thus share one cache entry.
std::string to_forward_slash_path(std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return std::string(root);
}

RepoIndex assemble_repo_index(const RepoScan& scan, std::size_t json_budget) {
  const std::vector<Ranked> ranked = rank_files(scan);
  bool truncated = scan.truncated || ranked.size() > kRepoIndexFileBudget;
  std::size_t candidates = std::min(ranked.size(), kRepoIndexFileBudget);
  // Rebuilds with a fifth fewer candidates until the JSON fits: 600, 480, 384, 307 and so on. If a
  // budget already stopped the build at 200 files, passes down to 245 give the same index and only
  // 196 shrinks it. Two candidates become one, where the loop ends, so a single file is returned
  // even when it is over the budget.
  for (;;) {
    auto [index, cut] = build_from(scan, ranked, candidates);
    // Stays set once any pass was cut, even if the last, smaller pass fits every budget.
    truncated = truncated || cut;
    // Replacing invalid UTF-8 matters because paths and names come from the repository, and a
    // strict dump would throw on such bytes.
    const std::size_t size = to_json(index).dump(-1, ' ', false, json::error_handler_t::replace).size();
    if (size > json_budget && candidates >= 2) {
      candidates = candidates * 4 / 5;
      truncated = true;
      continue;
    }
    index.truncated = truncated;
    return index;
  }
}

ordered_json to_json(const RepoIndex& index) {
  ordered_json files = ordered_json::array();
  for (const auto& f : index.files)
    files.push_back(ordered_json{{"path", f.path},
                                 {"language", repo_language_name(f.language)},
                                 {"symbols", symbols_json(f.symbols)},
                                 {"imports", f.imports}});
  ordered_json importers = ordered_json::object();
  for (const auto& [path, list] : index.importers) importers[path] = list;
  ordered_json out{{"version", 1}, {"generatedAt", index.generated_at}, {"truncated", index.truncated}};
  if (index.timed_out) out["timedOut"] = true;
  out["scannedFiles"] = index.scanned_files;
  out["files"] = std::move(files);
  out["importers"] = std::move(importers);
  out["entryPoints"] = index.entry_points;
  return out;
}

void set_repo_scan_hook_for_tests(std::function<void(std::string_view root)> hook) {
  // An empty function becomes a null pointer, which `scan_files` takes as no hook.
  auto shared = hook ? std::make_shared<const std::function<void(std::string_view)>>(std::move(hook)) : nullptr;
  std::lock_guard lock(scan_hook_mutex());
  scan_hook() = std::move(shared);
}

Result<RepoIndex> get_or_build_repo_index(RepoIndexCache& cache, std::string_view root) {
  const std::string key = to_forward_slash_path(root);
  const std::uint64_t now = clock_ms();
  {
    std::lock_guard lock(cache.mutex);
    if (const auto it = cache.scans.find(key); it != cache.scans.end() && is_fresh(it->second, now))
      return assemble_repo_index(it->second);
  }
  // Read before the scan touches any file; read later, it would miss a drop made during the scan
  // and old contents would be cached. Two callers that both miss will both scan.
  const std::uint64_t generation = generation_of(cache, key);
  // A failed scan returns from inside `TRY`, so an existing entry stays as it was.
  return scan_and_store(cache, key, TRY(scan_files(key, now)), generation);
}

Result<RepoIndex> build_repo_index_fresh(RepoIndexCache& cache, std::string_view root) {
  const std::string key = to_forward_slash_path(root);
  const std::uint64_t generation = generation_of(cache, key);
  return scan_and_store(cache, key, TRY(scan_files(key, clock_ms())), generation);
}

std::optional<RepoIndex> peek_repo_index(RepoIndexCache& cache, std::string_view root) {
  const std::string key = to_forward_slash_path(root);
  const std::uint64_t now = clock_ms();
  std::lock_guard lock(cache.mutex);
  // A stale entry is passed over but not erased; it stays until a new scan replaces it or a drop
  // removes it.
  if (const auto it = cache.scans.find(key); it != cache.scans.end() && is_fresh(it->second, now))
    return assemble_repo_index(it->second);
  return std::nullopt;
}

void invalidate_repo_index_cache(RepoIndexCache& cache, std::optional<std::string_view> root) {
  std::lock_guard lock(cache.mutex);
  if (root) {
    const std::string key = to_forward_slash_path(*root);
    cache.scans.erase(key);
    // Counted even when nothing was cached, since a first scan of this root may be running and
    // must not be stored.
    ++cache.generations[key];
  } else {
    cache.scans.clear();
    // One shared counter also covers roots that have no generation entry yet but may be in the
    // middle of a scan.
    ++cache.drops_of_all;
  }
}

std::uint64_t repo_index_generation(RepoIndexCache& cache, std::string_view root) {
  return generation_of(cache, to_forward_slash_path(root));
}

json query_repo_index(const RepoIndex& index, const RepoIndexQuery& query) {
  json out{{"operation", query.operation}, {"truncated", index.truncated}, {"generatedAt", index.generated_at}};
  const std::string& op = query.operation;
  if (op == "summary") {
    std::size_t symbols = 0, imports = 0;
    std::map<std::string_view, std::size_t> languages;
    json top = json::array();
    for (const auto& f : index.files) {
      symbols += f.symbols.size();
      imports += f.imports.size();
      ++languages[repo_language_name(f.language)];
      // The files are already in rank order, so the first ten are the top ones.
      if (top.size() < kSummaryTopFiles)
        top.push_back(
            json{{"path", f.path}, {"importers", importer_count(index, f.path)}, {"symbols", f.symbols.size()}});
    }
    json by_language = json::object();
    for (const auto& [name, n] : languages) by_language[std::string(name)] = n;
    out["files"] = index.files.size();
    out["scannedFiles"] = index.scanned_files;
    out["symbols"] = symbols;
    out["imports"] = imports;
    out["byLanguage"] = std::move(by_language);
    out["topFiles"] = std::move(top);
    out["entryPoints"] = index.entry_points;
  } else if (op == "entry_points") {
    out["entryPoints"] = index.entry_points;
  } else if (op == "file_symbols" || op == "importers") {
    const std::string path = normalize_index_path(query.path.value_or(""));
    out["path"] = path;
    if (op == "importers") {
      const auto it = index.importers.find(path);
      // A path outside the index and an indexed file without importers both give an empty list
      // here, while an unknown path asked for its symbols gives null.
      out["importers"] = it == index.importers.end() ? json::array() : json(it->second);
    } else {
      const auto it =
          std::find_if(index.files.begin(), index.files.end(), [&](const RepoIndexFile& f) { return f.path == path; });
      out["file"] = it == index.files.end() ? json(nullptr) : file_json(*it);
    }
  } else {
    // Any operation not named above is treated as a search, and its name is still echoed in the
    // answer.
    search_index(index, query, out);
  }
  return out;
}

std::optional<std::uint64_t> index_result_count(const json& result) {
  if (const auto it = result.find("results"); it != result.end() && it->is_array()) return it->size();
  // Only a summary's "files" is a number; the full index has an array under that key, which yields
  // no count.
  if (const auto it = result.find("files"); it != result.end() && it->is_number_unsigned())
    return it->get<std::uint64_t>();
  return std::nullopt;
}

void record_index_telemetry(TelemetryStore& store, std::string_view operation, std::uint64_t duration_ms,
                            bool truncated, bool timed_out, std::optional<std::uint64_t> result_count) {
  IndexTelemetry event{.id = telemetry_event_id(store, "index"),
                       .timestamp = clock_ms(),
                       .operation = std::string(operation),
                       .duration_ms = duration_ms,
                       .truncated = truncated,
                       .timed_out = timed_out,
                       .result_count = result_count};
  // Telemetry only counts: a lost event changes no result.
  discard(record_telemetry_event(store, std::move(event)));
}

}  // namespace torvanel::harness
