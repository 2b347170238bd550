#pragma once
// The repository index the rest of the harness sees: the scan's files ranked by how often they
// are imported, trimmed to fixed budgets (600 files, 8,000 symbols, 6,000 imports, 256 KiB of
// compact JSON) so it can be handed to a model, with importer lists and likely entry points.
// One scan per workspace root is cached for 30 s from the moment it began; the index is
// assembled again from it on every call. Queries answer a summary, the entry points, one
// file's symbols, one file's importers, or a search over paths and symbol names.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "modules/harness/repo_index/repo_scan.hpp"

namespace torvanel::harness {

struct TelemetryStore;

// Normalised workspace root -> the scan last built for it. The lock is held for a lookup and
// the assembly of a hit, and again to insert; never during a scan. Every drop of a root counts
// up its generation, so a scan that read the files before a drop is returned but not kept.
struct RepoIndexCache {
  std::mutex mutex;
  std::unordered_map<std::string, RepoScan> scans;
  std::unordered_map<std::string, std::uint64_t> generations;
  std::uint64_t drops_of_all = 0;
};

// How many times the index of `root` has been dropped.
std::uint64_t repo_index_generation(RepoIndexCache& cache, std::string_view root);

struct RepoIndexFile {
  std::string path;
  RepoLanguage language = RepoLanguage::Web;
  std::vector<RepoSymbol> symbols;
  std::vector<std::string> imports;
};

struct RepoIndex {
  std::uint64_t generated_at = 0;
  bool truncated = false;
  bool timed_out = false;  // the index has no time limit: always false, written only when true
  std::uint64_t scanned_files = 0;
  std::vector<RepoIndexFile> files;                           // rank order
  std::map<std::string, std::vector<std::string>> importers;  // included importers, sorted, at most 50
  std::vector<std::string> entry_points;                      // at most 20
};

struct RepoIndexQuery {
  std::string operation;
  std::optional<std::string> query;
  std::optional<std::string> path;
  std::optional<std::uint64_t> limit;
};

constexpr auto json_fields(jsonrecord::Of<RepoIndexQuery> r) {
  using R = RepoIndexQuery;
  return r.table("RepoIndexQuery", r.field("operation", &R::operation), r.field("query", &R::query),
                 r.field("path", &R::path), r.field("limit", &R::limit));
}

inline constexpr std::int64_t kRepoIndexCacheMs = 30'000;
inline constexpr std::size_t kRepoIndexFileBudget = 600;
inline constexpr std::size_t kRepoIndexSymbolBudget = 8000;
inline constexpr std::size_t kRepoIndexImportBudget = 6000;
inline constexpr std::size_t kRepoIndexJsonBudget = 262'144;
inline constexpr std::size_t kRepoIndexImportersPerFile = 50;
inline constexpr std::size_t kRepoIndexEntryPoints = 20;

// The cache key and the root the scan is handed: trailing "/" dropped, "/" itself kept. A
// backslash is a file-name character here and stays.
std::string to_forward_slash_path(std::string_view root);

// `json_budget`: the compact-JSON size the candidate list is cut to (tests lift it to see the
// other budgets alone).
RepoIndex assemble_repo_index(const RepoScan& scan, std::size_t json_budget = kRepoIndexJsonBudget);
ordered_json to_json(const RepoIndex& index);

// The index of a fresh cached scan (younger than 30 s; a scan from the future counts as new),
// or of a new scan that replaces the entry. A scan error is returned and nothing is cached.
Result<RepoIndex> get_or_build_repo_index(RepoIndexCache& cache, std::string_view root);
// Always scans anew and replaces the entry.
Result<RepoIndex> build_repo_index_fresh(RepoIndexCache& cache, std::string_view root);
// The index of a fresh cached scan; never scans.
std::optional<RepoIndex> peek_repo_index(RepoIndexCache& cache, std::string_view root);
// Drops the root's entry, or every entry when no root is given. The file-writing tools and
// turn rollback call it after they change files.
void invalidate_repo_index_cache(RepoIndexCache& cache, std::optional<std::string_view> root);

// Test seam: while set, `hook` is called with the root just before every scan (on the scanning
// thread), so tests can count scans or hold one. An empty function turns it off.
void set_repo_scan_hook_for_tests(std::function<void(std::string_view root)> hook);

// Never fails; every object's members in byte order.
json query_repo_index(const RepoIndex& index, const RepoIndexQuery& query);
// The length of `results`, else a summary's `files`, else none.
std::optional<std::uint64_t> index_result_count(const json& result);
// One "index" event in the telemetry store.
void record_index_telemetry(TelemetryStore& store, std::string_view operation, std::uint64_t duration_ms,
                            bool truncated, bool timed_out, std::optional<std::uint64_t> result_count);

}  // namespace torvanel::harness
