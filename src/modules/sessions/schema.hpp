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

// The connection settings, in order: write-ahead log, synchronous NORMAL, the busy wait,
// foreign keys on.
Status apply_connection_settings(sqlite::Database& db);

// Creates what is missing (tables, indexes, added columns, the stage marker) and leaves
// everything that exists as it is.
Status ensure_schema(sqlite::Database& db);

}  // namespace torvanel::sessions
