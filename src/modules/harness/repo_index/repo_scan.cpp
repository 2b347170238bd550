/*
 * Builds the repository index from a folder in three stages. A parallel walk offers candidate
 * files to FirstInWalkOrder, which keeps the earliest ones by order key whichever thread finds
 * them. The kept paths then form a set that import resolution looks targets up in, so this set has
 * to be complete before the first file is read. Files are read and matched line by line on a few
 * threads, each writing its own result slot, and a single thread finally merges the slots into the
 * scan and its reverse import map.
 */
#include "modules/harness/repo_index/repo_scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/atomic_file.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "modules/harness/grep_query/grep_query.hpp"
#include "modules/security/path_policy.hpp"

namespace torvanel::harness {

namespace {

bool space_at(std::string_view s, std::size_t at) { return whitespace_length_at(s, at) > 0; }

// The name keyword `k` introduces at the start of `s`: `k` followed by white space (or, when
// `star` allows it, by "*", which is dropped), then the identifier after any white space.
std::optional<std::string_view> keyword_name(std::string_view s, std::string_view k, bool star = false) {
  if (!s.starts_with(k)) return std::nullopt;
  std::string_view rest = s.substr(k.size());
  // For "function* gen()" the rest after the keyword is "* gen()"; the star is dropped and the
  // name is "gen". Without the star, white space must follow the keyword, so "classes" never
  // counts as "class".
  const bool glued_star = star && rest.starts_with('*');
  if (!glued_star && !space_at(s, k.size())) return std::nullopt;
  if (glued_star) rest.remove_prefix(1);
  const std::string_view name = leading_identifier(trim_start_whitespace(rest));
  if (name.empty()) return std::nullopt;
  return name;
}

// Keywords are tried in the order given, and one that matches without a name after it does not end
// the search. The line stays 0 until extract_file fills it in. `kind` keeps a view of the keyword,
// which is sound because the callers pass string literals.
std::optional<RepoSymbol> first_keyword(std::string_view s, std::initializer_list<std::string_view> keywords,
                                        bool star = false) {
  for (const std::string_view k : keywords)
    if (auto name = keyword_name(s, k, star)) return RepoSymbol{std::string(*name), k, 0};
  return std::nullopt;
}

std::optional<RepoSymbol> web_symbol(std::string_view t) {
  const std::string_view s = strip_leading_modifiers(t, {"export", "default", "declare", "async"});
  if (auto symbol = first_keyword(s, {"function", "class", "interface", "type", "enum"}, true)) return symbol;
  // A destructuring such as "const { a } = b" gives nothing, since "{" cannot start an identifier.
  return first_keyword(s, {"const", "let"});
}

// Visibility is removed first, as it may carry a scope: "pub(crate) fn run()" is cut after the ")"
// and leaves " fn run()", which gives "run". An unclosed "(" leaves the line as it was, and a word
// that merely begins with "pub" is not touched.
std::optional<RepoSymbol> rust_symbol(std::string_view t) {
  std::string_view s = t;
  if (t.starts_with("pub")) {
    const std::string_view u = trim_whitespace(t.substr(3));
    if (u.starts_with('(')) {
      const auto close = u.find(')');
      s = close == std::string_view::npos ? t : u.substr(close + 1);
    } else if (space_at(t, 3)) {
      s = t.substr(3);
    }
  }
  // "const" is dropped as a modifier so that "const fn f()" is found through "fn".
  s = strip_leading_modifiers(s, {"async", "unsafe", "const"});
  return first_keyword(s, {"fn", "struct", "enum", "trait", "mod", "type", "static"});
}

std::optional<RepoSymbol> python_symbol(std::string_view t) {
  return first_keyword(strip_leading_modifiers(t, {"async"}), {"def", "class"});
}

std::optional<RepoSymbol> go_symbol(std::string_view t) {
  // Both keywords have four letters, so a shorter line cannot declare anything.
  if (t.size() < 4) return std::nullopt;
  if (t.starts_with("func") && space_at(t, 4)) {
    std::string_view u = trim_whitespace(t.substr(4));
    // A method has its receiver between "func" and the name: "func (s *Server) Run()" is cut after
    // the first ")" and gives "Run".
    if (u.starts_with('(')) {
      if (const auto close = u.find(')'); close != std::string_view::npos) u = trim_whitespace(u.substr(close + 1));
    }
    if (const std::string_view name = leading_identifier(u); !name.empty())
      return RepoSymbol{std::string(name), "func", 0};
  }
  return first_keyword(t, {"type"});
}

bool is_comment_line(std::string_view t) { return t.starts_with("//") || t.starts_with('#') || t.starts_with("/*"); }

std::optional<RepoLanguage> language_of(std::string_view name) {
  // Only the last six bytes decide, compared in lower case.
  const std::string lower = ascii_lower(name.substr(name.size() > 6 ? name.size() - 6 : 0));
  const std::string_view p = lower;
  // This has to come before the loop, where ".ts" would also match a declaration file. At five
  // bytes it is the longest ending tested, so the six bytes kept are enough.
  if (p.ends_with(".d.ts")) return std::nullopt;
  for (const std::string_view ext : {".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs"})
    if (p.ends_with(ext)) return RepoLanguage::Web;
  if (p.ends_with(".rs")) return RepoLanguage::Rust;
  if (p.ends_with(".py")) return RepoLanguage::Python;
  if (p.ends_with(".go")) return RepoLanguage::Go;
  return std::nullopt;
}

using PathSet = std::unordered_set<std::string>;

// A relative specifier against the importing file's folder, never above the root; the first
// candidate among the collected paths, or none.
std::optional<std::string> resolve_import(std::string_view importer, std::string_view spec, const PathSet& all) {
  // With importer "src/app/main.ts" and specifier "../lib/util", the folder gives src, app; ".."
  // removes app; the result is "src/lib/util", which is then tried with each suffix.
  std::vector<std::string_view> pieces;
  const auto slash = importer.rfind('/');
  auto push_pieces = [&](std::string_view text, bool specifier) {
    std::size_t start = 0;
    while (start <= text.size()) {
      const auto end = std::min(text.find('/', start), text.size());
      const std::string_view piece = text.substr(start, end - start);
      // After the last piece this moves past text.size(), which ends the loop.
      start = end + 1;
      if (piece.empty() || (specifier && piece == ".")) continue;
      if (specifier && piece == "..") {
        // With nothing left to remove, ".." is ignored, which keeps the path below the root.
        if (!pieces.empty()) pieces.pop_back();
        continue;
      }
      pieces.push_back(piece);
    }
  };
  if (slash != std::string_view::npos) push_pieces(importer.substr(0, slash), false);
  push_pieces(spec, true);
  if (pieces.empty()) return std::nullopt;
  std::string joined;
  for (const auto piece : pieces) {
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  std::string candidate;
  // The order decides when several candidates exist: the exact text wins, then a file with an
  // extension, then a folder's index file.
  for (const std::string_view suffix :
       {"", ".ts", ".tsx", ".js", ".jsx", ".mjs", "/index.ts", "/index.tsx", "/index.js"}) {
    candidate.assign(joined).append(suffix);
    if (all.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

struct Collected {
  std::string key;  // the place in the depth-first walk order
  std::string rel;
  RepoLanguage language;
  // This is the path the walk gave, used to open the file; `rel` is the name under which the index
  // knows it.
  std::string path;
};

// The candidates that come first in the depth-first walk order, at most kRepoScanFileLimit of
// them, gathered by the walker threads in whatever order they find them. Once the cap is
// reached, anything whose key sorts after the last kept one can never be among them, folders
// included (everything below a folder sorts after it), so the walk leaves those out.
class FirstInWalkOrder {
 public:
  // Once true for a key it stays true: when the list is full, the latest kept key can only move
  // earlier. A walker thread may therefore drop a whole folder on this answer while others are
  // still offering files.
  bool beyond(std::string_view key) {
    std::lock_guard lock(mutex_);
    return kept_.size() == kRepoScanFileLimit && std::string_view(kept_.front().key) < key;
  }

  void offer(Collected candidate) {
    std::lock_guard lock(mutex_);
    if (kept_.size() == kRepoScanFileLimit) {
      // The test is repeated under this lock because other threads may have offered files since
      // the caller asked beyond().
      if (!(candidate.key < kept_.front().key)) return;
      // pop_heap moves the entry with the latest key to the back, where pop_back can remove it;
      // the size then stays at the cap after the push.
      std::pop_heap(kept_.begin(), kept_.end(), later_first);
      kept_.pop_back();
    }
    kept_.push_back(std::move(candidate));
    std::push_heap(kept_.begin(), kept_.end(), later_first);
  }

  // In walk order; the walk is over.
  std::vector<Collected> take() {
    std::sort(kept_.begin(), kept_.end(), [](const Collected& a, const Collected& b) { return a.key < b.key; });
    return std::move(kept_);
  }

 private:
  // As the heap's "less than", this puts the greatest key at the front, which is what beyond() and
  // offer() read.
  static bool later_first(const Collected& a, const Collected& b) { return a.key < b.key; }

  std::mutex mutex_;
  std::vector<Collected> kept_;  // a heap with the latest key on top
};

// Symbols and imports are gathered in one pass, and each has its own cap: reaching one does not
// stop the other. `file.path` and `file.language` must be set beforehand, since they choose the
// rules and the folder imports start from.
void extract_file(RepoScannedFile& file, std::string_view text, const PathSet& all) {
  std::uint64_t number = 0;
  std::size_t start = 0;
  // A last line without a newline is still handled, and a final newline does not add an empty line
  // after it.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (file.symbols.size() < kRepoSymbolsPerFile) {
      if (auto symbol = extract_symbol(line, file.language)) {
        // The first declaration of a name wins, whatever its kind, so overloads keep the line of
        // the first one.
        const bool seen = std::any_of(file.symbols.begin(), file.symbols.end(),
                                      [&](const RepoSymbol& s) { return s.name == symbol->name; });
        if (!seen) {
          symbol->line = number;
          file.symbols.push_back(std::move(*symbol));
        }
      }
    }
    if (file.language != RepoLanguage::Web || file.imports.size() >= kRepoImportsPerFile) continue;
    const auto spec = import_specifier(line);
    // Package names such as "react" do not start with a dot and are passed over.
    if (!spec || !spec->starts_with('.')) continue;
    // Duplicates are judged by the resolved target, so "./a" and "./a.ts" count once when both
    // lead to the same file.
    if (auto target = resolve_import(file.path, *spec, all);
        target && std::find(file.imports.begin(), file.imports.end(), *target) == file.imports.end())
      file.imports.push_back(std::move(*target));
  }
}

// The reading and the rules of one file (none when it is too large or not UTF-8).
std::optional<RepoScannedFile> scan_file(Collected& c, const PathSet& all) {
  // The size is checked first so that a large file is not read at all; the read gets the same
  // limit because the file may grow in between.
  struct stat st {};
  if (::stat(c.path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kRepoScanFileBytes)
    return std::nullopt;
  auto text = read_file_limited(c.path, kRepoScanFileBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  // `c.rel` is moved out, so an entry can be scanned only once. The path set holds its own copies.
  RepoScannedFile file{.path = std::move(c.rel), .language = c.language};
  extract_file(file, *text, all);
  return file;
}

// Runs `work(0 .. count - 1)` on a few threads (the calling one among them); each index once.
void for_each_in_parallel(std::size_t count, const std::function<void(std::size_t)>& work) {
  constexpr std::size_t kPerThread = 32;  // below this a thread costs more than it saves
  // The count includes the calling thread: 100 files give 100 / 32 = 3, hence two helpers, while
  // fewer than 64 files run on the caller alone. hardware_concurrency() may return 0, which is
  // raised to 1.
  const std::size_t threads =
      std::min<std::size_t>({count / kPerThread, std::max(1u, std::thread::hardware_concurrency()), 8});
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    // The atomic increment hands each index to exactly one thread, and a slow item does not hold
    // up the rest.
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  // Declared after `next` and `run`, so the jthreads are destroyed, and thereby joined, before the
  // things they refer to. When the function returns, all work is done.
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those that started share the work
    }
  }
  run();
}

}  // namespace

std::string normalize_index_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(path);
}

bool repo_index_dir_filter(const walk::Entry& entry) { return keep_search_entry(entry); }

std::string_view strip_leading_modifiers(std::string_view s, std::initializer_list<std::string_view> words) {
  for (;;) {
    s = trim_whitespace(s);
    bool removed = false;
    // After a removal the words are tried again from the first, so they may come in any order and
    // number: "export default async function f" becomes "function f".
    for (const std::string_view w : words) {
      if (s.starts_with(w) && space_at(s, w.size())) {
        s.remove_prefix(w.size());
        removed = true;
        break;
      }
    }
    if (!removed) return s;
  }
}

std::string_view leading_identifier(std::string_view s) {
  auto head = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (s.empty() || !head(s.front())) return {};
  std::size_t n = 1;
  while (n < s.size() && (head(s[n]) || (s[n] >= '0' && s[n] <= '9'))) ++n;
  return s.substr(0, n);
}

std::optional<std::string_view> quoted_after_marker(std::string_view line, std::string_view marker) {
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = trim_whitespace(line.substr(at + marker.size()));
  if (rest.empty() || (rest.front() != '\'' && rest.front() != '"')) return std::nullopt;
  // The closing quote must be the same character as the opening one, so "it's" in double quotes is
  // read whole.
  const auto close = rest.find(rest.front(), 1);
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(1, close - 1);
}

std::optional<RepoSymbol> extract_symbol(std::string_view line, RepoLanguage language) {
  const std::string_view t = trim_whitespace(line);
  if (t.empty() || is_comment_line(t)) return std::nullopt;
  switch (language) {
    case RepoLanguage::Web: return web_symbol(t);
    case RepoLanguage::Rust: return rust_symbol(t);
    case RepoLanguage::Python: return python_symbol(t);
    case RepoLanguage::Go: return go_symbol(t);
  }
  return std::nullopt;
}

// " from " is tried first and anywhere in the line, which covers re-exports and the last line of
// an import spread over several, such as "} from './x'". Then comes the bare "import './setup'",
// and last a require call.
std::optional<std::string_view> import_specifier(std::string_view line) {
  if (auto spec = quoted_after_marker(line, " from ")) return spec;
  if (trim_whitespace(line).starts_with("import ")) return quoted_after_marker(line, "import ");
  const auto at = line.find("require(");
  if (at == std::string_view::npos) return std::nullopt;
  return quoted_after_marker(line.substr(at), "require(");
}

Result<RepoScan> scan_repo_index_files(std::string_view root, std::uint64_t now) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(std::string(root)), ec))
    return fail("workspace root is not a directory: " + std::string(root));

  // The walk runs in parallel; its order keys pick the files the depth-first walk meets first.
  FirstInWalkOrder first;
  walk::WalkOptions options;
  options.skip_hidden = false;
  options.filter = repo_index_dir_filter;
  options.order_keys = true;
  // Each visitor the factory makes refers to the same `first`, which is why that class locks.
  walk::walk_parallel(root, options, [&]() -> walk::Visitor {
    return [&first](const walk::Entry& entry) {
      if (entry.depth == 0) return walk::Visit::Continue;
      // Skipping a folder prunes everything below it, while a late file is merely passed over.
      if (entry.type == walk::EntryType::Dir)
        return first.beyond(entry.order_key) ? walk::Visit::Skip : walk::Visit::Continue;
      if (entry.type != walk::EntryType::File) return walk::Visit::Continue;
      // The extension is the name's: most files of a tree end here, before any text is made.
      const auto language = language_of(entry.name);
      if (!language || first.beyond(entry.order_key)) return walk::Visit::Continue;
      std::string path(entry.path);
      // Checked before the offer, so that a file refused here does not use up one of the limited
      // places.
      if (check_path_readable(path)) return walk::Visit::Continue;
      first.offer(
          Collected{std::string(entry.order_key),
                    normalize_index_path(path_to_slash_string(std::filesystem::path(std::string(entry.relative())))),
                    *language, std::move(path)});
      return walk::Visit::Continue;
    };
  });
  std::vector<Collected> collected = first.take();

  RepoScan scan{.generated_at = now, .truncated = collected.size() == kRepoScanFileLimit};
  // Filled completely before the threads start and only read afterwards, so they share it without
  // a lock. It also holds files that scan_file later drops, so an import target may have no entry
  // in `scan.files`.
  PathSet all;
  for (const auto& c : collected) all.insert(c.rel);
  // One slot per file, sized in advance: threads write different elements, and the merge below
  // does not depend on who finished first.
  std::vector<std::optional<RepoScannedFile>> files(collected.size());
  for_each_in_parallel(collected.size(), [&](std::size_t i) { files[i] = scan_file(collected[i], all); });
  for (auto& file : files) {
    if (!file) continue;
    for (const auto& target : file->imports) scan.importers[target].insert(file->path);
    // Copied out first, because the next line moves the file together with its path.
    std::string key = file->path;
    scan.files.insert_or_assign(std::move(key), std::move(*file));
  }
  scan.scanned_files = scan.files.size();
  return scan;
}

}  // namespace torvanel::harness
