#include "modules/sessions/schema.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "modules/sessions/store.hpp"

namespace torvanel::sessions {

namespace {

// Tables as first declared; columns added later are appended by the migration steps below.
constexpr sqlite::Sql kSchemaBatch = R"sql(
CREATE TABLE IF NOT EXISTS kv (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS session (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  space_id TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0,
  data TEXT,
  snapshot_hash TEXT
);
CREATE TABLE IF NOT EXISTS message (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES session(id) ON DELETE CASCADE,
  role TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  time_created INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS part (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES session(id) ON DELETE CASCADE,
  message_id TEXT NOT NULL REFERENCES message(id) ON DELETE CASCADE,
  position INTEGER NOT NULL DEFAULT 0,
  verbose INTEGER NOT NULL DEFAULT 1,
  overflow_ref TEXT,
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS active_session (
  space_id TEXT PRIMARY KEY,
  session_id TEXT
);
CREATE TABLE IF NOT EXISTS session_ledger (
  session_id TEXT PRIMARY KEY REFERENCES session(id) ON DELETE CASCADE,
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS workspace_session (
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT 'shared',
  worktree_path TEXT,
  position INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0,
  archived INTEGER NOT NULL DEFAULT 0,
  closed INTEGER NOT NULL DEFAULT 0,
  visibility_before_archive TEXT,
  forked_from_session_id TEXT,
  forked_from_conversation_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_workspace_session_space ON workspace_session(space_id, position);
CREATE TABLE IF NOT EXISTS active_workspace_session (
  space_id TEXT PRIMARY KEY,
  session_id TEXT
);
CREATE TABLE IF NOT EXISTS active_conversation (
  workspace_session_id TEXT PRIMARY KEY,
  conversation_id TEXT
);
CREATE TABLE IF NOT EXISTS workspace_session_layout (
  workspace_session_id TEXT PRIMARY KEY,
  layout_json TEXT NOT NULL,
  focused_leaf_id INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_message_session ON message(session_id, position);
CREATE INDEX IF NOT EXISTS idx_part_session ON part(session_id, position);
CREATE INDEX IF NOT EXISTS idx_part_message ON part(message_id, position);
)sql";

struct AddedColumn {
  std::string_view table;
  std::string_view name;
  sqlite::Sql add;
};

// Conversation columns that came with workspace sessions and forks, in the order they are
// appended to an older `session` table.
constexpr std::array<AddedColumn, 6> kConversationColumns{{
    {"session", "workspace_session_id", "ALTER TABLE session ADD COLUMN workspace_session_id TEXT"},
    {"session", "forked_from_conversation_id", "ALTER TABLE session ADD COLUMN forked_from_conversation_id TEXT"},
    {"session", "forked_from_session_id", "ALTER TABLE session ADD COLUMN forked_from_session_id TEXT"},
    {"session", "forked_from_message_id", "ALTER TABLE session ADD COLUMN forked_from_message_id TEXT"},
    {"session", "boundary_index", "ALTER TABLE session ADD COLUMN boundary_index INTEGER"},
    {"session", "forked_at", "ALTER TABLE session ADD COLUMN forked_at INTEGER"},
}};
constexpr AddedColumn kForkRequestSession{"fork_request", "session_id",
                                          "ALTER TABLE fork_request ADD COLUMN session_id TEXT"};

// Adds the column unless the table has it. A column that is there by the time the addition
// fails (another process sharing the file added it) counts as added.
Status add_column(sqlite::Database& db, const AddedColumn& column) {
  if (TRY(table_columns(db, column.table)).contains(std::string(column.name))) return ok();
  auto added = db.exec(column.add);
  if (added || TRY(table_columns(db, column.table)).contains(std::string(column.name))) return ok();
  return fail(fmt::format("failed to add column {}.{}: {}", column.table, column.name, added.error()));
}

Status mark_workspace_session_stage(sqlite::Database& db) {
  if (TRY(kv_get(db, "p3a_stage"))) return ok();
  return kv_set(db, "p3a_stage", kWorkspaceSessionStage);
}

Status ensure_fork_requests(sqlite::Database& db) {
  TRY_STATUS(db.exec(R"sql(
CREATE INDEX IF NOT EXISTS idx_session_forked_from ON session(forked_from_conversation_id);
CREATE TABLE IF NOT EXISTS fork_request (
  request_id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  session_id TEXT,
  created_at INTEGER NOT NULL DEFAULT 0
);
)sql"));
  return add_column(db, kForkRequestSession);
}

// Every step, in order. Each leaves what exists as it is, so running them again is harmless.
Status apply_schema(sqlite::Database& db) {
  TRY_STATUS(db.exec(kSchemaBatch));
  for (const auto& column : kConversationColumns) TRY_STATUS(add_column(db, column));
  TRY_STATUS(db.exec("CREATE INDEX IF NOT EXISTS idx_session_workspace ON session(workspace_session_id, position)"));
  TRY_STATUS(mark_workspace_session_stage(db));
  return ensure_fork_requests(db);
}

// The tables and indexes of a database, with each table's columns.
struct SchemaShape {
  std::set<std::string> objects;  // "<type> <name>"
  std::map<std::string, std::set<std::string>> columns;
};

Result<SchemaShape> shape_of(sqlite::Database& db) {
  SchemaShape shape;
  auto rows = TRY(db.prepare("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"));
  while (TRY(rows.step())) {
    const std::string type = rows.column_string(0);
    const std::string name = rows.column_string(1);
    shape.objects.insert(type + " " + name);
    if (type == "table") shape.columns[name] = TRY(table_columns(db, name));
  }
  return shape;
}

// The shape of a database the steps have brought up to date, worked out once in memory.
const Result<SchemaShape>& complete_shape() {
  static const Result<SchemaShape> shape = []() -> Result<SchemaShape> {
    auto db = TRY(sqlite::Database::open(":memory:", sqlite::kReadWrite | sqlite::kCreate | sqlite::kNoMutex));
    TRY_STATUS(apply_schema(db));
    return shape_of(db);
  }();
  return shape;
}

// True when no step has anything left to do: every table, index and column is there, and so
// is the stage marker.
Result<bool> schema_is_complete(sqlite::Database& db) {
  const auto& complete = complete_shape();
  if (!complete) return fail(complete.error());
  const auto found = TRY(shape_of(db));
  if (!std::ranges::includes(found.objects, complete->objects)) return false;
  for (const auto& [table, columns] : complete->columns)
    if (!std::ranges::includes(found.columns.at(table), columns)) return false;
  return TRY(kv_get(db, "p3a_stage")).has_value();
}

// Switching a new file to the write-ahead log needs the file to itself for a moment, and the
// library does not wait for that under the busy timeout: another process opening the same
// new file at the same moment makes the switch fail at once with "database is locked". It is
// tried again for as long as the busy wait would have waited.
Status use_write_ahead_log(sqlite::Database& db) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto mode = db.query_text("PRAGMA journal_mode = WAL");
    if (mode || mode.error() != "database is locked" || std::chrono::steady_clock::now() >= deadline)
      return mode ? ok() : fail(std::move(mode).error());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Status apply_connection_settings(sqlite::Database& db) {
  TRY_STATUS(db.exec("PRAGMA busy_timeout = 5000"));
  static_assert(kBusyTimeoutMs == 5000, "the pragma above spells the busy wait out");
  TRY_STATUS(use_write_ahead_log(db));
  TRY_STATUS(db.exec("PRAGMA synchronous = NORMAL"));
  return db.exec("PRAGMA foreign_keys = ON");
}

Status ensure_schema(sqlite::Database& db) {
  // An up-to-date file is only read: an open goes on while another process holds the write lock.
  if (TRY(schema_is_complete(db))) return ok();
  // One upgrade at a time. Processes sharing the file wait here for the one that got the lock,
  // then find its tables and columns in place and leave them as they are.
  auto transaction = TRY(sqlite::Transaction::begin(db, sqlite::Transaction::Lock::Exclusive));
  TRY_STATUS(apply_schema(db));
  return transaction.commit();
}

}  // namespace torvanel::sessions
