#pragma once
// Content search for the front end: `fs_grep` (a regular expression, optional include globs)
// and `fs_grep_interactive` (a literal with smart case for search-as-you-type, where each new
// call makes the one before it stop). Both walk the folder in parallel, search every file
// line by line, stream their hits in batches of 25 on the caller's `onPartial` channel and
// answer the whole result at the end. Neither consults the workspace registry.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"
#include "modules/walk/glob_set.hpp"
#include "modules/walk/search_pattern.hpp"
#include "modules/walk/walker.hpp"

namespace torvanel::fs {

// The generation counter of the interactive search: a search stays current while the counter
// equals the generation it took.
struct ContentSearchState {
  static constexpr std::string_view kStateName = "ContentSearchState";
  std::atomic<std::uint64_t> generation{0};
};

inline constexpr std::size_t kGrepDefaultMaxResults = 200;
inline constexpr std::size_t kGrepMaxResults = 2000;
inline constexpr std::uint64_t kGrepFileCap = 50'000;
inline constexpr std::uint64_t kGrepMaxFileBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kGrepBatchSize = 25;

struct GrepMatch {
  std::string path;        // display_search_path
  std::string rel;         // below the searched root, "/"-separated
  std::uint64_t line = 0;  // 1-based
  std::string text;        // the line without its "\n" (a "\r" before it stays)
};

struct GrepResult {
  std::vector<GrepMatch> hits;  // in the order they were found
  bool truncated = false;       // a cap (files or results) stopped the search
  std::uint64_t files_scanned = 0;
};

// The folder filter of the content and glob searches: a folder (not a link) named exactly
// node_modules, target, .turbo, .cache, .git, dist, .next or build is dropped with all below.
bool search_dir_filter(const walk::Entry& entry);

// `maxResults` as a cap: 200 when absent, at most 2000, at least 1.
std::size_t grep_results_cap(std::optional<std::uint64_t> max_results);

struct GrepRequest {
  std::string walk_root;     // host path
  std::string display_root;  // the root as the caller passed it
  bool wsl = false;
  std::shared_ptr<const walk::SearchPattern> pattern;
  std::optional<walk::GlobSet> globs;  // files pass when their relative path matches one
  std::size_t cap = kGrepDefaultMaxResults;
  std::function<bool()> cancelled;             // checked before every walker entry
  std::function<void(json batch)> send_batch;  // the partial channel; may be empty
};

// The blocking search behind both commands.
GrepResult grep_workspace(const GrepRequest& request);

ordered_json grep_match_json(const GrepMatch& match);
ordered_json grep_result_json(const GrepResult& result);

Result<ordered_json> fs_grep(const host::Invocation& inv);
// Takes its generation on the calling task, then searches on the blocking pool.
Result<ordered_json> fs_grep_interactive(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 2> kGrepCommands{{
    {"fs_grep", host::Placement::Pool, host::answer<fs_grep>, "onPartial"},
    {"fs_grep_interactive", host::Placement::Pool, host::answer<fs_grep_interactive>, "onPartial"},
}};

}  // namespace torvanel::fs
