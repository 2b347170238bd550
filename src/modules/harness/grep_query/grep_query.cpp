#include "modules/harness/grep_query/grep_query.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/fd.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/walk/glob_set.hpp"
#include "modules/walk/line_searcher.hpp"
#include "modules/walk/regex_syntax.hpp"
#include "modules/walk/search_pattern.hpp"

namespace torvanel::harness {

namespace {

constexpr std::string_view kMetachars = "\\.+*?()|[]{}^$";

Result<std::shared_ptr<const walk::SearchPattern>> compile_plan_pattern(std::string_view pattern, bool case_sensitive) {
  return walk::SearchPattern::compile(pattern, {.case_insensitive = !case_sensitive});
}

std::string_view mode_name(GrepQueryMode mode) { return kGrepQueryModeNames[static_cast<std::size_t>(mode)]; }

struct GlobSets {
  std::optional<walk::GlobSet> include, exclude;
};

Result<GlobSets> build_glob_sets(const std::vector<std::string>& globs) {
  std::vector<std::string> include, exclude;
  for (const auto& raw : globs) {
    const std::string_view entry = trim_whitespace(raw);
    if (entry.empty()) continue;
    const bool negated = entry.front() == '!';
    auto regex = walk::glob_to_regex(negated ? entry.substr(1) : entry);
    if (!regex)
      return fail(std::string(negated ? "invalid exclude glob " : "invalid include glob ") + std::string(entry) + ": " +
                  regex.error());
    (negated ? exclude : include).push_back(std::move(*regex));
  }
  GlobSets sets;
  if (!include.empty()) sets.include = TRY(walk::GlobSet::build(include));
  if (!exclude.empty()) sets.exclude = TRY(walk::GlobSet::build(exclude));
  return sets;
}

// What the walker threads share during one search.
struct GrepShared {
  std::shared_ptr<const walk::SearchPattern> pattern;
  GlobSets globs;
  std::size_t limit = 1;
  std::mutex mutex;  // guards `hits`
  std::vector<GrepHit> hits;
  std::atomic<std::uint64_t> files{0};
  std::atomic<bool> truncated{false};
};

// `text` as UTF-8, lossily; without a copy through a temporary when it already is.
void assign_lossy(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) out.assign(text);
  else out = utf8_lossy(text);
}

class GrepVisitor {
 public:
  explicit GrepVisitor(GrepShared& shared) : shared_(shared), searcher_(shared.pattern), globs_(shared.globs) {}

  walk::Visit operator()(const walk::Entry& entry) {
    if (shared_.truncated.load(std::memory_order_relaxed)) return walk::Visit::Quit;
    if (entry.type == walk::EntryType::Dir || entry.type == walk::EntryType::Symlink) return walk::Visit::Continue;
    if (shared_.files.fetch_add(1) >= kGrepFileLimit) {
      shared_.truncated.store(true);
      return walk::Visit::Quit;
    }
    // FIFOs, sockets and devices are counted but never opened: reading one could block the
    // walker for good or never end.
    if (entry.type != walk::EntryType::File) return walk::Visit::Continue;
    const std::string_view path = entry.path;
    if (check_path_readable(path)) return walk::Visit::Continue;
    // The globs before the size: the result is the same, and excluded files are never opened.
    assign_lossy(rel_, entry.relative());
    if (globs_.exclude && globs_.exclude->matches(rel_)) return walk::Visit::Continue;
    if (globs_.include && !globs_.include->matches(rel_)) return walk::Visit::Continue;
    path_.assign(path);
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd) return walk::Visit::Continue;  // cannot be opened: its search ends silently
    struct stat st {};
    const bool sized = ::fstat(fd.get(), &st) == 0;
    if (sized && !S_ISREG(st.st_mode)) return walk::Visit::Continue;
    if (sized && static_cast<std::uint64_t>(st.st_size) > kGrepFileBytesLimit) return walk::Visit::Continue;

    file_hits_.clear();
    display_.clear();
    searcher_.search_fd(fd.get(), sized ? static_cast<std::size_t>(st.st_size) : 0,
                        [this](std::uint64_t line, std::string_view text) {
                          if (!is_valid_utf8(text)) return false;  // ends this file; earlier hits stay
                          while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
                          if (display_.empty()) assign_lossy(display_, path_);
                          file_hits_.push_back(GrepHit{display_, rel_, line, std::string(text)});
                          return file_hits_.size() < kGrepHitsPerFile;
                        });
    return file_hits_.empty() ? walk::Visit::Continue : merge();
  }

 private:
  walk::Visit merge() {
    std::lock_guard lock(shared_.mutex);
    auto& hits = shared_.hits;
    const std::size_t remaining = shared_.limit - std::min(shared_.limit, hits.size());
    if (file_hits_.size() > remaining) {
      // Not all of this file fits: keep its first lines that do and stop the walk.
      std::move(file_hits_.begin(), file_hits_.begin() + static_cast<std::ptrdiff_t>(remaining),
                std::back_inserter(hits));
      shared_.truncated.store(true);
      return walk::Visit::Quit;
    }
    std::move(file_hits_.begin(), file_hits_.end(), std::back_inserter(hits));
    return walk::Visit::Continue;
  }

  GrepShared& shared_;
  walk::FileSearcher searcher_;
  GlobSets globs_;  // this thread's own automata
  std::vector<GrepHit> file_hits_;
  std::string path_, rel_, display_;
};

}  // namespace

std::string escape_regex_metachars(std::string_view text) { return walk::escape_regex_literal(text); }

bool regex_syntax_is_balanced(std::string_view text) {
  bool in_class = false, escape = false;
  std::int64_t depth = 0;
  for (const char c : text) {
    if (escape) {
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return false;
    } else if (c == '[') {
      in_class = true;
    }
  }
  return !in_class && depth == 0 && !escape;
}

bool is_skipped_search_dir(const walk::Entry& entry) {
  return entry.type == walk::EntryType::Dir &&
         std::find(kSkippedSearchDirs.begin(), kSkippedSearchDirs.end(), entry.name) != kSkippedSearchDirs.end();
}

bool keep_search_entry(const walk::Entry& entry) { return !is_skipped_search_dir(entry); }

GrepQueryPlan build_grep_query_plan(std::string_view query, GrepQueryMode mode, bool case_sensitive) {
  GrepQueryPlan plan{.case_sensitive = case_sensitive};
  const std::string_view q = trim_whitespace(query);
  if (q.empty()) {
    plan.error = std::string(kEmptyQueryError);
    return plan;
  }
  auto escape = [&] {
    plan.pattern = escape_regex_metachars(q);
    plan.mode = GrepQueryMode::Literal;
    plan.escaped = plan.pattern != q;
  };
  switch (mode) {
    case GrepQueryMode::Literal: escape(); break;
    case GrepQueryMode::Regex:
      plan.pattern = std::string(q);
      plan.mode = GrepQueryMode::Regex;
      if (!regex_syntax_is_balanced(q)) plan.error = std::string(kUnbalancedRegexError);
      break;
    case GrepQueryMode::Auto:
      if (q.find_first_of(kMetachars) == std::string_view::npos) {
        plan.pattern = std::string(q);
        plan.mode = GrepQueryMode::Literal;
      } else if (regex_syntax_is_balanced(q) && compile_plan_pattern(q, case_sensitive)) {
        plan.pattern = std::string(q);
        plan.mode = GrepQueryMode::Regex;
      } else {
        escape();
      }
      break;
  }
  return plan;
}

Result<WorkspaceGrepResult> run_workspace_grep(std::string_view root, std::string_view query, GrepQueryMode mode,
                                               bool case_sensitive, const std::vector<std::string>& globs,
                                               std::uint64_t max_results) {
  GrepQueryPlan plan = build_grep_query_plan(query, mode, case_sensitive);
  if (plan.error) return fail(*plan.error);
  struct stat st {};
  if (::stat(std::string(root).c_str(), &st) != 0) return fail("search root does not exist: " + std::string(root));
  auto pattern = compile_plan_pattern(plan.pattern, plan.case_sensitive);
  if (!pattern) return fail("regex build error: " + pattern.error());

  // Built before `shared`: leaving through TRY in the middle of an aggregate's initialiser would
  // skip the destructors of the members already made (the pattern leaked so).
  auto glob_sets = TRY(build_glob_sets(globs));
  GrepShared shared{.pattern = std::move(*pattern),
                    .globs = std::move(glob_sets),
                    .limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(max_results, 1, kGrepMaxHits))};
  walk::WalkOptions options;
  options.skip_hidden = false;
  options.filter = keep_search_entry;
  // As many walking threads as the program's own content search (fs_grep) takes.
  walk::walk_parallel(root, options, [&]() -> walk::Visitor {
    auto visitor = std::make_shared<GrepVisitor>(shared);
    return [visitor](const walk::Entry& entry) { return (*visitor)(entry); };
  });

  WorkspaceGrepResult result;
  result.hits = std::move(shared.hits);
  std::stable_sort(result.hits.begin(), result.hits.end(), [](const GrepHit& a, const GrepHit& b) {
    if (a.rel != b.rel) return a.rel < b.rel;
    return a.line < b.line;
  });
  result.truncated = shared.truncated.load();
  result.files_scanned = shared.files.load();
  result.plan = std::move(plan);
  return result;
}

ordered_json to_json(const GrepQueryPlan& plan) {
  ordered_json out{{"pattern", plan.pattern},
                   {"mode", mode_name(plan.mode)},
                   {"escaped", plan.escaped},
                   {"caseSensitive", plan.case_sensitive}};
  if (plan.error) out["error"] = *plan.error;
  return out;
}

ordered_json to_json(const WorkspaceGrepResult& result) {
  ordered_json hits = ordered_json::array();
  for (const auto& h : result.hits)
    hits.push_back(ordered_json{{"path", h.path}, {"rel", h.rel}, {"line", h.line}, {"text", h.text}});
  return ordered_json{{"hits", std::move(hits)},
                      {"truncated", result.truncated},
                      {"filesScanned", result.files_scanned},
                      {"plan", to_json(result.plan)}};
}

}  // namespace torvanel::harness
