#pragma once
// The harness's content search: a query is planned first (searched as literal text or as a
// regular expression, escaped when it must be, its problem put in words), then a workspace is
// searched in parallel for the lines matching the plan, within fixed caps on files, file size
// and hits. Sensitive files are skipped silently; the ten heavy folder names are never entered.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "modules/walk/walker.hpp"

namespace torvanel::harness {

enum class GrepQueryMode : std::uint8_t { Auto, Literal, Regex };
inline constexpr std::array<std::string_view, 3> kGrepQueryModeNames = {"auto", "literal", "regex"};

struct GrepQueryPlan {
  std::string pattern;
  GrepQueryMode mode = GrepQueryMode::Literal;  // never Auto
  bool escaped = false;
  bool case_sensitive = false;
  std::optional<std::string> error;
};

struct GrepHit {
  std::string path;  // slash form of the file's path
  std::string rel;   // below the root
  std::uint64_t line = 0;
  std::string text;  // without its trailing "\r"s
};

struct WorkspaceGrepResult {
  std::vector<GrepHit> hits;  // by rel (bytes), then line
  bool truncated = false;
  std::uint64_t files_scanned = 0;
  GrepQueryPlan plan;
};

inline constexpr std::uint64_t kGrepFileLimit = 50'000;
inline constexpr std::uint64_t kGrepFileBytesLimit = 5'242'880;
inline constexpr std::size_t kGrepHitsPerFile = 200;
inline constexpr std::size_t kGrepMaxHits = 2000;

// Folders the grep and the index scan never enter, matched on the folder's own name exactly.
inline constexpr std::array<std::string_view, 10> kSkippedSearchDirs = {
    "node_modules", "target", ".git", ".next", "dist", "build", ".turbo", ".cache", ".venv", "__pycache__"};

inline constexpr std::string_view kEmptyQueryError = "Empty search query.";
inline constexpr std::string_view kUnbalancedRegexError =
    "Invalid regex syntax (unbalanced brackets or trailing escape).";

// A backslash before each of \ . + * ? ( ) | [ ] { } ^ $; every other character copied.
std::string escape_regex_metachars(std::string_view text);

// One pass: an open class, a parenthesis depth and a pending escape; braces are not checked.
bool regex_syntax_is_balanced(std::string_view text);

// A folder (never a link) named one of kSkippedSearchDirs.
bool is_skipped_search_dir(const walk::Entry& entry);
// The walker's filter form of it: keeps everything else.
bool keep_search_entry(const walk::Entry& entry);

// Never fails: a problem goes into `error`.
GrepQueryPlan build_grep_query_plan(std::string_view query, GrepQueryMode mode, bool case_sensitive);

// Blocking; walks with 2 to 6 threads. `globs`: "!" marks an exclusion.
Result<WorkspaceGrepResult> run_workspace_grep(std::string_view root, std::string_view query, GrepQueryMode mode,
                                               bool case_sensitive, const std::vector<std::string>& globs,
                                               std::uint64_t max_results);

ordered_json to_json(const GrepQueryPlan& plan);
ordered_json to_json(const WorkspaceGrepResult& result);

}  // namespace torvanel::harness

namespace torvanel::jsonread {
template <>
struct Reader<harness::GrepQueryMode> {
  static Result<harness::GrepQueryMode> read(const json& value) {
    return static_cast<harness::GrepQueryMode>(TRY(read_variant(value, harness::kGrepQueryModeNames, "GrepQueryMode")));
  }
};
}  // namespace torvanel::jsonread
