/*
 * Searches file contents under a folder with several walker threads that feed one shared hit list.
 * Both commands build a GrepRequest and pass it to grep_workspace, which gives each walker its own
 * FileVisitor; the visitor filters, opens and searches files, and on_line stores matches and sends
 * full batches. The shared state carries the hits, the file count and the stop flag between
 * threads. After the walk, the leftover batch is sent and the whole result is returned.
 */
#include "modules/fs/grep.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "modules/fs/search_paths.hpp"
#include "modules/walk/line_searcher.hpp"
#include "modules/walk/regex_syntax.hpp"
#include "modules/workspace/env.hpp"

namespace torvanel::fs {

namespace {

constexpr std::array<std::string_view, 8> kHeavyFolders = {"node_modules", "target", ".turbo", ".cache",
                                                           ".git",         "dist",   ".next",  "build"};

json batch_json(const std::vector<GrepMatch>& matches) {
  json batch = json::array();
  for (const auto& m : matches)
    batch.push_back(json{{"path", m.path}, {"rel", m.rel}, {"line", m.line}, {"text", m.text}});
  return batch;
}

// What every walker thread shares during one search.
struct SearchShared {
  // Held by reference, so the request must outlive the walk. The hits are guarded by the mutex;
  // the two atomics are read and written without it.
  const GrepRequest& request;
  std::mutex mutex;
  std::vector<GrepMatch> hits;
  std::atomic<std::uint64_t> files{0};
  std::atomic<bool> truncated{false};
};

// The searcher, glob set and strings are used without a lock, so one instance must serve one
// thread at a time.
class FileVisitor {
 public:
  explicit FileVisitor(SearchShared& shared)
      : shared_(shared), searcher_(shared.request.pattern), globs_(shared.request.globs) {}

  walk::Visit operator()(const walk::Entry& entry) {
    const GrepRequest& req = shared_.request;
    // Relaxed order is enough: the flag only tells walkers to stop, and no other data is read on
    // the strength of it.
    if (shared_.truncated.load(std::memory_order_relaxed) || (req.cancelled && req.cancelled()))
      return walk::Visit::Quit;
    // Folders are entered; links, FIFOs, sockets and devices are never opened (reading a
    // FIFO would block the walker for good).
    if (entry.type != walk::EntryType::File) return walk::Visit::Continue;
    const std::string_view rel_raw = entry.relative();
    if (rel_raw.empty()) return walk::Visit::Continue;
    rel_ = is_valid_utf8(rel_raw) ? std::string(rel_raw) : utf8_lossy(rel_raw);
    if (globs_ && !globs_->matches(rel_)) return walk::Visit::Continue;

    const std::string path(entry.path);
    // The entry may have been replaced since it was listed. O_NOFOLLOW refuses a link now in its
    // place, and O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    struct stat st {};
    // When the open fails, the size is still looked up by path, so an oversized file is left out
    // of the count whether or not it can be opened.
    const bool sized = fd >= 0 ? ::fstat(fd, &st) == 0 : ::stat(path.c_str(), &st) == 0;
    auto skip = [&] {
      if (fd >= 0) ::close(fd);
      return walk::Visit::Continue;
    };
    // Checks the opened file itself, since the entry type comes from the earlier listing.
    if (sized && fd >= 0 && !S_ISREG(st.st_mode)) return skip();
    if (sized && static_cast<std::uint64_t>(st.st_size) > kGrepMaxFileBytes) return skip();
    // fetch_add returns the old value, so the files that draw 0 to 49,999 are searched and the one
    // that draws 50,000 stops the walk. Each walker that gets this far still adds one, so the
    // reported count can exceed the cap.
    if (shared_.files.fetch_add(1) >= kGrepFileCap) {
      shared_.truncated.store(true);
      if (fd >= 0) ::close(fd);
      return walk::Visit::Quit;
    }
    if (fd < 0) return walk::Visit::Continue;  // unreadable: counted, not searched

    // Emptied per file because on_line fills it at the first hit; otherwise hits would carry the
    // previous file's path. Files without hits never pay for the conversion.
    display_.clear();
    searcher_.search_fd(fd, sized ? static_cast<std::size_t>(st.st_size) : 0,
                        [&](std::uint64_t line, std::string_view text) { return on_line(entry, line, text); });
    ::close(fd);
    return walk::Visit::Continue;
  }

 private:
  bool on_line(const walk::Entry& entry, std::uint64_t line, std::string_view text) {
    if (!is_valid_utf8(text)) return false;  // ends this file; its earlier hits stay
    const GrepRequest& req = shared_.request;
    if (display_.empty()) display_ = display_search_path(entry.path, req.walk_root, req.display_root, req.wsl);
    std::vector<GrepMatch> batch;
    {
      std::lock_guard lock(shared_.mutex);
      auto& hits = shared_.hits;
      // Tested under the lock, so the list never grows past the cap. Truncation is noted only when
      // one more match turns up: with a cap of 200, exactly 200 matches leave the flag unset.
      if (hits.size() >= req.cap) {
        shared_.truncated.store(true);
        return false;
      }
      hits.push_back(GrepMatch{display_, rel_, line, std::string(text)});
      // The last 25 hits are copied while the lock is held, because another thread's push_back may
      // reallocate the vector. Sending happens after the lock is released, so a slow receiver does
      // not stall the other walkers, but batches from different threads may arrive out of order.
      if (req.send_batch && hits.size() % kGrepBatchSize == 0)
        batch.assign(hits.end() - static_cast<std::ptrdiff_t>(kGrepBatchSize), hits.end());
    }
    if (!batch.empty()) req.send_batch(batch_json(batch));
    return true;
  }

  SearchShared& shared_;
  walk::FileSearcher searcher_;
  std::optional<walk::GlobSet> globs_;
  std::string rel_, display_;
};

Result<std::size_t> read_cap(const host::Invocation& inv) {
  return grep_results_cap(TRY(inv.arg<std::optional<std::uint64_t>>("maxResults")));
}

Result<std::function<void(json)>> partial_sender(const host::Invocation& inv) {
  host::Channel channel = TRY(inv.channel("onPartial"));
  return std::function<void(json)>([channel](json batch) { channel.send(std::move(batch)); });
}

}  // namespace

// Files pass whatever their name, so a plain file called "build" is still searched.
bool search_dir_filter(const walk::Entry& entry) {
  if (entry.type != walk::EntryType::Dir) return true;
  return std::find(kHeavyFolders.begin(), kHeavyFolders.end(), entry.name) == kHeavyFolders.end();
}

std::size_t grep_results_cap(std::optional<std::uint64_t> max_results) {
  if (!max_results) return kGrepDefaultMaxResults;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*max_results, 1, kGrepMaxResults));
}

GrepResult grep_workspace(const GrepRequest& request) {
  SearchShared shared{.request = request};
  walk::WalkOptions options;
  options.filter = search_dir_filter;
  // The visitor sits behind a shared pointer, so copies of the returned lambda use the same
  // searcher and buffers.
  walk::walk_parallel(request.walk_root, options, [&]() -> walk::Visitor {
    auto visitor = std::make_shared<FileVisitor>(shared);
    return [visitor](const walk::Entry& entry) { return (*visitor)(entry); };
  });

  GrepResult result;
  // Taken without the lock, which relies on walk_parallel returning only once no visitor is
  // running.
  result.hits = std::move(shared.hits);
  result.truncated = shared.truncated.load();
  result.files_scanned = shared.files.load();
  if (request.send_batch) {
    // on_line sends only full batches, so the remainder goes out here: 60 hits give two batches of
    // 25 during the walk and a last one of 10.
    const std::size_t rest = result.hits.size() % kGrepBatchSize;
    if (rest != 0)
      request.send_batch(
          batch_json(std::vector<GrepMatch>(result.hits.end() - static_cast<std::ptrdiff_t>(rest), result.hits.end())));
  }
  return result;
}

ordered_json grep_match_json(const GrepMatch& m) {
  return ordered_json{{"path", m.path}, {"rel", m.rel}, {"line", m.line}, {"text", m.text}};
}

ordered_json grep_result_json(const GrepResult& result) {
  ordered_json hits = ordered_json::array();
  for (const auto& m : result.hits) hits.push_back(grep_match_json(m));
  return ordered_json{
      {"hits", std::move(hits)}, {"truncated", result.truncated}, {"files_scanned", result.files_scanned}};
}

Result<ordered_json> fs_grep(const host::Invocation& inv) {
  auto pattern = TRY(inv.arg<std::string>("pattern"));
  auto root = TRY(inv.arg<std::string>("root"));
  auto globs = TRY(inv.arg<std::optional<std::vector<std::string>>>("glob"));
  const bool case_insensitive = TRY(inv.arg<std::optional<bool>>("caseInsensitive")).value_or(false);
  const std::size_t cap = TRY(read_cap(inv));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto send = TRY(partial_sender(inv));

  if (pattern.empty()) return fail("empty pattern");
  GrepRequest request{.walk_root = TRY(search_root(root, env)),
                      .display_root = root,
                      .wsl = !env.is_local(),
                      .cap = cap,
                      .send_batch = std::move(send)};
  auto compiled = walk::SearchPattern::compile(pattern, {.case_insensitive = case_insensitive});
  if (!compiled) return fail("bad regex: " + compiled.error());
  request.pattern = std::move(*compiled);
  // An absent or empty list leaves the request without a glob set, and the visitor then skips the
  // glob test. One bad glob fails the whole call before the walk begins.
  if (globs && !globs->empty()) {
    std::vector<std::string> regexes;
    for (const auto& g : *globs) {
      auto re = walk::glob_to_regex(g);
      if (!re) return fail("bad glob " + g + ": " + re.error());
      regexes.push_back(std::move(*re));
    }
    auto set = walk::GlobSet::build(regexes);
    if (!set) return fail("glob set build failed: " + set.error());
    request.globs = std::move(*set);
  }
  return grep_result_json(grep_workspace(request));
}

Result<ordered_json> fs_grep_interactive(const host::Invocation& inv) {
  auto state = TRY(inv.state<ContentSearchState>());
  auto pattern = TRY(inv.arg<std::string>("pattern"));
  auto root = TRY(inv.arg<std::string>("root"));
  const std::size_t cap = TRY(read_cap(inv));
  auto env = TRY(workspace::workspace_env_arg(inv));
  auto send = TRY(partial_sender(inv));

  // Trimming serves this test only; the search keeps surrounding spaces, so " foo" needs the
  // space. A blank query returns before the counter moves and leaves a running search alone.
  if (trim_whitespace(pattern).empty()) return fail("empty pattern");
  // From here on every older interactive search stops, whatever happens to this one.
  const std::uint64_t generation = state->generation.fetch_add(1) + 1;
  GrepRequest request{.walk_root = TRY(search_root(root, env)),
                      .display_root = root,
                      .wsl = !env.is_local(),
                      .cap = cap,
                      .send_batch = std::move(send)};
  // Escaping makes the query literal: "a.b" finds that text and not "axb".
  auto compiled = walk::SearchPattern::compile(walk::escape_regex_literal(pattern), {.smart_case = true});
  if (!compiled) return fail("bad pattern: " + compiled.error());
  request.pattern = std::move(*compiled);
  // If the counter stood at 4, this search holds 5; the next call makes it 6 and the comparison
  // turns true. A search stopped this way still returns the hits it has, and cancelling does not
  // itself mark them truncated.
  request.cancelled = [state, generation] { return state->generation.load(std::memory_order_relaxed) != generation; };
  return grep_result_json(grep_workspace(request));
}

}  // namespace torvanel::fs
