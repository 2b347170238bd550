#pragma once
// The agent's long-term memory: one per-user list of remembered items (newest first), each
// global or tied to one project, kept in "harness-memory.json" in the local data folder. Saving
// an item again reinforces it (recognised by its identity hash); a ranked keyword search mixes
// the share of query terms an item holds with its importance, recency and reinforcement.
//
// One MemoryStore lives in HarnessState and is shared by the memory commands, the agent's
// memory tools and the turns. Other processes on the same home share the file: every change
// is applied to the file as it is on disk, under the file's store lock, and a change that
// cannot be saved is an error ("could not save memory: ...") and is not kept.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "core/store_lock.hpp"

namespace torvanel::harness {

enum class MemoryKind : std::uint8_t { Decision, Fact, Preference, Task, Insight };
enum class MemoryScope : std::uint8_t { Global, Project };
enum class MemorySource : std::uint8_t { Extraction, Manual };

inline constexpr std::array<std::string_view, 5> kMemoryKindNames = {"decision", "fact", "preference", "task",
                                                                     "insight"};
inline constexpr std::array<std::string_view, 2> kMemoryScopeNames = {"global", "project"};
inline constexpr std::array<std::string_view, 2> kMemorySourceNames = {"extraction", "manual"};

inline std::string_view wire_name(MemoryKind k) { return kMemoryKindNames[static_cast<std::size_t>(k)]; }
inline std::string_view wire_name(MemoryScope s) { return kMemoryScopeNames[static_cast<std::size_t>(s)]; }
inline std::string_view wire_name(MemorySource s) { return kMemorySourceNames[static_cast<std::size_t>(s)]; }

// Written as their names (the record writer finds these).
inline ordered_json to_json(MemoryKind k) { return ordered_json(wire_name(k)); }
inline ordered_json to_json(MemoryScope s) { return ordered_json(wire_name(s)); }
inline ordered_json to_json(MemorySource s) { return ordered_json(wire_name(s)); }

inline constexpr double kDefaultMemoryImportance = 0.6;
inline constexpr std::size_t kMemoryItemCap = 1500;
inline constexpr std::string_view kMemoryFileName = "harness-memory.json";

struct MemoryItem {
  std::string id;  // "mem-<created ms>-<sequence>"; never changes
  MemoryKind kind = MemoryKind::Fact;
  MemoryScope scope = MemoryScope::Global;
  std::string project_key;  // compared byte for byte; part of the identity
  std::optional<std::string> project_name;
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::string session_id;
  std::vector<std::string> message_ids;
  std::string hash;  // the identity hash, computed once at creation
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;  // creation, then the last reinforcement: drives recency
  std::optional<std::uint64_t> reinforced_at;
  std::uint32_t reinforcements = 1;
  double importance = kDefaultMemoryImportance;
  MemorySource source = MemorySource::Manual;
};

// The file's keys, in the file's order; only projectName and reinforcedAt may be absent.
constexpr auto json_fields(jsonrecord::Of<MemoryItem> r) {
  using R = MemoryItem;
  return r.table("MemoryItem", r.field("id", &R::id), r.field("kind", &R::kind), r.field("scope", &R::scope),
                 r.field("projectKey", &R::project_key), r.field("projectName", &R::project_name),
                 r.field("title", &R::title), r.field("content", &R::content), r.field("tags", &R::tags),
                 r.field("sessionId", &R::session_id), r.field("messageIds", &R::message_ids),
                 r.field("hash", &R::hash), r.field("createdAt", &R::created_at), r.field("updatedAt", &R::updated_at),
                 r.field("reinforcedAt", &R::reinforced_at), r.field("reinforcements", &R::reinforcements),
                 r.field("importance", &R::importance), r.field("source", &R::source));
}

// The file's content and the store's state as the page receives it. A missing key reads as
// its default; a key that is there must hold its type.
struct PersistedMemoryFile {
  bool enabled = true;
  std::vector<MemoryItem> items;       // newest first
  std::map<std::string, bool> opt_in;  // project key -> may its items be retrieved unasked
};

constexpr auto json_fields(jsonrecord::Of<PersistedMemoryFile> r) {
  using R = PersistedMemoryFile;
  return r.table("PersistedMemoryFile", r.given("enabled", &R::enabled), r.given("items", &R::items),
                 r.given("optIn", &R::opt_in));
}

// What a save asks for; the optional members absent or null in JSON mean their defaults.
struct MemoryUpsertInput {
  MemoryKind kind = MemoryKind::Fact;
  MemoryScope scope = MemoryScope::Global;
  std::string project_key;
  std::optional<std::string> project_name;
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::string session_id;
  std::vector<std::string> message_ids;
  std::optional<double> importance;    // none: 0.6; clamped to 0..1
  std::optional<MemorySource> source;  // none: manual
};

constexpr auto json_fields(jsonrecord::Of<MemoryUpsertInput> r) {
  using R = MemoryUpsertInput;
  return r.table("MemoryUpsertInput", r.field("kind", &R::kind), r.field("scope", &R::scope),
                 r.field("projectKey", &R::project_key), r.field("projectName", &R::project_name),
                 r.field("title", &R::title), r.field("content", &R::content), r.defaulted("tags", &R::tags),
                 r.field("sessionId", &R::session_id), r.defaulted("messageIds", &R::message_ids),
                 r.field("importance", &R::importance), r.field("source", &R::source));
}

// Two locks: the file lock (the path) is always taken before the store lock (items, opt-ins,
// enabled), never while the store lock is held.
struct MemoryStore {
  std::mutex file_mutex;
  std::optional<std::filesystem::path> file;  // recorded by the first load, before it reads
  StoreStamp file_stamp;                      // the file the store holds, as read or written

  std::mutex mutex;
  std::vector<MemoryItem> items;  // newest first; a reinforcement does not move an item
  std::map<std::string, bool> opt_in;
  bool enabled = true;

  std::atomic<std::uint64_t> next_sequence{1};  // per process, never persisted
};

// Makes sure the store reflects app_dirs::local_data_dir()/harness-memory.json: the first call
// of the process records the path and reads the file; a later call reads it again only when
// another process replaced it since. A file that exists but cannot be read or parsed is set
// aside as "<name>.corrupt-<ms>" (so the next save cannot destroy it) and the store starts
// empty. Never fails.
void memory_store_load(MemoryStore& store);

// Inserts a new item or reinforces the one with the same identity, saves, and returns a copy
// of the resulting item. `enabled` does not matter here.
Result<MemoryItem> memory_store_upsert(MemoryStore& store, const MemoryUpsertInput& input);

// The user's edit of one note: a blank or absent text keeps the old one, tags and importance
// (clamped to 0..1) replace the old ones when given.
struct MemoryEditInput {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::vector<std::string>> tags;
  std::optional<double> importance;
};

constexpr auto json_fields(jsonrecord::Of<MemoryEditInput> r) {
  using R = MemoryEditInput;
  return r.table("MemoryEditInput", r.field("title", &R::title), r.field("content", &R::content),
                 r.field("tags", &R::tags), r.field("importance", &R::importance));
}

// Applies the edit to the item with this id, marks it manual and updated now, saves, and
// returns a copy; none when no item has the id. The identity hash is recomputed, so the old
// text found again by an extraction is a new note rather than a reinforcement of the edit.
Result<std::optional<MemoryItem>> memory_store_edit(MemoryStore& store, std::string_view id,
                                                    const MemoryEditInput& edit);

// Removes every item with this id; true when anything was removed.
Result<bool> memory_store_delete(MemoryStore& store, std::string_view id);

Status memory_store_set_opt_in(MemoryStore& store, std::string_view project_key, bool allowed);
Status memory_store_set_enabled(MemoryStore& store, bool enabled);

// A copy of the state taken under one hold of the store lock.
PersistedMemoryFile memory_store_snapshot(MemoryStore& store);

// Writes the file's current state back to it (nothing without a recorded file).
Status memory_store_save(MemoryStore& store);

struct MemorySearchHit {
  MemoryItem item;
  double score = 0;
};

// An item's rank for a query's terms at `now`: 0.15 e^(-days/30) + 0.2 importance + relevance +
// 0.15 ln(1 + reinforcements), where relevance is 0.65 x the share of the terms the item's
// title, content and tags hold (0.325 for a query without terms) and an item holding none of
// the terms scores 0. An update in the future counts as now.
double memory_item_score(const MemoryItem& item, const std::set<std::string>& query_terms, std::uint64_t now);

// The visible items that match, best first (equal scores keep store order, newest first), at
// most `limit`. With a project key: globals and that project's items; without one: globals and
// the items of projects opted in. Nothing while the store is disabled.
std::vector<MemorySearchHit> memory_store_search(MemoryStore& store, std::string_view query,
                                                 std::optional<std::string_view> project_key, std::size_t limit);

// The terms of a text, shared by queries and items: runs of ASCII letters, digits and "_" of at
// least two characters, letters lower-cased; every other character separates.
std::set<std::string> extract_memory_terms(std::string_view text);

// White space runs (Unicode White_Space) made one space, ends trimmed, A-Z lower-cased.
std::string normalize_memory_text(std::string_view text);

// SHA-256 hex of `<projectKey>|"<kind>"|<normalised title>|<normalised content>`.
std::string memory_identity_hash(std::string_view project_key, MemoryKind kind, std::string_view title,
                                 std::string_view content);

// The file form: compact, keys in declared order.
std::string serialize_memory_file(const PersistedMemoryFile& file);
ordered_json memory_item_json(const MemoryItem& item);

}  // namespace torvanel::harness

namespace torvanel::jsonread {

// A name of the enumeration, as a string or a one-key object; others are refused with the
// reader's "unknown variant" text listing the names.
template <>
struct Reader<harness::MemoryKind> {
  static Result<harness::MemoryKind> read(const json& value) {
    return static_cast<harness::MemoryKind>(TRY(read_variant(value, harness::kMemoryKindNames, "MemoryKind")));
  }
};

template <>
struct Reader<harness::MemoryScope> {
  static Result<harness::MemoryScope> read(const json& value) {
    return static_cast<harness::MemoryScope>(TRY(read_variant(value, harness::kMemoryScopeNames, "MemoryScope")));
  }
};

template <>
struct Reader<harness::MemorySource> {
  static Result<harness::MemorySource> read(const json& value) {
    return static_cast<harness::MemorySource>(TRY(read_variant(value, harness::kMemorySourceNames, "MemorySource")));
  }
};

}  // namespace torvanel::jsonread
