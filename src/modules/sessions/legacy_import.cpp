/*
 * Moves the conversations of a v1 JSON file into the database. import_legacy_store reads and
 * checks the file, lets ImportWriter write everything in one transaction, commits, and only then
 * renames the file to its ".migrated" backup. A file that cannot be read or has an invalid root is
 * quarantined, while a database failure leaves it in place. cleanup_legacy_backup removes the
 * backup once the database passes a check.
 */
#include "modules/sessions/legacy_import.hpp"

#include <sys/stat.h>

#include <set>
#include <string>
#include <string_view>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/sessions/store.hpp"
#include "modules/sessions/values.hpp"

namespace torvanel::sessions {

namespace fs = std::filesystem;

namespace {

// The legacy file held every conversation of the user; anything larger is not that file.
constexpr std::size_t kLegacyFileLimit = std::size_t{1} << 30;

auto logger() { return log::get("torvanel_lib::modules::sessions"); }

bool path_exists(const fs::path& path) {
  // Any failure of stat counts as absent, not just a missing file; a folder that may not be
  // searched gives the same answer.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<json> read_legacy_root(const fs::path& path) {
  auto text = TRY(read_file_limited(path, kLegacyFileLimit));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  auto root = TRY(parse_json(text));
  // for_each_prefixed takes the root's object by reference and relies on this check.
  if (!root.is_object()) return fail("root is not a JSON object");
  return root;
}

// Root members whose name begins with `prefix`, with the rest of the name. The root's members
// are visited in ascending byte order of their keys.
template <class F>
Status for_each_prefixed(const json& root, std::string_view prefix, F&& visit) {
  // The keys are sorted, so those with the prefix stand together: lower_bound finds the first and
  // the loop stops at the first key without it. With "active:s1" and "activeId", the prefix
  // "active:" visits "s1" and stops at "activeId", because ":" sorts before "I".
  const auto& members = root.get_ref<const json::object_t&>();
  for (auto it = members.lower_bound(prefix); it != members.end(); ++it) {
    const std::string& key = it->first;
    if (!key.starts_with(prefix)) break;
    TRY_STATUS(visit(std::string_view(key).substr(prefix.size()), it->second));
  }
  return ok();
}

// The writes of one import; all of them run inside the import's transaction.
class ImportWriter {
 public:
  explicit ImportWriter(sqlite::Database& db) : db_(db) {}

  // false: a kv member has the wrong type (the root is structurally invalid).
  Result<bool> write(const json& root) {
    // A false from here may follow a value already written by an earlier call, so the caller has
    // to roll back on false as well as on an error.
    if (!TRY(kv_member(root, "lastSelectedModelId", "last_selected_model_id"))) return false;
    if (!TRY(kv_member(root, "activeId", "legacy_active_id"))) return false;
    TRY_STATUS(
        for_each_prefixed(root, "active:", [&](std::string_view space, const json& v) { return active(space, v); }));
    // Must come before messages and ledgers: it fills `known_`, and without it every one of them
    // would be skipped.
    TRY_STATUS(conversations(root));
    TRY_STATUS(
        for_each_prefixed(root, "messages:", [&](std::string_view id, const json& v) { return messages(id, v); }));
    TRY_STATUS(for_each_prefixed(root, "ledger:", [&](std::string_view id, const json& v) { return ledger(id, v); }));
    return true;
  }

 private:
  Result<bool> kv_member(const json& root, std::string_view member, std::string_view key) {
    const json* v = find_member(root, member);
    // A missing or null member writes nothing and is still valid. Only another type gives false; a
    // failed write is an error.
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    TRY_STATUS(kv_set(db_, key, v->get_ref<const std::string&>()));
    return true;
  }

  Status active(std::string_view space, const json& value) {
    // Entries that cannot be used are passed over without ending the import: "active:",
    // "active:undefined", and values that are neither text nor null.
    if (space.empty() || space == "undefined" || !(value.is_string() || value.is_null())) return ok();
    // A null value stays empty here and is stored as NULL, which keeps the space's row without an
    // active conversation.
    std::optional<std::string> conversation;
    if (value.is_string()) conversation = value.get<std::string>();
    return db_.run(
        "INSERT INTO active_session (space_id, session_id) VALUES (?1, ?2) "
        "ON CONFLICT(space_id) DO UPDATE SET session_id = excluded.session_id",
        space, conversation);
  }

  Status conversations(const json& root) {
    const json* list = find_member(root, "sessions");
    if (!list || !list->is_array()) return ok();
    // An id that is listed twice, or is already in the table, gets the later values in these
    // columns; other columns of an existing row are not touched.
    auto upsert = TRY(db_.prepare(
        "INSERT INTO session (id, title, space_id, position, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(id) DO UPDATE SET title = excluded.title, space_id = excluded.space_id, "
        "position = excluded.position, created_at = excluded.created_at, updated_at = excluded.updated_at"));
    std::int64_t index = 0;
    for (const json& element : *list) {
      // The index advances for skipped elements too, so a list of valid, without id, valid gives
      // positions 0 and 2. Order is kept, gaps are allowed.
      const std::int64_t position = index++;
      const json* id = find_member(element, "id");
      if (!id || !id->is_string()) continue;
      const auto& conversation = id->get_ref<const std::string&>();
      known_.insert(conversation);
      TRY_STATUS(upsert.bind_all(conversation, text_member(element, "title"), text_member(element, "spaceId"), position,
                                 integer_member(element, "createdAt"), integer_member(element, "updatedAt")));
      TRY_STATUS(upsert.run());
      upsert.reset();
    }
    return ok();
  }

  Status messages(std::string_view conversation, const json& list) {
    // Messages of a conversation that the "sessions" list does not name are dropped silently.
    if (!known_.contains(conversation)) return ok();
    if (!list.is_array()) {
      logger()->warn("v1 messages for session {} are not an array; skipping", conversation);
      return ok();
    }
    // Both statements are prepared at the first conversation that needs them and kept for the
    // following ones.
    if (!insert_message_) {
      // OR IGNORE keeps the row stored first when a message id comes again, so a duplicate does
      // not end the import.
      insert_message_ =
          TRY(db_.prepare("INSERT OR IGNORE INTO message (id, session_id, role, position, time_created, data) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
      insert_part_ = TRY(
          db_.prepare("INSERT OR IGNORE INTO part (id, session_id, message_id, position, verbose, overflow_ref, data) "
                      "VALUES (?1, ?2, ?3, ?4, 1, NULL, ?5)"));
    }
    std::int64_t index = 0;
    for (const json& element : list) {
      const std::int64_t position = index++;
      const json* id = find_member(element, "id");
      if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
      const auto& message = id->get_ref<const std::string&>();
      TRY_STATUS(insert_message_->bind_all(message, conversation, text_member(element, "role"), position,
                                           integer_member(element, "createdAt"), stored_json(element)));
      TRY_STATUS(insert_message_->run());
      insert_message_->reset();
      const json* parts = find_member(element, "parts");
      // The message itself is already stored at this point; without an array of parts it just gets
      // no part rows.
      if (!parts || !parts->is_array()) continue;
      std::int64_t j = 0;
      for (const json& part : *parts) {
        const std::int64_t part_position = j++;
        std::string part_id = text_member(part, "id");
        // A part without an id gets one from its message and its index: the second part of "m1"
        // becomes "m1:p1".
        if (part_id.empty()) part_id = message + ":p" + std::to_string(part_position);
        TRY_STATUS(insert_part_->bind_all(part_id, conversation, message, part_position, stored_json(part)));
        TRY_STATUS(insert_part_->run());
        insert_part_->reset();
      }
    }
    return ok();
  }

  Status ledger(std::string_view conversation, const json& value) {
    if (!known_.contains(conversation)) return ok();
    // load_ledger accepts only arrays, so another value is left out with a warning instead of
    // being stored where every load would fail.
    if (!value.is_array()) {
      logger()->warn("v1 ledger for session {} is not an array; skipping", conversation);
      return ok();
    }
    return db_.run("INSERT OR REPLACE INTO session_ledger (session_id, data) VALUES (?1, ?2)", conversation,
                   stored_json(value));
  }

  sqlite::Database& db_;
  // Ids taken from the "sessions" list. std::less<> allows a lookup by string_view without
  // building a string.
  std::set<std::string, std::less<>> known_;
  std::optional<sqlite::Statement> insert_message_;
  std::optional<sqlite::Statement> insert_part_;
};

}  // namespace

// A failed move is only logged. The callers report Quarantined either way, so that outcome does
// not prove that the file is gone.
void quarantine_legacy_store(const fs::path& legacy_path) {
  if (auto moved = quarantine_corrupt(legacy_path))
    logger()->error("v1 session store was corrupt; quarantined to {}", moved->string());
  else logger()->error("failed to quarantine corrupt v1 session store {}: {}", legacy_path.string(), moved.error());
}

LegacyImportOutcome import_legacy_store(sqlite::Database& db, const fs::path& legacy_path) {
  // Nothing is logged or written without a file, so this also covers a start after a finished
  // import.
  if (!path_exists(legacy_path)) return LegacyImportOutcome::Absent;
  auto root = read_legacy_root(legacy_path);
  if (!root) {
    logger()->error("v1 session store {} is unreadable or corrupt: {}", legacy_path.string(), root.error());
    quarantine_legacy_store(legacy_path);
    return LegacyImportOutcome::Quarantined;
  }
  auto transaction = sqlite::Transaction::begin(db, sqlite::Transaction::Lock::Immediate);
  if (!transaction) {
    logger()->error("failed to begin v1 migration transaction: {}", transaction.error());
    return LegacyImportOutcome::Failed;
  }
  // Two layers of result: the outer one fails on a database error, the inner bool is false for a
  // root of the wrong shape. Only the second quarantines the file.
  auto written = ImportWriter(db).write(*root);
  if (!written) {
    // The file keeps its name, so a later call can try the import again.
    transaction->rollback();
    logger()->error("v1 migration failed: {}", written.error());
    return LegacyImportOutcome::Failed;
  }
  if (!*written) {
    // Takes back whatever was written before the wrong member was met.
    transaction->rollback();
    logger()->error("v1 session store {} has a structurally invalid root; quarantining", legacy_path.string());
    quarantine_legacy_store(legacy_path);
    return LegacyImportOutcome::Quarantined;
  }
  if (auto committed = transaction->commit(); !committed) {
    logger()->error("v1 migration commit failed: {}", committed.error());
    return LegacyImportOutcome::Failed;
  }
  fs::path backup = legacy_path;
  // Appends to the whole file name: "a.json" becomes "a.json.migrated".
  backup += ".migrated";
  std::error_code ec;
  // Comes after the commit, because a rename before it would take the file from its place even
  // when the commit then failed. If the rename fails, the rows are already stored, so the outcome
  // stays Imported.
  fs::rename(legacy_path, backup, ec);
  if (ec)
    logger()->warn("failed to rename v1 session store to {} (harmless): {}", backup.string(),
                   os_error_text(ec.value()));
  return LegacyImportOutcome::Imported;
}

void cleanup_legacy_backup(sqlite::Database& db, const fs::path& legacy_path) {
  fs::path backup = legacy_path;
  backup += ".migrated";
  if (path_exists(backup)) {
    // quick_check gives the single row "ok" for a sound database and rows describing problems
    // otherwise. Only the last row is kept; no rows, or a last value that is not text, count as
    // not ok.
    auto last_row = [&]() -> Result<std::string> {
      auto check = TRY(db.prepare("PRAGMA quick_check"));
      std::string last;
      while (TRY(check.step()))
        last = check.column_type(0) == sqlite::ColumnType::Text ? std::string(trim_whitespace(check.column_string(0)))
                                                                : "";
      return last;
    }();
    // A failed check or any other answer keeps the backup, which may then be the only good copy of
    // the old data.
    if (last_row && *last_row == "ok" && ::unlink(backup.c_str()) != 0)
      logger()->warn("failed to remove v1 migration backup {}: {}", backup.string(), last_os_error());
  }
  // A file still at the old path is reported and neither read nor removed here.
  if (path_exists(legacy_path)) logger()->warn("stale v1 store found; ignored");
}

}  // namespace torvanel::sessions
