#pragma once
// The per-session journal: one JSON line per turn event or permission change, appended to
// "<stem>.jsonl" in the journal folder, read back after a seq number by the page, and listed
// and searched by the control plane. Nothing here reports an error: an append that cannot be
// written is dropped, and reads give what they could read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace torvanel::harness {

// One line: {"seq","timestamp","sessionId","event"}, in this order.
struct JournalRecord {
  std::uint64_t seq = 0;        // per session, from 1
  std::uint64_t timestamp = 0;  // Unix milliseconds of the append
  std::string session_id;       // as the caller gave it
  json event;
};

constexpr auto json_fields(jsonrecord::Of<JournalRecord> r) {
  using R = JournalRecord;
  return r.table("JournalRecord", r.field("seq", &R::seq), r.field("timestamp", &R::timestamp),
                 r.field("sessionId", &R::session_id), r.field("event", &R::event));
}

struct JournalStore {
  struct LastSeq {
    std::uint64_t seq = 0;
    bool torn_tail = false;  // the file ended inside a line: the next append starts a new one
  };
  // The folder, set by init_journal_dir; held only while it is copied out.
  std::mutex dir_mutex;
  std::optional<std::filesystem::path> dir;
  // Raw session id -> the last seq handed out; held while a seq is assigned, never with the
  // folder's lock.
  std::mutex seq_mutex;
  std::map<std::string, LastSeq, std::less<>> last_seq;
};

// The most records a read gives: the last ones after the asked seq.
inline constexpr std::size_t kJournalReadLimit = 500;

// dir/<stem>.jsonl, or none before a folder is set.
std::optional<std::filesystem::path> journal_path_for_session(JournalStore& store, std::string_view session_id);

// Appends one record with the next seq of the session (continuing from the largest seq of
// that session in its file after a restart). With no folder nothing is written; the counter
// still advances.
void journal_append(JournalStore& store, std::string_view session_id, const json& event);

// The session's records with a seq above `after_seq`, in file order, at most the last 500.
// Only lines whose sessionId is the asked id count; a line that does not parse or is not
// UTF-8 is skipped.
std::vector<JournalRecord> read_session_journal(JournalStore& store, std::string_view session_id,
                                                std::uint64_t after_seq);

// Every record of the session, newest first, until `visit` answers false: no read limit, for
// state that lives only in the journal (the permission settings).
void scan_session_journal(JournalStore& store, std::string_view session_id,
                          const std::function<bool(JournalRecord&)>& visit);

// One journal file, described by its last readable record.
struct ThreadIndexEntry {
  std::string session_id;
  std::uint64_t last_seq = 0;
  std::uint64_t updated_at_ms = 0;
  std::optional<std::string> last_event_type;  // the event's string "type", else null
};

// Field order for declared answers (control_status); thread_index_json sorts the same keys.
constexpr auto json_fields(jsonrecord::Of<ThreadIndexEntry> r) {
  using R = ThreadIndexEntry;
  return r.table("ThreadIndexEntry", r.field("sessionId", &R::session_id), r.field("lastSeq", &R::last_seq),
                 r.field("updatedAtMs", &R::updated_at_ms), r.nullable("lastEventType", &R::last_event_type));
}

// One entry per ".jsonl" file holding a readable record, newest first (stable).
std::vector<ThreadIndexEntry> list_journal_files(JournalStore& store);

struct JournalSearchHit {
  std::string session_id;
  std::uint64_t seq = 0;
  std::uint64_t timestamp = 0;
  std::optional<std::string> event_type;
  std::string snippet;  // about 60 characters around the match in the event's compact JSON
};

// Case-insensitive (full Unicode lower-casing) substring search over every journal line;
// newest first, at most `limit` hits (0 counts as 1, at most 200).
std::vector<JournalSearchHit> search_journals(JournalStore& store, std::string_view query, std::size_t limit);

// The number in a query-string value: optional "+", decimal digits, within 64 bits, white
// space around it ignored; anything else gives none.
std::optional<std::uint64_t> parse_query_u64(std::optional<std::string_view> text);

// JSON values for the control plane (members byte-sorted, as every run-time value).
json journal_records_json(const std::vector<JournalRecord>& records);
json journal_hits_json(const std::vector<JournalSearchHit>& hits);
json thread_index_json(const std::vector<ThreadIndexEntry>& entries);

}  // namespace torvanel::harness
