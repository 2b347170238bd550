#include "modules/harness/journal/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

#include "core/clock.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/unicode_case.hpp"
#include "modules/harness/journal/file_stem.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kSearchHitCeiling = 200;
constexpr std::size_t kSnippetContext = 60;
constexpr std::size_t kSnippetHead = 160;

// A regular file opened for reading, or none (missing, a folder, a FIFO ...).
UniqueFd open_for_reading(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}

std::optional<fs::path> copy_dir(JournalStore& store) {
  std::lock_guard lock(store.dir_mutex);
  return store.dir;
}

// Calls `block` with runs of whole lines ("\n" included; the last run may end without one),
// in file order, until it answers false or the file ends. A read error ends the file.
void for_each_block(int fd, const std::function<bool(std::string_view)>& block) {
  std::string buffer;
  std::size_t carry = 0;  // bytes of an unfinished line at the front of buffer
  for (;;) {
    buffer.resize(carry + kChunk);
    ssize_t n;
    do n = ::read(fd, buffer.data() + carry, kChunk);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (carry) block(std::string_view(buffer.data(), carry));
      return;
    }
    std::size_t filled = carry + static_cast<std::size_t>(n);
    std::string_view view(buffer.data(), filled);
    std::size_t last = view.rfind('\n');
    if (last == std::string_view::npos) {
      carry = filled;  // one long line so far
      continue;
    }
    if (!block(view.substr(0, last + 1))) return;
    carry = filled - (last + 1);
    std::memmove(buffer.data(), buffer.data() + last + 1, carry);
  }
}

// Calls `line` with each line of `block` (without its "\n") until it answers false.
bool for_each_line_in(std::string_view block, const std::function<bool(std::string_view)>& line) {
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view one = block.substr(0, end);
    if (!line(one)) return false;
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return true;
}

void for_each_line(int fd, const std::function<bool(std::string_view)>& line) {
  for_each_block(fd, [&](std::string_view block) { return for_each_line_in(block, line); });
}

// The lines of the file from its last to its first, until `line` answers false.
void for_each_line_backwards(int fd, const std::function<bool(std::string_view)>& line) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  off_t pos = st.st_size;
  std::string buffer;  // [0, end) holds bytes not yet handed out; it starts mid-line unless pos is 0
  std::size_t end = 0;
  while (true) {
    if (pos > 0) {
      std::size_t take = static_cast<std::size_t>(std::min<off_t>(pos, static_cast<off_t>(kChunk)));
      pos -= static_cast<off_t>(take);
      std::string chunk(take, '\0');
      std::size_t got = 0;
      while (got < take) {
        ssize_t n = ::pread(fd, chunk.data() + got, take - got, pos + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a read error ends the file
        got += static_cast<std::size_t>(n);
      }
      buffer = chunk + buffer.substr(0, end);
      end = buffer.size();
    }
    std::string_view view(buffer.data(), end);
    for (;;) {
      std::size_t nl = view.rfind('\n');
      if (nl == std::string_view::npos) break;
      if (!line(view.substr(nl + 1))) return;
      view = view.substr(0, nl);
    }
    end = view.size();
    if (pos == 0) {
      line(view);
      return;
    }
  }
}

// The record on one line, or none: not UTF-8, blank, not JSON, or not a record.
std::optional<JournalRecord> parse_line(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  std::string_view text = trim_whitespace(raw);
  if (text.empty()) return std::nullopt;
  auto value = parse_json(text);
  if (!value) return std::nullopt;
  auto record = jsonrecord::read<JournalRecord>(*value);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::optional<std::string> event_type_of(const json& event) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find("type");
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The largest seq of `session_id` in the file, and whether the file ends inside a line.
JournalStore::LastSeq scan_last_seq(const fs::path& path, std::string_view session_id) {
  JournalStore::LastSeq last;
  UniqueFd fd = open_for_reading(path);
  if (!fd) return last;
  for_each_line(fd.get(), [&](std::string_view line) {
    auto record = parse_line(line);
    if (record && record->session_id == session_id) last.seq = std::max(last.seq, record->seq);
    return true;
  });
  struct stat st {};
  char tail = '\n';
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && ::pread(fd.get(), &tail, 1, st.st_size - 1) == 1)
    last.torn_tail = tail != '\n';
  return last;
}

std::vector<fs::path> journal_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return files;
  for (const auto& entry : it) {
    const fs::path& p = entry.path();
    if (p.extension() == ".jsonl") files.push_back(p);
  }
  return files;
}

// Unicode lower-casing with an ASCII path: ASCII text lowers byte by byte to the same result.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lowers A-Z into `out` (other bytes kept); true when every byte was ASCII. Eight bytes at a
// time: the search lowers every byte of every journal.
bool ascii_lower_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  constexpr std::uint64_t kHigh = 0x8080808080808080ull, kLow7 = 0x7f7f7f7f7f7f7f7full, kOnes = 0x0101010101010101ull;
  const char* in = text.data();
  char* to = out.data();
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, in + i, 8);
    seen |= x;
    std::uint64_t low7 = x & kLow7;
    std::uint64_t at_least_a = low7 + kOnes * (0x80 - 'A');  // high bit: byte >= 'A'
    std::uint64_t above_z = low7 + kOnes * (0x7f - 'Z');     // high bit: byte > 'Z'
    std::uint64_t upper = (at_least_a ^ above_z) & ~x & kHigh;
    x |= upper >> 2;  // 0x80 >> 2 is 0x20, the case bit
    std::memcpy(to + i, &x, 8);
  }
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    seen |= c;
    to[i] = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
  }
  return (seen & kHigh) == 0;
}

std::string snippet_for(const std::string& event_text, std::string_view needle) {
  std::string lowered = unicode_lower(event_text);
  std::size_t at = lowered.find(needle);
  if (at == std::string::npos) return std::string(utf8_substr(event_text, 0, kSnippetHead));
  std::size_t k = utf8_scalar_count(std::string_view(lowered).substr(0, at));
  std::size_t q = utf8_scalar_count(needle);
  std::size_t start = k > kSnippetContext ? k - kSnippetContext : 0;
  std::size_t end = k + q + kSnippetContext;
  return std::string(utf8_substr(event_text, start, end - start));
}

// A hit before its snippet is made (only the hits kept at the end get one).
struct FoundRecord {
  JournalRecord record;
};

// The hits of one file in file order, stopping once it has `cap` of them (the merge below
// takes what the sequential rule would have taken).
std::vector<FoundRecord> search_file(const fs::path& path, std::string_view needle, std::size_t cap) {
  std::vector<FoundRecord> hits;
  UniqueFd fd = open_for_reading(path);
  if (!fd) return hits;
  const bool needle_ascii = is_ascii(needle);
  std::string lowered;

  auto take_line = [&](std::string_view raw) {
    auto record = parse_line(raw);
    if (!record) return true;
    hits.push_back(FoundRecord{std::move(*record)});
    return hits.size() < cap;
  };
  // A line whose bytes are not all ASCII: trimmed, checked and lowered on its own.
  auto check_line = [&](std::string_view raw) {
    if (ascii_lower_into(raw, lowered)) {
      if (!needle_ascii) return true;
    } else {
      if (!is_valid_utf8(raw)) return true;
      lowered = unicode_lower(trim_whitespace(raw));
    }
    if (lowered.find(needle) == std::string::npos) return true;
    return take_line(raw);
  };

  for_each_block(fd.get(), [&](std::string_view block) {
    // An ASCII block is lowered once, and the search jumps from match to match. The needle
    // is trimmed, so a match lies inside the trimmed line.
    if (!ascii_lower_into(block, lowered)) return for_each_line_in(block, check_line);
    if (!needle_ascii) return true;  // an ASCII line lowers to ASCII: no match
    std::string_view low(lowered);
    std::size_t from = 0;
    while (from < low.size()) {
      std::size_t at = low.find(needle, from);
      if (at == std::string_view::npos) break;
      std::size_t line_start = low.rfind('\n', at);
      line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
      std::size_t line_end = low.find('\n', at);
      if (line_end == std::string_view::npos) line_end = low.size();
      if (!take_line(block.substr(line_start, line_end - line_start))) return false;
      from = line_end + 1;
    }
    return true;
  });
  return hits;
}

}  // namespace

std::optional<fs::path> journal_path_for_session(JournalStore& store, std::string_view session_id) {
  auto dir = copy_dir(store);
  if (!dir) return std::nullopt;
  return *dir / (sanitize_session_file_stem(session_id) + ".jsonl");
}

void journal_append(JournalStore& store, std::string_view session_id, const json& event) {
  auto path = journal_path_for_session(store, session_id);
  std::uint64_t seq = 0;
  bool start_new_line = false;
  {
    std::lock_guard lock(store.seq_mutex);
    auto it = store.last_seq.find(session_id);
    if (it == store.last_seq.end()) {
      JournalStore::LastSeq seeded = path ? scan_last_seq(*path, session_id) : JournalStore::LastSeq{};
      it = store.last_seq.emplace(std::string(session_id), seeded).first;
    }
    seq = ++it->second.seq;
    if (path) start_new_line = std::exchange(it->second.torn_tail, false);
  }
  if (!path) return;

  std::int64_t now = now_unix_ms();
  ordered_json line = jsonrecord::write(
      JournalRecord{seq, now > 0 ? static_cast<std::uint64_t>(now) : 0, std::string(session_id), event});
  std::string text;
  text.reserve(128);
  if (start_new_line) text += '\n';
  text += dump_json(line);
  text += '\n';

  UniqueFd fd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return;
  // One write at the end of the file: concurrent appends never split a line.
  ssize_t n;
  do n = ::write(fd.get(), text.data(), text.size());
  while (n < 0 && errno == EINTR);
}

void scan_session_journal(JournalStore& store, std::string_view session_id,
                          const std::function<bool(JournalRecord&)>& visit) {
  auto path = journal_path_for_session(store, session_id);
  if (!path) return;
  UniqueFd fd = open_for_reading(*path);
  if (!fd) return;
  for_each_line_backwards(fd.get(), [&](std::string_view line) {
    auto record = parse_line(line);
    if (!record || record->session_id != session_id) return true;
    return visit(*record);
  });
}

std::vector<JournalRecord> read_session_journal(JournalStore& store, std::string_view session_id,
                                                std::uint64_t after_seq) {
  std::vector<JournalRecord> newest_first;
  // Each line is judged on its own, so the last 500 kept lines in file order are the first
  // 500 found reading from the end.
  scan_session_journal(store, session_id, [&](JournalRecord& record) {
    if (record.seq > after_seq) newest_first.push_back(std::move(record));
    return newest_first.size() < kJournalReadLimit;
  });
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

std::vector<ThreadIndexEntry> list_journal_files(JournalStore& store) {
  std::vector<ThreadIndexEntry> entries;
  auto dir = copy_dir(store);
  if (!dir) return entries;
  for (const auto& file : journal_files(*dir)) {
    UniqueFd fd = open_for_reading(file);
    if (!fd) continue;
    std::optional<JournalRecord> last;
    for_each_line_backwards(fd.get(), [&](std::string_view line) {
      last = parse_line(line);
      return !last;
    });
    if (!last) continue;
    entries.push_back(ThreadIndexEntry{last->session_id, last->seq, last->timestamp, event_type_of(last->event)});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.updated_at_ms > b.updated_at_ms; });
  return entries;
}

std::vector<JournalSearchHit> search_journals(JournalStore& store, std::string_view query, std::size_t limit) {
  std::vector<JournalSearchHit> hits;
  std::string needle = unicode_lower(trim_whitespace(query));
  // A line holds no line break, so neither can a match.
  if (needle.empty() || needle.find('\n') != std::string::npos) return hits;
  const std::size_t effective = limit == 0 ? 1 : std::min(limit, kSearchHitCeiling);
  const std::size_t gather = effective * 4;
  auto dir = copy_dir(store);
  if (!dir) return hits;
  std::vector<fs::path> files = journal_files(*dir);

  // Files are searched side by side; each keeps at most `gather` hits of its own.
  std::vector<std::vector<FoundRecord>> per_file(files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) per_file[i] = search_file(files[i], needle, gather);
  };
  std::size_t workers = std::min<std::size_t>({files.size(), std::max(1u, std::thread::hardware_concurrency()), 16});
  {
    std::vector<std::jthread> pool;
    for (std::size_t w = 1; w < workers; ++w) {
      try {
        pool.push_back(threads::start("torvanel-journal-search", [&](std::stop_token) { work(); }));
      } catch (const std::system_error&) {
        break;  // fewer helpers: this thread does the rest
      }
    }
    work();
  }

  // Gathering as one reader of the files in listing order would: a file adds hits until the
  // total reaches four times the limit, and a file reached after that adds at most one.
  std::vector<FoundRecord> found;
  for (auto& file_hits : per_file) {
    for (auto& hit : file_hits) {
      found.push_back(std::move(hit));
      if (found.size() >= gather) break;
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.record.timestamp > b.record.timestamp; });
  if (found.size() > effective) found.resize(effective);
  hits.reserve(found.size());
  for (auto& f : found) {
    JournalRecord& r = f.record;
    hits.push_back(JournalSearchHit{std::move(r.session_id), r.seq, r.timestamp, event_type_of(r.event),
                                    snippet_for(dump_json(r.event), needle)});
  }
  return hits;
}

std::optional<std::uint64_t> parse_query_u64(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = trim_whitespace(*text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

json journal_records_json(const std::vector<JournalRecord>& records) {
  json out = json::array();
  for (const auto& r : records)
    out.push_back(json{{"seq", r.seq}, {"timestamp", r.timestamp}, {"sessionId", r.session_id}, {"event", r.event}});
  return out;
}

json journal_hits_json(const std::vector<JournalSearchHit>& hits) {
  json out = json::array();
  for (const auto& h : hits)
    out.push_back(json{{"sessionId", h.session_id},
                       {"seq", h.seq},
                       {"timestamp", h.timestamp},
                       {"eventType", or_null<json>(h.event_type)},
                       {"snippet", h.snippet}});
  return out;
}

json thread_index_json(const std::vector<ThreadIndexEntry>& entries) {
  json out = json::array();
  for (const auto& e : entries) out.push_back(json(jsonrecord::write(e)));
  return out;
}

}  // namespace torvanel::harness
