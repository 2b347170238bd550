#pragma once
// The session database's tables, indexes and the steps that bring an older file up to date.
// Every step is safe to repeat, so an open that failed part-way simply runs again.
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace torvanel::sessions {

// The value of kv `schema_version` once the legacy import has run (or found nothing).
inline constexpr std::string_view kSchemaVersion = "5";
// The value of kv `p3a_stage`: conversations may belong to workspace sessions.
inline constexpr std::string_view kWorkspaceSessionStage = "m1";

// The connection settings, in order: the busy wait, write-ahead log, synchronous NORMAL,
// foreign keys on.
Status apply_connection_settings(sqlite::Database& db);

// Creates what is missing (tables, indexes, added columns, the stage marker) and leaves
// everything that exists as it is. A file with nothing missing is only read; otherwise the
// whole upgrade is one transaction under the write lock, so processes that share the file
// upgrade it one after the other.
Status ensure_schema(sqlite::Database& db);

}  // namespace torvanel::sessions
