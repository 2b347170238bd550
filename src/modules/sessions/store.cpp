#include "modules/sessions/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/app_dirs.hpp"
#include "modules/sessions/legacy_import.hpp"
#include "modules/sessions/schema.hpp"

namespace torvanel::sessions {

namespace fs = std::filesystem;

namespace {

// The folder and its missing ancestors, each created private to the user.
Status create_private_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error());
  return ok();
}

// A new database file is created private to the user; the library gives the write-ahead log
// and its index the same mode. Anything in the way is left for the open to report.
void create_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// The schema version decides between importing the legacy file and cleaning up after an
// import of an earlier start. Neither fails the open.
Status settle_legacy_store(sqlite::Database& db, const fs::path& legacy_path) {
  const auto version = TRY(kv_get(db, "schema_version"));
  if (version == kSchemaVersion) {
    cleanup_legacy_backup(db, legacy_path);
    return ok();
  }
  if (import_legacy_store(db, legacy_path) == LegacyImportOutcome::Failed) return ok();
  return kv_set(db, "schema_version", kSchemaVersion);
}

}  // namespace

Status open_session_db(SessionStoreState& state) {
  if (state.db) return ok();
  const fs::path folder = app_dirs::data_dir();
  const fs::path db_path = folder / kDatabaseFileName;
  const fs::path legacy_path = folder / kLegacyFileName;
  TRY_STATUS(create_private_folders(db_path.parent_path()));
  create_private_file(db_path);
  auto db =
      TRY(sqlite::Database::open(db_path, sqlite::kReadWrite | sqlite::kCreate | sqlite::kUri | sqlite::kNoMutex));
  TRY_STATUS(apply_connection_settings(db));
  TRY_STATUS(ensure_schema(db));
  TRY_STATUS(settle_legacy_store(db, legacy_path));
  state.db = std::move(db);
  ++state.opens;
  return ok();
}

Result<std::optional<std::string>> kv_get(sqlite::Database& db, std::string_view key) {
  return db.query_text("SELECT value FROM kv WHERE key = ?1", key);
}

Status kv_set(sqlite::Database& db, std::string_view key, std::string_view value) {
  return db.run("INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                key, value);
}

Result<std::set<std::string>> table_columns(sqlite::Database& db, std::string_view table) {
  auto stmt = TRY(db.prepare("SELECT name FROM pragma_table_info(?1)"));
  TRY_STATUS(stmt.bind(1, table));
  std::set<std::string> names;
  while (TRY(stmt.step())) names.insert(stmt.column_string(0));
  return names;
}

}  // namespace torvanel::sessions
