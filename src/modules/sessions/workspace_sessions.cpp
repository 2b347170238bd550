/*
 * Lists workspace sessions, gives a space its default one, and moves the pointers that say which
 * session a space shows and which conversation a session shows. Rows come back as JSON objects
 * built by the shared readers at the top. Adoption makes its several writes in one transaction,
 * while the two setters check that the target belongs to its owner and then write a single pointer
 * row.
 */
#include "modules/sessions/workspace_sessions.hpp"

#include "core/clock.hpp"
#include "modules/sessions/ids.hpp"

namespace torvanel::sessions {

namespace {

// The columns of a workspace session record, in record order. (A macro so that the statements
// that use it stay compile-time literals.)
#define WORKSPACE_SESSION_COLUMNS                                                        \
  "id, space_id, title, kind, worktree_path, created_at, updated_at, archived, closed, " \
  "visibility_before_archive, forked_from_session_id, forked_from_conversation_id"

// A workspace session row read by WORKSPACE_SESSION_COLUMNS. A value of another storage class
// fails the read.
Result<ordered_json> workspace_session_record(const sqlite::Statement& row) {
  // `TRY` in here leaves only the lambda, so the calls below wrap its result in a `TRY` of their
  // own to pass a failed read on.
  const auto text_or_null = [&](int column) -> Result<ordered_json> {
    const auto value = TRY(row.read_optional_text(column));
    return or_null(value);
  };
  // The numbers below are positions in WORKSPACE_SESSION_COLUMNS; a column added in the middle of
  // the macro shifts those after it. An `ordered_json` keeps insertion order, so the order of
  // these assignments is also the order of the keys in the output.
  ordered_json record = ordered_json::object();
  record["id"] = TRY(row.read_text(0));
  record["spaceId"] = TRY(row.read_text(1));
  record["title"] = TRY(row.read_text(2));
  record["kind"] = TRY(row.read_text(3));
  record["worktreePath"] = TRY(text_or_null(4));
  record["createdAt"] = TRY(row.read_int64(5));
  record["updatedAt"] = TRY(row.read_int64(6));
  record["archived"] = TRY(row.read_int64(7)) != 0;
  record["closed"] = TRY(row.read_int64(8)) != 0;
  record["visibilityBeforeArchive"] = TRY(text_or_null(9));
  record["forkedFromSessionId"] = TRY(text_or_null(10));
  record["forkedFromConversationId"] = TRY(text_or_null(11));
  return record;
}

// A two-column pointer row as {<key>: text, <value key>: text or null}.
Result<ordered_json> pointer_entry(const sqlite::Statement& row, const char* key, const char* value_key) {
  ordered_json entry = ordered_json::object();
  entry[key] = TRY(row.read_text(0));
  const auto value = TRY(row.read_optional_text(1));
  entry[value_key] = or_null(value);
  return entry;
}

// The queries passed in have no ORDER BY, so callers can't rely on the order of the entries. One
// unreadable row fails the whole list.
Result<ordered_json> pointer_entries(sqlite::Database& db, sqlite::Sql query, const char* key, const char* value_key) {
  ordered_json entries = ordered_json::array();
  auto rows = TRY(db.prepare(query));
  while (TRY(rows.step())) entries.push_back(TRY(pointer_entry(rows, key, value_key)));
  return entries;
}

// Binds exactly two text values, so a query must use both ?1 and ?2.
Result<std::int64_t> count(sqlite::Database& db, sqlite::Sql query, std::string_view first, std::string_view second) {
  auto stmt = TRY(db.prepare(query));
  TRY_STATUS(stmt.bind_all(first, second));
  if (!TRY(stmt.step())) return 0;
  return stmt.column_int64(0);
}

}  // namespace

// Sessions are grouped by space and follow their position within it. Position itself is not part
// of the record, so the array order is what carries it.
Result<ordered_json> load_all_workspace_sessions(sqlite::Database& db) {
  ordered_json sessions = ordered_json::array();
  {
    auto rows =
        TRY(db.prepare("SELECT " WORKSPACE_SESSION_COLUMNS " FROM workspace_session ORDER BY space_id, position"));
    while (TRY(rows.step())) sessions.push_back(TRY(workspace_session_record(rows)));
  }
  ordered_json result = ordered_json::object();
  result["sessions"] = std::move(sessions);
  result["actives"] =
      TRY(pointer_entries(db, "SELECT space_id, session_id FROM active_workspace_session", "spaceId", "sessionId"));
  result["activeConversations"] =
      TRY(pointer_entries(db, "SELECT workspace_session_id, conversation_id FROM active_conversation",
                          "workspaceSessionId", "conversationId"));
  return result;
}

// The id is derived from the space, so a repeated call finds the same row: space `abc` always maps
// to `ws-abc`. A second call reports `created` as false and moves only conversations that have
// gained no workspace session since.
Result<ordered_json> adopt_workspace_session(sqlite::Database& db, std::string_view space_id, std::string_view title) {
  TRY_STATUS(validate_space_id(space_id));
  const std::string id = "ws-" + std::string(space_id);
  const std::int64_t now = now_unix_ms();
  // Taking the write lock at the start keeps another process from adding a session between the
  // reading of the highest position and the insert.
  auto transaction = TRY(sqlite::Transaction::begin(db, sqlite::Transaction::Lock::Immediate));

  // A new session goes last in its space: after positions 0, 1 and 2 it gets 3. In an empty space
  // MAX is NULL, NULL + 1 stays NULL, and COALESCE turns it into 0. When the id exists, the insert
  // is ignored and the stored title and times stay.
  TRY_STATUS(
      db.run("INSERT OR IGNORE INTO workspace_session (id, space_id, title, kind, position, created_at, updated_at) "
             "VALUES (?1, ?2, ?3, 'shared', "
             "(SELECT COALESCE(MAX(position) + 1, 0) FROM workspace_session WHERE space_id = ?2), ?4, ?4)",
             id, space_id, title, now));
  // Read before the next statement runs, because the change count covers only the latest write;
  // the same holds for `reparented` below.
  const bool created = db.changes() > 0;

  // Only conversations without a workspace session are taken over, whether that is stored as NULL
  // or as an empty string. Those already placed in another session stay there.
  TRY_STATUS(
      db.run("UPDATE session SET workspace_session_id = ?1 "
             "WHERE space_id = ?2 AND (workspace_session_id IS NULL OR workspace_session_id = '')",
             id, space_id));
  const std::int64_t reparented = db.changes();

  // The space's active conversation becomes the one its default workspace session shows,
  // unless that workspace session already has a pointer; the space keeps a pointer it has.
  TRY_STATUS(
      db.run("INSERT OR IGNORE INTO active_conversation (workspace_session_id, conversation_id) "
             "SELECT ?1, session_id FROM active_session WHERE space_id = ?2",
             id, space_id));
  // A space that already has a row here keeps it, even one whose session is NULL, since the
  // conflict is on `space_id` alone.
  TRY_STATUS(
      db.run("INSERT OR IGNORE INTO active_workspace_session (space_id, session_id) VALUES (?1, ?2)", space_id, id));

  // Read back rather than built from the arguments: for a session that existed before, the stored
  // title and times can differ from `title` and `now`.
  auto row = TRY(db.prepare("SELECT " WORKSPACE_SESSION_COLUMNS " FROM workspace_session WHERE id = ?1"));
  TRY_STATUS(row.bind(1, id));
  if (!TRY(row.step())) return fail("Query returned no rows");
  ordered_json session = TRY(workspace_session_record(row));
  row = sqlite::Statement();  // finished before the commit
  TRY_STATUS(transaction.commit());

  ordered_json result = ordered_json::object();
  result["session"] = std::move(session);
  result["reparentedConversations"] = reparented;
  result["created"] = created;
  return result;
}

// With no session given, the ownership check is skipped but the row is still written. That row
// remains in the table, so a later adoption leaves the cleared choice alone instead of selecting
// the default session.
Status set_active_workspace_session(sqlite::Database& db, std::string_view space_id,
                                    const std::optional<std::string>& workspace_session_id) {
  TRY_STATUS(validate_space_id(space_id));
  if (workspace_session_id && TRY(count(db, "SELECT COUNT(*) FROM workspace_session WHERE id = ?1 AND space_id = ?2",
                                        *workspace_session_id, space_id)) == 0)
    return fail("workspace session " + *workspace_session_id + " does not belong to space " + std::string(space_id));
  return db.run(
      "INSERT INTO active_workspace_session (space_id, session_id) VALUES (?1, ?2) "
      "ON CONFLICT(space_id) DO UPDATE SET session_id = excluded.session_id",
      space_id, workspace_session_id);
}

// The conversation must already be assigned to this workspace session. One whose
// `workspace_session_id` is still NULL matches no value in the query, so it is refused until an
// adoption or another write has placed it.
Status set_workspace_active_conversation(sqlite::Database& db, std::string_view workspace_session_id,
                                         const std::optional<std::string>& conversation_id) {
  if (conversation_id) {
    TRY_STATUS(validate_session_id(*conversation_id));
    if (TRY(count(db, "SELECT COUNT(*) FROM session WHERE id = ?1 AND workspace_session_id = ?2", *conversation_id,
                  workspace_session_id)) == 0)
      return fail("conversation " + *conversation_id + " does not belong to workspace session " +
                  std::string(workspace_session_id));
  }
  return db.run(
      "INSERT INTO active_conversation (workspace_session_id, conversation_id) VALUES (?1, ?2) "
      "ON CONFLICT(workspace_session_id) DO UPDATE SET conversation_id = excluded.conversation_id",
      workspace_session_id, conversation_id);
}

}  // namespace torvanel::sessions
