#include "modules/sessions/schema.hpp"

#include <array>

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
  std::string_view name;
  sqlite::Sql add;
};

// Conversation columns that came with workspace sessions and forks, in the order they are
// appended to an older `session` table.
constexpr std::array<AddedColumn, 6> kConversationColumns{{
    {"workspace_session_id", "ALTER TABLE session ADD COLUMN workspace_session_id TEXT"},
    {"forked_from_conversation_id", "ALTER TABLE session ADD COLUMN forked_from_conversation_id TEXT"},
    {"forked_from_session_id", "ALTER TABLE session ADD COLUMN forked_from_session_id TEXT"},
    {"forked_from_message_id", "ALTER TABLE session ADD COLUMN forked_from_message_id TEXT"},
    {"boundary_index", "ALTER TABLE session ADD COLUMN boundary_index INTEGER"},
    {"forked_at", "ALTER TABLE session ADD COLUMN forked_at INTEGER"},
}};

Status add_conversation_columns(sqlite::Database& db) {
  const auto present = TRY(table_columns(db, "session"));
  for (const auto& column : kConversationColumns) {
    if (present.contains(std::string(column.name))) continue;
    if (auto st = db.exec(column.add); !st) return fail(fmt::format("failed to add column {}: {}", column.name, st.error()));
  }
  return ok();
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
  if (TRY(table_columns(db, "fork_request")).contains("session_id")) return ok();
  if (auto st = db.exec("ALTER TABLE fork_request ADD COLUMN session_id TEXT"); !st)
    return fail("failed to add fork_request.session_id: " + st.error());
  return ok();
}

}  // namespace

Status apply_connection_settings(sqlite::Database& db) {
  TRY_STATUS(db.exec("PRAGMA journal_mode = WAL"));
  TRY_STATUS(db.exec("PRAGMA synchronous = NORMAL"));
  TRY_STATUS(db.exec("PRAGMA busy_timeout = 5000"));
  static_assert(kBusyTimeoutMs == 5000, "the pragma above spells the busy wait out");
  return db.exec("PRAGMA foreign_keys = ON");
}

Status ensure_schema(sqlite::Database& db) {
  TRY_STATUS(db.exec(kSchemaBatch));
  TRY_STATUS(add_conversation_columns(db));
  TRY_STATUS(db.exec("CREATE INDEX IF NOT EXISTS idx_session_workspace ON session(workspace_session_id, position)"));
  TRY_STATUS(mark_workspace_session_stage(db));
  return ensure_fork_requests(db);
}

}  // namespace torvanel::sessions
