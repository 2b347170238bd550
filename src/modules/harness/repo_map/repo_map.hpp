#pragma once
// The repository map: a short plain-text digest of a workspace for a model's context. The
// entry points first, then the files the rest of the code leans on most (and, given a query,
// those whose paths and symbol names match it), one line each with how often each is imported
// and the names it declares, until a file count or a character limit is reached. It reads
// only the assembled index, never a file.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "modules/harness/repo_index/repo_index.hpp"

namespace torvanel::harness {

struct RepoMapOptions {
  std::optional<std::uint64_t> max_files;             // 30; 0 -> 1; at most 80
  std::optional<std::uint64_t> max_symbols_per_file;  // 6; 0 -> 1; at most 20
  std::optional<std::uint64_t> max_chars;             // 2400; at least 200
  std::optional<std::string> query;
};

constexpr auto json_fields(jsonrecord::Of<RepoMapOptions> r) {
  using R = RepoMapOptions;
  return r.table("RepoMapOptions", r.field("maxFiles", &R::max_files),
                 r.field("maxSymbolsPerFile", &R::max_symbols_per_file), r.field("maxChars", &R::max_chars),
                 r.field("query", &R::query));
}

// Lines joined with "\n", no trailing one; "" when the index has no files.
std::string render_repo_map(const RepoIndex& index, const RepoMapOptions& options);

}  // namespace torvanel::harness
