/*
 * Keeps the conversation list and each space's active pointer in SQLite and turns them back into
 * JSON. A list save is a full replacement inside one transaction: usable elements are upserted
 * with their list index as position, then rows and pointers the list does not name are deleted.
 * Optional fields share one JSON text column, and a single key table drives both directions, with
 * `keeps` filtering on save and `loads` on load. The functions work on a database the caller has
 * already opened.
 */
#include "modules/sessions/conversations.hpp"

#include <array>

#include "modules/sessions/ids.hpp"
#include "modules/sessions/store.hpp"
#include "modules/sessions/values.hpp"

namespace torvanel::sessions {

namespace {

// WhenTrue drops false, so a false flag and an absent one look the same after a save. AnyString
// keeps "", NonEmptyString does not.
enum class Kept { WhenTrue, AnyString, NonEmptyString };

// The optional keys of a conversation record, in record order, and which values a save keeps
// in the row's `data` object. On load, a boolean key takes any stored boolean and a string key
// any stored string.
struct OptionalKey {
  std::string_view name;
  Kept kept;
};
// Saving and loading both walk this table, so one new row covers both. The order is visible to
// callers, because loaded records are ordered_json and take these keys in this sequence.
constexpr std::array<OptionalKey, 9> kOptionalKeys{{
    {"archived", Kept::WhenTrue},
    {"isSideThread", Kept::WhenTrue},
    {"parentSessionId", Kept::AnyString},
    {"readOnly", Kept::WhenTrue},
    {"botId", Kept::NonEmptyString},
    {"worktreePath", Kept::NonEmptyString},
    {"worktreeBranch", Kept::NonEmptyString},
    {"deviceTarget", Kept::NonEmptyString},
    {"deviceDistro", Kept::NonEmptyString},
}};

// Each case tests the type before reading the value, since `get` and `get_ref` throw on a mismatch
// and the element comes straight from the caller.
bool keeps(Kept rule, const json& v) {
  switch (rule) {
    case Kept::WhenTrue: return v.is_boolean() && v.get<bool>();
    case Kept::AnyString: return v.is_string();
    case Kept::NonEmptyString: return v.is_string() && !v.get_ref<const std::string&>().empty();
  }
  return false;
}

bool loads(Kept rule, const json& v) { return rule == Kept::WhenTrue ? v.is_boolean() : v.is_string(); }

// The `data` column of one list element: NULL when no optional key applies.
std::optional<std::string> conversation_data(const json& element) {
  // For example, {"archived": true, "readOnly": false, "botId": ""} yields {"archived":true}: the
  // false flag and the empty string are both dropped.
  json data = json::object();
  for (const auto& key : kOptionalKeys)
    if (const json* v = find_member(element, key.name); v && keeps(key.kept, *v)) data[std::string(key.name)] = *v;
  if (data.empty()) return std::nullopt;
  return stored_json(data);
}

// Columns are read by number, so this must match the SELECT in `load_all_conversations`: id,
// title, space_id, created_at, updated_at, data. A failed read of a column fails the whole load,
// unlike data text that does not parse.
Result<ordered_json> conversation_record(const sqlite::Statement& row) {
  ordered_json record = ordered_json::object();
  record["id"] = TRY(row.read_text(0));
  record["title"] = TRY(row.read_text(1));
  record["spaceId"] = TRY(row.read_text(2));
  record["createdAt"] = TRY(row.read_int64(3));
  record["updatedAt"] = TRY(row.read_int64(4));
  const auto data_text = TRY(row.read_optional_text(5));
  if (!data_text) return record;
  const auto data = parse_json(*data_text);  // a damaged data text only loses the optional keys
  if (!data || !data->is_object()) return record;
  for (const auto& key : kOptionalKeys)
    if (const json* v = find_member(*data, key.name); v && loads(key.kept, *v)) record[std::string(key.name)] = *v;
  return record;
}

// Deletes the rows whose `column` is not NULL and not one of `ids`. The ids travel as one JSON
// array parameter, so any number of them fits one statement.
Status delete_conversations_not_in(sqlite::Database& db, const json& ids) {
  // An empty array makes NOT IN true for each id, so saving an empty list clears the table.
  return db.run("DELETE FROM session WHERE id IS NOT NULL AND id NOT IN (SELECT value FROM json_each(?1))",
                dump_json(ids));
}
// Pointers that are already NULL stay: they record a space with no active conversation, not a link
// to a deleted one.
Status delete_active_pointers_not_in(sqlite::Database& db, const json& ids) {
  return db.run(
      "DELETE FROM active_session WHERE session_id IS NOT NULL AND session_id NOT IN (SELECT value FROM json_each(?1))",
      dump_json(ids));
}

}  // namespace

Result<ordered_json> load_all_conversations(sqlite::Database& db) {
  ordered_json sessions = ordered_json::array();
  {
    // The inner block ends this statement's lifetime before the next one is prepared.
    auto rows =
        TRY(db.prepare("SELECT id, title, space_id, created_at, updated_at, data FROM session ORDER BY position"));
    while (TRY(rows.step())) sessions.push_back(TRY(conversation_record(rows)));
  }
  ordered_json actives = ordered_json::array();
  {
    auto rows = TRY(db.prepare("SELECT space_id, session_id FROM active_session"));
    while (TRY(rows.step())) {
      ordered_json entry = ordered_json::object();
      entry["spaceId"] = TRY(rows.read_text(0));
      const auto conversation = TRY(rows.read_optional_text(1));
      entry["sessionId"] = or_null(conversation);
      actives.push_back(std::move(entry));
    }
  }
  const auto legacy_active = TRY(kv_get(db, "legacy_active_id"));
  ordered_json result = ordered_json::object();
  result["sessions"] = std::move(sessions);
  result["actives"] = std::move(actives);
  result["legacyActiveId"] = or_null(legacy_active);
  return result;
}

Status save_conversation_list(sqlite::Database& db, const json& sessions) {
  // The immediate lock takes SQLite's write lock at the start, so the save does not have to
  // upgrade from a read lock halfway through. Early returns below leave without committing.
  auto transaction = TRY(sqlite::Transaction::begin(db, sqlite::Transaction::Lock::Immediate));
  if (!sessions.is_array()) return fail("sessions must be an array");
  // `snapshot_hash` is NULL for a new row and is missing from the update list, so an existing row
  // keeps its hash when the list is saved again.
  auto upsert = TRY(
      db.prepare("INSERT INTO session (id, title, space_id, position, created_at, updated_at, data, snapshot_hash) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL) "
                 "ON CONFLICT(id) DO UPDATE SET title = excluded.title, space_id = excluded.space_id, "
                 "position = excluded.position, created_at = excluded.created_at, updated_at = excluded.updated_at, "
                 "data = excluded.data"));
  json kept = json::array();
  std::int64_t index = 0;
  for (const json& element : sessions) {
    // The index also advances for skipped elements. With a valid, an unusable and another valid
    // element the positions are 0 and 2; the gap does no harm because loading only sorts by
    // position.
    const std::int64_t position = index++;
    const json* id = find_member(element, "id");
    // An element without a non-empty string id is skipped and the save goes on, whereas a
    // non-empty id that fails validation below ends the whole save.
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    const auto& conversation = id->get_ref<const std::string&>();
    TRY_STATUS(validate_session_id(conversation));
    // If an id occurs twice, the later element overwrites the earlier one's row, position
    // included; the repeat in `kept` does not affect the deletes.
    kept.push_back(conversation);
    TRY_STATUS(upsert.bind_all(conversation, text_member(element, "title"), text_member(element, "spaceId"), position,
                               integer_member(element, "createdAt"), integer_member(element, "updatedAt"),
                               conversation_data(element)));
    TRY_STATUS(upsert.run());
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    upsert.reset();
  }
  TRY_STATUS(delete_conversations_not_in(db, kept));
  TRY_STATUS(delete_active_pointers_not_in(db, kept));
  return transaction.commit();
}

Status set_active_conversation(sqlite::Database& db, std::string_view space_id,
                               const std::optional<std::string>& conversation_id) {
  // Each space has one row, so a second call replaces the pointer. Whether the conversation has a
  // row in `session` is not checked here.
  return db.run(
      "INSERT INTO active_session (space_id, session_id) VALUES (?1, ?2) "
      "ON CONFLICT(space_id) DO UPDATE SET session_id = excluded.session_id",
      space_id, conversation_id);
}

Status delete_conversation_data(sqlite::Database& db, std::string_view conversation_id) {
  TRY_STATUS(db.run("DELETE FROM message WHERE session_id = ?1", conversation_id));
  return db.run("DELETE FROM session_ledger WHERE session_id = ?1", conversation_id);
}

Status ensure_conversation_row(sqlite::Database& db, std::string_view conversation_id) {
  // Adds a placeholder at the end of the list and leaves an existing row untouched. With positions
  // 0, 1 and 4 the new one is 5; in an empty table MAX gives NULL, and COALESCE turns that into 0.
  // A later list save that names the id fills in the title, space and times.
  return db.run(
      "INSERT INTO session (id, title, space_id, position, created_at, updated_at) "
      "VALUES (?1, '', '', COALESCE((SELECT MAX(position) + 1 FROM session), 0), 0, 0) ON CONFLICT(id) DO NOTHING",
      conversation_id);
}

}  // namespace torvanel::sessions
