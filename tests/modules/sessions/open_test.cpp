// Opening the session database: creation, migration of older files, the version step, the
// one lock, and sharing the file with another process.
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "modules/sessions/store_fixture.hpp"

namespace torvanel::sessions::testing {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask keeps the permission, set-id and sticky bits and drops the file type bits that
  // st_mode also carries, so a regular file with mode 0600 compares equal to 0600u.
  return st.st_mode & 07777;
}

using SessionsOpenTest = StoreTest;

TEST_F(SessionsOpenTest, FreshStartCreatesTheWholeSchemaInWriteAheadLogMode) {
  // Building the fixture only makes an empty state, so the folder, the file and the schema checked
  // below all come from the first command.
  ASSERT_FALSE(fs::exists(data_dir()));
  EXPECT_EQ(ok("session_load_all"), json::parse(R"({"actives":[],"legacyActiveId":null,"sessions":[]})"));

  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(db_path()), 0600u);
  // The LIKE filter drops SQLite's own entries, such as the automatic indexes behind the TEXT
  // primary keys, and leaves what the store created.
  EXPECT_EQ(sql("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;"),
            "index|idx_message_session|message\n"
            "index|idx_part_message|part\n"
            "index|idx_part_session|part\n"
            "index|idx_session_forked_from|session\n"
            "index|idx_session_workspace|session\n"
            "index|idx_workspace_session_space|workspace_session\n"
            "table|active_conversation|active_conversation\n"
            "table|active_session|active_session\n"
            "table|active_workspace_session|active_workspace_session\n"
            "table|fork_request|fork_request\n"
            "table|kv|kv\n"
            "table|message|message\n"
            "table|part|part\n"
            "table|session|session\n"
            "table|session_ledger|session_ledger\n"
            "table|workspace_session|workspace_session\n"
            "table|workspace_session_layout|workspace_session_layout\n");
  // Column order, types, constraints and defaults of the conversation table, with the added
  // columns after the declared ones.
  EXPECT_EQ(sql("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('session');"),
            "id|TEXT|0||1\n"
            "title|TEXT|1|''|0\n"
            "space_id|TEXT|1|''|0\n"
            "position|INTEGER|1|0|0\n"
            "created_at|INTEGER|1|0|0\n"
            "updated_at|INTEGER|1|0|0\n"
            "data|TEXT|0||0\n"
            "snapshot_hash|TEXT|0||0\n"
            "workspace_session_id|TEXT|0||0\n"
            "forked_from_conversation_id|TEXT|0||0\n"
            "forked_from_session_id|TEXT|0||0\n"
            "forked_from_message_id|TEXT|0||0\n"
            "boundary_index|INTEGER|0||0\n"
            "forked_at|INTEGER|0||0\n");
  EXPECT_EQ(
      sql("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('part') ORDER BY \"from\";"),
      "message|message_id|id|CASCADE\nsession|session_id|id|CASCADE\n");
  // In a fresh file session_id stands before created_at. A file that gained the column later has
  // it at the end, so code reading this table must go by column name, not by position.
  EXPECT_EQ(sql("SELECT name FROM pragma_table_info('fork_request');"),
            "request_id\nconversation_id\nsession_id\ncreated_at\n");
  // Write-ahead mode is recorded in the file itself, which is why a separate sqlite3 process can
  // report it.
  EXPECT_EQ(sql("PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(sql("SELECT key, value FROM kv ORDER BY key;"), "p3a_stage|m1\nschema_version|5\n");
  // The sql() calls above run in processes of their own and leave this count alone; it covers only
  // opens made through this state.
  EXPECT_EQ(state().opens, 1u);
}

TEST_F(SessionsOpenTest, OlderFileGainsTheNewColumnsAndKeepsItsRows) {
  fs::create_directories(data_dir());
  // The tool creates the file before any store command runs, so the first command meets version 4
  // with six session columns and fork_request.session_id still absent.
  sql("CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', space_id TEXT NOT NULL DEFAULT '',"
      " position INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL DEFAULT 0,"
      " updated_at INTEGER NOT NULL DEFAULT 0, data TEXT, snapshot_hash TEXT);"
      "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES session(id) ON DELETE CASCADE,"
      " role TEXT NOT NULL DEFAULT '', position INTEGER NOT NULL DEFAULT 0, time_created INTEGER NOT NULL DEFAULT 0,"
      " data TEXT NOT NULL);"
      "CREATE TABLE fork_request (request_id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL,"
      " created_at INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO kv VALUES ('schema_version', '4');"
      "INSERT INTO session (id, title, space_id, position, created_at, updated_at, data)"
      " VALUES ('c1', 'Old', 's1', 0, 10, 20, '{\"archived\":true}');"
      "INSERT INTO message VALUES ('m1', 'c1', 'user', 0, 5, '{\"id\":\"m1\"}');"
      "INSERT INTO fork_request VALUES ('r1', 'c1', 30);");

  // The row's data text is merged into the answer: archived comes from there, the other members
  // from columns.
  EXPECT_EQ(ok("session_load_all")["sessions"],
            json::parse(R"([{"id":"c1","title":"Old","spaceId":"s1","createdAt":10,"updatedAt":20,"archived":true}])"));
  EXPECT_EQ(sql("SELECT group_concat(name, ',') FROM pragma_table_info('session');"),
            "id,title,space_id,position,created_at,updated_at,data,snapshot_hash,workspace_session_id,"
            "forked_from_conversation_id,forked_from_session_id,forked_from_message_id,boundary_index,forked_at\n");
  // The tool prints NULL as nothing, just like empty text; quote() tells the two apart.
  EXPECT_EQ(sql("SELECT quote(workspace_session_id), quote(forked_from_conversation_id), quote(forked_from_session_id),"
                " quote(forked_from_message_id), quote(boundary_index), quote(forked_at) FROM session;"),
            "NULL|NULL|NULL|NULL|NULL|NULL\n");
  EXPECT_EQ(sql("SELECT group_concat(name, ',') FROM pragma_table_info('fork_request');"),
            "request_id,conversation_id,created_at,session_id\n");
  EXPECT_EQ(sql("SELECT request_id, quote(session_id) FROM fork_request;"), "r1|NULL\n");
  EXPECT_EQ(ok("session_load_messages", {{"id", "c1"}}), json::parse(R"([{"id":"m1"}])"));
  // Both indexes cover columns the old file did not have, so the open has to add the columns
  // before it creates the indexes.
  EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE name IN ('idx_session_workspace', 'idx_session_forked_from')"
                " ORDER BY name;"),
            "idx_session_forked_from\nidx_session_workspace\n");
  EXPECT_EQ(sql("SELECT value FROM kv WHERE key = 'schema_version';"), "5\n");
}

TEST_F(SessionsOpenTest, OnlyTheExactVersionFiveSkipsTheLegacyImport) {
  // This first open creates the schema_version row; without it the UPDATE in the loop would match
  // nothing.
  ok("session_load_all");
  std::string last_imported = "\n";
  // The version is compared as text: "5 " with a trailing blank is not "5", and the higher "6" is
  // imported like the lower "4".
  for (const std::string version : {"4", "6", "5 ", "5"}) {
    SCOPED_TRACE("schema_version '" + version + "'");
    // The version step belongs to opening, and an opened state keeps its connection, so every
    // round starts with a fresh state.
    restart();
    sql("UPDATE kv SET value = '" + version + "' WHERE key = 'schema_version';");
    // The pieces join to {"lastSelectedModelId":"model-6"} for version 6. The temporary stream
    // closes at the end of the statement, so the text is in the file before the command reads it.
    std::ofstream(legacy_path()) << R"({"lastSelectedModelId":"model-)" << version << R"("})";
    ok("session_load_all");
    const bool imported = version != "5";
    if (imported) last_imported = "model-" + version + "\n";
    // The "5" round imports nothing and must still find the value of the round before it, "model-5
    // " with its blank.
    EXPECT_EQ(sql("SELECT value FROM kv WHERE key = 'last_selected_model_id';"), last_imported);
    // An import removes the legacy file from its path, while a skipped one leaves it there.
    EXPECT_EQ(fs::exists(legacy_path()), !imported);
    EXPECT_EQ(sql("SELECT value FROM kv WHERE key = 'schema_version';"), "5\n");
    fs::remove(legacy_path());
  }
}

TEST_F(SessionsOpenTest, StageMarkerIsWrittenOnceAndNeverOverwritten) {
  ok("session_load_all");
  // The presence of the row decides, not its value: a fresh file gets m1, yet an empty text or m0
  // already stored survives the next open.
  for (const std::string stage : {"", "m0", "m1"}) {
    restart();
    sql("UPDATE kv SET value = '" + stage + "' WHERE key = 'p3a_stage';");
    ok("session_load_all");
    EXPECT_EQ(sql("SELECT value FROM kv WHERE key = 'p3a_stage';"), stage + "\n");
  }
}

TEST_F(SessionsOpenTest, FailedOpenLeavesTheStateEmptyAndTheNextCommandTriesAgain) {
  // A regular file in place of a parent folder makes creating the data folder fail with ENOTDIR,
  // which is error 20 on Linux.
  const fs::path in_the_way = home_.home() / "data-file";
  std::ofstream(in_the_way) << "not a folder";
  {
    torvanel::testing::ScopedEnv data_home("XDG_DATA_HOME", in_the_way.string());
    EXPECT_EQ(error_of(call("session_load_all")), "Not a directory (os error 20)");
    EXPECT_FALSE(state().db.has_value());
  }
  // A damaged file fails every open with the library's text and is left as it is.
  fs::create_directories(data_dir());
  // These bytes lack the header every SQLite file begins with, so the library refuses the file.
  // The second call must fail the same way, and the unchanged size shows that nothing was
  // truncated or recreated.
  std::ofstream(db_path()) << std::string(4096, 'x');
  EXPECT_EQ(error_of(call("session_get_last_model")), "file is not a database");
  EXPECT_EQ(error_of(call("session_get_last_model")), "file is not a database");
  EXPECT_EQ(fs::file_size(db_path()), 4096u);

  // There is no restart() here: the state that saw the failures must recover by itself once the
  // file is gone. The count of 1 afterwards shows that failed opens are not counted.
  fs::remove(db_path());
  EXPECT_EQ(ok("session_get_last_model"), json(nullptr));
  EXPECT_EQ(state().opens, 1u);
}

TEST_F(SessionsOpenTest, CommandsArrivingTogetherOpenTheDatabaseOnce) {
  std::vector<std::future<Result<json>>> answers;
  for (int i = 0; i < 8; ++i)
    answers.push_back(std::async(std::launch::async, [this, i] {
      // Each call has its own thread, and no command has run yet, so reads (odd i) and writes
      // (even i) race for the first open.
      return i % 2 ? call("session_load_all") : call("session_set_last_model", {{"id", "m" + std::to_string(i)}});
    }));
  // get() waits for each thread to answer, so opens is read below with no command still running.
  for (auto& a : answers) EXPECT_TRUE(a.get().has_value());
  EXPECT_EQ(state().opens, 1u);
  EXPECT_EQ(sql("SELECT count(*) FROM kv WHERE key = 'schema_version';"), "1\n");
}

}  // namespace
}  // namespace torvanel::sessions::testing
