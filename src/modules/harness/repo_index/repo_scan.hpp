#pragma once
// The repository index scan: a walk of a workspace keeps its TypeScript/JavaScript, Rust,
// Python and Go files (the first 1,200 in depth-first walk order; the walk itself runs on
// several threads and sorts by that order), reads each small one once, takes its declarations
// line by line with fixed textual rules (prefix tests and substring searches; no regular
// expressions, no parser) and resolves the relative imports of web files against the files it
// found. It reads no clock and keeps no state: the caller hands it the time stamp.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "modules/walk/walker.hpp"

namespace torvanel::harness {

enum class RepoLanguage : std::uint8_t { Web, Rust, Python, Go };
inline constexpr std::array<std::string_view, 4> kRepoLanguageNames = {"web", "rust", "python", "go"};
inline std::string_view repo_language_name(RepoLanguage language) {
  return kRepoLanguageNames[static_cast<std::size_t>(language)];
}

struct RepoSymbol {
  std::string name;
  std::string_view kind;  // one of the keywords of the rules, a static text
  std::uint64_t line = 0;
};

struct RepoScannedFile {
  std::string path;  // below the root, "/"-separated, no leading "/"
  RepoLanguage language = RepoLanguage::Web;
  std::vector<RepoSymbol> symbols;   // at most 40, unique names, in order
  std::vector<std::string> imports;  // at most 30 resolved targets, unique, in order
};

struct RepoScan {
  std::map<std::string, RepoScannedFile> files;            // by path
  std::map<std::string, std::set<std::string>> importers;  // target -> the files importing it
  std::uint64_t generated_at = 0;
  std::uint64_t scanned_files = 0;
  bool truncated = false;  // the file cap was reached
};

inline constexpr std::size_t kRepoScanFileLimit = 1200;
inline constexpr std::uint64_t kRepoScanFileBytes = 204'800;
inline constexpr std::size_t kRepoSymbolsPerFile = 40;
inline constexpr std::size_t kRepoImportsPerFile = 30;

// `root` as to_forward_slash_path gives it; `now` becomes generated_at. The only error is
// "workspace root is not a directory: <root>".
Result<RepoScan> scan_repo_index_files(std::string_view root, std::uint64_t now);

// Leading "/" characters removed. A backslash is a file-name character here and stays.
std::string normalize_index_path(std::string_view path);

// The walker filter of the scan: drops a folder (never a link) with one of the ten heavy names.
bool repo_index_dir_filter(const walk::Entry& entry);

// Repeatedly drops one of `words` (tried in order) that starts `s` and is followed by white
// space; the rest, trimmed.
std::string_view strip_leading_modifiers(std::string_view s, std::initializer_list<std::string_view> words);

// The longest [A-Za-z_][A-Za-z0-9_]* prefix (ASCII only); empty when `s` does not start with one.
std::string_view leading_identifier(std::string_view s);

// The text between the quotes that open the trimmed rest after the first `marker`: none when
// the marker, the opening quote or the closing one is missing; an empty text when the quotes
// hold nothing.
std::optional<std::string_view> quoted_after_marker(std::string_view line, std::string_view marker);

// The declaration a trimmed source line makes, by the language's rule; none for comments and
// anything else.
std::optional<RepoSymbol> extract_symbol(std::string_view line, RepoLanguage language);

// The import specifier a web line holds (import ... from, a side-effect import, require).
std::optional<std::string_view> import_specifier(std::string_view line);

}  // namespace torvanel::harness
