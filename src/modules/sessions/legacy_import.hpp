#pragma once
// The one-time move of the conversation file that came before the database
// (torvanel-ai-sessions.json, the "v1 session store") into the database. It runs inside the
// open sequence, under the store lock. Nothing here fails the open: problems are logged.
#include <filesystem>

#include "core/sqlite.hpp"

namespace torvanel::sessions {

enum class LegacyImportOutcome {
  Absent,       // no legacy file
  Quarantined,  // unreadable or malformed; moved aside as "<file>.corrupt-<ms>"
  Imported,     // committed; the file moved to "<file>.migrated" (a failed move only warns)
  Failed,       // nothing of the import remains; it runs again at the next start
};

// Imports the file's conversations, messages, parts, ledgers, active pointers and the two kv
// values in one transaction.
LegacyImportOutcome import_legacy_store(sqlite::Database& db, const std::filesystem::path& legacy_path);

// After an import of an earlier start: deletes the backup once the database passes its quick
// check, and warns about a legacy file that has appeared again.
void cleanup_legacy_backup(sqlite::Database& db, const std::filesystem::path& legacy_path);

// Renames the file to "<file>.corrupt-<now_unix_ms>" and logs the outcome.
void quarantine_legacy_store(const std::filesystem::path& legacy_path);

}  // namespace torvanel::sessions
