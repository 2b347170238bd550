/*
 * Walks a folder tree to answer two requests: a ranked search by name and a plain listing of
 * files. The search checks the root, gathers the walked entries into one block of text, narrows
 * them by extension and exclusion, ranks what is left and builds hits only for the chosen indices.
 * The listing collects its paths during the walk and sorts them afterwards. Both share the walk
 * options and the entry cap, and their command handlers read the arguments, run the work and pass
 * an error straight back to the caller.
 */
#include "modules/fs/search.hpp"

#include <algorithm>
#include <numeric>

#include <unicode/utf8.h>

#include "core/text.hpp"
#include "modules/fs/fuzzy.hpp"
#include "modules/fs/search_paths.hpp"

namespace torvanel::fs {

namespace {

walk::WalkOptions search_walk_options(bool show_hidden) {
  walk::WalkOptions options;
  options.skip_hidden = !show_hidden;
  options.filter = search_skip_filter;
  return options;
}

// Splits at Unicode White_Space.
std::vector<std::string_view> whitespace_tokens(std::string_view text) {
  // The tokens are views into `text`, so they are usable only while its bytes stay in place.
  std::vector<std::string_view> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t token_start = -1;
  for (int32_t i = 0; i < n;) {
    // U8_NEXT moves `i` past the whole code point, so its start is kept here: a token must end
    // before the space, not after it. An ill-formed sequence gives a negative `c` and counts as
    // part of a token.
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    const bool space = c >= 0 && is_unicode_whitespace(static_cast<char32_t>(c));
    if (space && token_start >= 0) {
      out.push_back(text.substr(static_cast<std::size_t>(token_start), static_cast<std::size_t>(at - token_start)));
      token_start = -1;
    } else if (!space && token_start < 0) {
      token_start = at;
    }
  }
  // The loop closes a token only on a space, so one that runs to the end is added here. For "ab
  // c" the loop yields "ab" (0 to 2), and this line adds "c" from offset 4.
  if (token_start >= 0) out.push_back(text.substr(static_cast<std::size_t>(token_start)));
  return out;
}

// The walked entries below the root, kept in one block of text: each entry's path below the
// root in slash form, with the offset of its name; the slash form of the part above is the
// same for all.
struct WalkedEntries {
  // Offsets rather than views, because `text` may move its bytes when it grows during the walk.
  struct Item {
    std::uint32_t offset, length;  // of `rel` in the block
    std::uint32_t name_offset;     // within `rel`
    bool is_dir;
  };
  std::string prefix;  // the slash form of everything before `rel`
  std::string text;
  std::vector<Item> items;

  // The view points into `text` and must not be kept across a later append.
  std::string_view rel(const Item& i) const { return std::string_view(text).substr(i.offset, i.length); }
  std::string_view name(const Item& i) const { return rel(i).substr(i.name_offset); }
  std::string path(const Item& i) const { return prefix + std::string(rel(i)); }
};

// Walks and keeps up to the cap; true when the cap stopped the walk.
bool collect_entries(const std::string& host_root, bool show_hidden, WalkedEntries& out) {
  std::size_t taken = 0;
  bool truncated = false;
  out.text.reserve(1 << 20);
  walk::walk(host_root, search_walk_options(show_hidden), [&](const walk::Entry& entry) {
    // The count rises before the test, so exactly 50,000 entries pass untruncated and the next one
    // stops the walk. The root is counted too, although it is not kept.
    if (++taken > kWalkEntryCap) {
      truncated = true;
      return walk::Visit::Quit;
    }
    if (entry.depth == 0) return walk::Visit::Continue;
    // The root entry has been skipped by now, so the first kept entry supplies the prefix. With
    // nothing below the root it stays empty.
    if (out.items.empty()) out.prefix = utf8_lossy(entry.path.substr(0, entry.relative_offset));
    const std::string_view rel = entry.relative();
    const std::size_t start = out.text.size();
    if (is_valid_utf8(rel)) out.text.append(rel);
    else out.text.append(utf8_lossy(rel));
    // Offsets are measured on the stored text, since the lossy conversion can change the length.
    // "src/a.cpp" has its last slash at 3, so its name starts at 4; a path without a slash gets 0.
    const std::string_view stored = std::string_view(out.text).substr(start);
    const std::size_t slash = stored.rfind('/');
    out.items.push_back(WalkedEntries::Item{
        static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(stored.size()),
        static_cast<std::uint32_t>(slash == std::string_view::npos ? 0 : slash + 1), entry.is_dir()});
    return walk::Visit::Continue;
  });
  return truncated;
}

// The dot before the extension is required: "main.cpp" matches "cpp" because index 8 - 3 - 1 = 4
// holds the dot, while "xcpp" does not. The size test comes first so that the index cannot go
// below zero. Extensions with inner dots such as "tar.gz" work as well.
bool name_has_extension(std::string_view lower_name, const std::vector<std::string>& exts) {
  for (const auto& ext : exts)
    if (lower_name.size() > ext.size() && lower_name.ends_with(ext) &&
        lower_name[lower_name.size() - ext.size() - 1] == '.')
      return true;
  return false;
}

bool contains_any(std::string_view text, const std::vector<std::string>& needles) {
  return std::any_of(needles.begin(), needles.end(), [&](const std::string& n) { return text.find(n) != text.npos; });
}

}  // namespace

bool search_skip_filter(const walk::Entry& entry) {
  // Without this a search started in a folder that is itself called "build" would find nothing.
  if (entry.depth == 0) return true;
  return std::find(kSearchSkipNames.begin(), kSearchSkipNames.end(), entry.name) == kSearchSkipNames.end();
}

// Sorts each token into one of three lists. "ext:.ts,tsx !test foo" gives the extensions "ts" and
// "tsx", the exclusion "test" and the term "foo". A lone "!" is too short for an exclusion and
// becomes a term, whereas a bare "ext:" adds nothing at all.
SearchQuery parse_search_query(std::string_view trimmed_query) {
  SearchQuery q;
  for (std::string_view token : whitespace_tokens(trimmed_query)) {
    if (token.size() >= 4 && token.starts_with("ext:")) {
      std::string_view rest = token.substr(4);
      for (;;) {
        const std::size_t comma = rest.find(',');
        // With no comma left, `comma` is npos and the piece runs to the end of `rest`; the loop
        // ends after handling it.
        std::string_view piece = rest.substr(0, comma);
        while (piece.starts_with('.')) piece.remove_prefix(1);
        if (!piece.empty()) q.exts.push_back(lower_for_compare(piece));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (token.size() >= 2 && token.starts_with('!')) {
      std::string lowered = lower_for_compare(token.substr(1));
      if (!lowered.empty()) q.excludes.push_back(std::move(lowered));
    } else {
      q.terms.emplace_back(token);
    }
  }
  return q;
}

Result<FileSearchResult> fuzzy_search_files(std::string_view root, std::string_view query,
                                            std::optional<std::uint64_t> limit_arg, const workspace::WorkspaceEnv& env,
                                            bool show_hidden) {
  const std::string_view trimmed = trim_whitespace(query);
  // A blank query succeeds with no hits before the root is looked at, so a bad root is not
  // reported in that case.
  if (trimmed.empty()) return FileSearchResult{};
  // A limit of 5000 becomes 1000. Zero stays zero and gives no hits, unlike in the listing, where
  // it is raised to 1.
  const std::size_t limit =
      limit_arg ? static_cast<std::size_t>(std::min<std::uint64_t>(*limit_arg, kSearchMaxLimit)) : kSearchDefaultLimit;
  const std::string host_root = TRY(search_root(root, env));

  WalkedEntries walked;
  FileSearchResult result;
  result.truncated = collect_entries(host_root, show_hidden, walked);

  // Filtering and sorting move these indices into `walked.items` instead of the entries, and their
  // starting order is the walk order.
  std::vector<std::uint32_t> kept(walked.items.size());
  std::iota(kept.begin(), kept.end(), 0u);
  const SearchQuery q = parse_search_query(trimmed);
  if (!q.exts.empty() || !q.excludes.empty()) {
    // An entry must have one of the extensions, if there are any, and contain none of the
    // exclusions. Exclusions look at the whole relative path, so "!test" also drops "test/a.cpp".
    // Folders go through the same filters as files.
    std::erase_if(kept, [&](std::uint32_t i) {
      const auto& item = walked.items[i];
      const std::string name = lower_for_compare(walked.name(item));
      if (!q.exts.empty() && !name_has_extension(name, q.exts)) return true;
      return !q.excludes.empty() &&
             (contains_any(lower_for_compare(walked.rel(item)), q.excludes) || contains_any(name, q.excludes));
    });
  }

  auto rel_length = [&](std::uint32_t i) { return walked.items[i].length; };
  std::vector<std::uint32_t> chosen;
  if (q.terms.empty()) {
    // Without terms there is no score to rank by, so shorter paths come first and equal lengths
    // keep the walk order.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return rel_length(a) < rel_length(b); });
    // Cutting at the limit leaves `truncated` alone; in a search that flag speaks only of the
    // walk.
    kept.resize(std::min(kept.size(), limit));
    chosen = std::move(kept);
  } else {
    std::string fuzzy_query;
    for (const auto& term : q.terms) fuzzy_query += (fuzzy_query.empty() ? "" : " ") + term;
    const FuzzyPattern pattern = FuzzyPattern::parse(fuzzy_query);
    FuzzyMatcher matcher;
    struct Scored {
      std::uint32_t score, index;
    };
    std::vector<Scored> scored;
    for (std::uint32_t i : kept)
      if (auto s = matcher.score(pattern, walked.rel(walked.items[i]))) scored.push_back({*s, i});
    // Better score first, then shorter `rel`, then walk order: a total order, so a partial
    // sort gives the same first hits as a stable sort of all.
    auto better = [&](const Scored& a, const Scored& b) {
      if (a.score != b.score) return a.score > b.score;
      if (rel_length(a.index) != rel_length(b.index)) return rel_length(a.index) < rel_length(b.index);
      return a.index < b.index;
    };
    const std::size_t count = std::min(scored.size(), limit);
    // Only the first `count` places are put in order, and only those are read below.
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(count), scored.end(), better);
    for (std::size_t k = 0; k < count; ++k) chosen.push_back(scored[k].index);
  }

  const bool wsl = !env.is_local();
  result.hits.reserve(chosen.size());
  for (std::uint32_t i : chosen) {
    const auto& item = walked.items[i];
    FileSearchHit hit;
    hit.rel = std::string(walked.rel(item));
    hit.name = std::string(walked.name(item));
    hit.is_dir = item.is_dir;
    // For a WSL workspace the walk ran on the mapped host path, so the hit's path is rebuilt from
    // the root the caller passed.
    hit.path = wsl ? join_display_root(root, hit.rel) : walked.path(item);
    result.hits.push_back(std::move(hit));
  }
  return result;
}

Result<FileListResult> list_files_walk(std::string_view root, std::optional<std::uint64_t> limit_arg,
                                       std::optional<std::uint64_t> depth_arg, const workspace::WorkspaceEnv& env,
                                       bool show_hidden) {
  // A missing value takes the fallback, zero becomes 1 and anything larger is capped: a depth of
  // 40 becomes 16.
  auto bounded = [](std::optional<std::uint64_t> v, std::size_t fallback, std::size_t most) {
    if (!v) return fallback;
    if (*v == 0) return std::size_t{1};
    return static_cast<std::size_t>(std::min<std::uint64_t>(*v, most));
  };
  const std::size_t limit = bounded(limit_arg, kListFilesDefaultLimit, kListFilesMaxLimit);
  const std::size_t depth = bounded(depth_arg, kListFilesDefaultDepth, kListFilesMaxDepth);
  const std::string host_root = TRY(search_root(root, env));

  walk::WalkOptions options = search_walk_options(show_hidden);
  options.max_depth = depth;
  FileListResult result;
  std::size_t taken = 0;
  walk::walk(host_root, options, [&](const walk::Entry& entry) {
    if (++taken > kWalkEntryCap) {
      result.truncated = true;
      return walk::Visit::Quit;
    }
    // Links are left out whatever they point to. The root folder also ends here, but it has
    // already counted towards the cap.
    if (entry.type == walk::EntryType::Dir || entry.type == walk::EntryType::Symlink) return walk::Visit::Continue;
    const std::string_view rel = entry.relative();
    if (rel.empty()) return walk::Visit::Continue;
    result.files.push_back(is_valid_utf8(rel) ? std::string(rel) : utf8_lossy(rel));
    // The limit applies in walk order, before sorting, so a cut list holds the first files met and
    // not the alphabetically first ones. Reaching the limit exactly sets the flag even if no file
    // would have followed.
    if (result.files.size() >= limit) {
      result.truncated = true;
      return walk::Visit::Quit;
    }
    return walk::Visit::Continue;
  });

  // Stable by the lower-case form, compared byte by byte (a prefix first).
  std::vector<std::string> keys;
  keys.reserve(result.files.size());
  // The keys are computed once per file, so the comparisons in the sort need no case conversion.
  for (const auto& f : result.files) keys.push_back(lower_for_compare(f));
  std::vector<std::uint32_t> order(result.files.size());
  std::iota(order.begin(), order.end(), 0u);
  // Indices are sorted so that `keys` and `files` stay lined up. "B.txt", "a.txt" gives the order
  // 1, 0; "README" and "readme" have equal keys and keep their walk order.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> sorted;
  sorted.reserve(order.size());
  // `order` holds each index once, so no string is moved from twice.
  for (std::uint32_t i : order) sorted.push_back(std::move(result.files[i]));
  result.files = std::move(sorted);
  return result;
}

ordered_json file_search_result_json(const FileSearchResult& result) {
  ordered_json hits = ordered_json::array();
  for (const auto& h : result.hits)
    hits.push_back(ordered_json{{"path", h.path}, {"rel", h.rel}, {"name", h.name}, {"is_dir", h.is_dir}});
  return ordered_json{{"hits", std::move(hits)}, {"truncated", result.truncated}};
}

ordered_json file_list_result_json(const FileListResult& result) {
  return ordered_json{{"files", result.files}, {"truncated", result.truncated}};
}

Result<ordered_json> fs_search(const host::Invocation& inv) {
  auto root = TRY(inv.arg<std::string>("root"));
  auto query = TRY(inv.arg<std::string>("query"));
  auto limit = TRY(inv.arg<std::optional<std::uint64_t>>("limit"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  // Hidden entries are skipped unless the caller asks for them; a missing flag means false.
  auto show_hidden = TRY(inv.arg<std::optional<bool>>("showHidden")).value_or(false);
  return file_search_result_json(TRY(fuzzy_search_files(root, query, limit, env, show_hidden)));
}

Result<ordered_json> fs_list_files(const host::Invocation& inv) {
  auto root = TRY(inv.arg<std::string>("root"));
  auto limit = TRY(inv.arg<std::optional<std::uint64_t>>("limit"));
  // Left as an optional here, so that the default and the cap are applied in one place,
  // `list_files_walk`.
  auto max_depth = TRY(inv.arg<std::optional<std::uint64_t>>("maxDepth"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto show_hidden = TRY(inv.arg<std::optional<bool>>("showHidden")).value_or(false);
  return file_list_result_json(TRY(list_files_walk(root, limit, max_depth, env, show_hidden)));
}

}  // namespace torvanel::fs
