#pragma once
// The harness telemetry store, shared through HarnessState: the newest 500 events of the
// agent's edits, verification runs and index queries, mirrored to harness-telemetry.json in
// the application-data folder (0600). It starts empty and unbound; every entry point that
// records or reads binds it first (load_telemetry_store), which merges the file's events in
// when it binds, and takes in what another process saved since on every later call.
//
// Every change holds the file's store lock from reading the file as it is on disk to the
// rename of the new one, so recorders in several processes keep each other's events; a change
// that cannot be saved is an error. A file that cannot be read as events is set aside as
// "harness-telemetry.json.corrupt-<ms>" before the next write replaces it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "core/store_lock.hpp"

namespace torvanel::harness {

struct EditTelemetry {
  std::string id;
  std::uint64_t timestamp = 0;
  std::string path;
  std::string operation;
  std::string status;
  std::optional<std::string> strategy;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> matches;
  std::uint64_t duration_ms = 0;
};

struct VerifyCheckTelemetry {
  std::string id;
  std::string status;
  std::uint64_t duration_ms = 0;
  std::uint64_t failure_count = 0;
  std::vector<std::string> failure_codes;
};

struct VerifyTelemetry {
  std::string id;
  std::uint64_t timestamp = 0;
  std::string project;
  std::string overall;
  std::uint64_t duration_ms = 0;
  std::vector<VerifyCheckTelemetry> checks;
};

struct IndexTelemetry {
  std::string id;
  std::uint64_t timestamp = 0;
  std::string operation;
  std::uint64_t duration_ms = 0;
  bool truncated = false;
  bool timed_out = false;  // written only when true
  std::optional<std::uint64_t> result_count;
};

constexpr auto json_fields(jsonrecord::Of<EditTelemetry> r) {
  using R = EditTelemetry;
  return r.table("TelemetryEvent", r.field("id", &R::id), r.field("timestamp", &R::timestamp),
                 r.field("path", &R::path), r.field("operation", &R::operation), r.field("status", &R::status),
                 r.field("strategy", &R::strategy), r.field("reason", &R::reason), r.field("matches", &R::matches),
                 r.field("durationMs", &R::duration_ms));
}
constexpr auto json_fields(jsonrecord::Of<VerifyCheckTelemetry> r) {
  using R = VerifyCheckTelemetry;
  return r.table("VerifyCheckTelemetry", r.field("id", &R::id), r.field("status", &R::status),
                 r.field("durationMs", &R::duration_ms), r.field("failureCount", &R::failure_count),
                 r.field("failureCodes", &R::failure_codes));
}
constexpr auto json_fields(jsonrecord::Of<VerifyTelemetry> r) {
  using R = VerifyTelemetry;
  return r.table("TelemetryEvent", r.field("id", &R::id), r.field("timestamp", &R::timestamp),
                 r.field("project", &R::project), r.field("overall", &R::overall),
                 r.field("durationMs", &R::duration_ms), r.field("checks", &R::checks));
}
constexpr auto json_fields(jsonrecord::Of<IndexTelemetry> r) {
  using R = IndexTelemetry;
  return r.table("TelemetryEvent", r.field("id", &R::id), r.field("timestamp", &R::timestamp),
                 r.field("operation", &R::operation), r.field("durationMs", &R::duration_ms),
                 r.field("truncated", &R::truncated), r.defaulted("timedOut", &R::timed_out),
                 r.field("resultCount", &R::result_count));
}

using TelemetryEvent = std::variant<EditTelemetry, VerifyTelemetry, IndexTelemetry>;

inline constexpr std::string_view kTelemetryTags[] = {"edit", "verify", "index"};

std::uint64_t telemetry_timestamp(const TelemetryEvent& event);

// {"type": <tag>, then the variant's keys in their order}.
ordered_json to_json(const TelemetryEvent& event);
// The tagged object; a missing or unknown `type` or an unreadable field refuses the record.
Result<TelemetryEvent> read_telemetry_event(const json& value);

// The events kept in memory and in the file.
inline constexpr std::size_t kMaxTelemetryEvents = 500;

// An event with its compact JSON, made once when it enters the store: a rewrite of the file
// then only joins texts.
struct StoredTelemetryEvent {
  TelemetryEvent event;
  std::shared_ptr<const std::string> text;
};

struct TelemetryStore {
  std::mutex mutex;  // guards `events` and `generation`
  std::vector<StoredTelemetryEvent> events;
  std::uint64_t generation = 0;  // raised by every change of `events`
  std::atomic<std::uint64_t> next_seq{1};

  std::mutex file_mutex;                      // guards `file` and `set_aside`
  std::optional<std::filesystem::path> file;  // the bound file
  bool set_aside = false;                     // the bound file was damaged: keep it before the next write

  std::mutex write_mutex;  // one change of the file at a time (the store lock inside it)
  StoreStamp file_stamp;   // the bound file as last read or written
};

// "<tag>-<ms>-<n>"; the first id of a store ends in -1.
std::string telemetry_event_id(TelemetryStore& store, std::string_view tag);

// Appends to the events the bound file holds now, keeps the newest 500 by position, and
// rewrites the file; "could not save telemetry: ..." when it cannot.
Status record_telemetry_event(TelemetryStore& store, TelemetryEvent event);

// Binds the store to `file` (the application-data folder's harness-telemetry.json when not
// given) and, when the binding changes, merges the file's events: sorted by timestamp, file
// events first on equal timestamps, newest 500 kept. Bound already, the list is replaced by
// the file's when another process saved since. Never fails.
void load_telemetry_store(TelemetryStore& store, std::optional<std::filesystem::path> file = std::nullopt);

// Empties the list and, when bound, writes "[]" to the file.
Status clear_telemetry(TelemetryStore& store);

std::vector<TelemetryEvent> telemetry_events(TelemetryStore& store);

// The compact JSON of the file: one array, no spaces.
std::string telemetry_file_text(const std::vector<TelemetryEvent>& events);

}  // namespace torvanel::harness

namespace torvanel::jsonread {
template <>
struct Reader<harness::TelemetryEvent> {
  static Result<harness::TelemetryEvent> read(const json& value) { return harness::read_telemetry_event(value); }
};
}  // namespace torvanel::jsonread
