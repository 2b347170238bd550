// The one-time import of the legacy conversation file.
#include <filesystem>
#include <fstream>

#include "core/clock.hpp"
#include "modules/sessions/store_fixture.hpp"

namespace torvanel::sessions::testing {
namespace {

namespace fs = std::filesystem;

// The import runs inside the first command after a start, when the store is opened. A test
// therefore puts its files in place first, sends session_load_all, and then looks at the log, the
// tables and the folder.
class SessionsLegacyImportTest : public StoreTest {
 protected:
  // A new process start on an empty application-data folder holding only `legacy`.
  void start_with(const std::string& legacy) {
    // Restarting comes before the removal so that the folder is not deleted under a store that an
    // earlier round of a loop still uses.
    restart();
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    // Binary mode keeps the bytes exactly as given, including the invalid \xFF. The temporary
    // stream closes at the end of the statement, so the file is complete before the import reads
    // it.
    std::ofstream(legacy_path(), std::ios::binary) << legacy;
  }
  fs::path backup_path() const { return fs::path(legacy_path().string() + ".migrated"); }
  std::string version() { return sql("SELECT value FROM kv WHERE key = 'schema_version';"); }
};

TEST_F(SessionsLegacyImportTest, NoLegacyFileIsNothingToImport) {
  LogCapture logs;
  ok("session_load_all");
  EXPECT_TRUE(logs.lines().empty());
  // The version is recorded even when there was nothing to import. From then on a legacy file that
  // turns up is ignored with a warning.
  EXPECT_EQ(version(), "5\n");
}

TEST_F(SessionsLegacyImportTest, DamagedFilesAreQuarantinedAndNeverImported) {
  struct Case {
    std::string name, content;
    std::vector<std::string> log;  // "{path}" stands for the legacy path, "{moved}" for the quarantine path
  };
  const std::string unreadable = "v1 session store {path} is unreadable or corrupt: ";
  const std::string moved = "v1 session store was corrupt; quarantined to {moved}";
  const std::string invalid_root = "v1 session store {path} has a structurally invalid root; quarantining";
  // The first three files fail while being read or parsed, the last two parse but hold a root
  // field of the wrong type. Those two also carry a usable session c1, which shows that one bad
  // root field rejects the whole file.
  const Case cases[] = {
      {"array root", "[]", {unreadable + "root is not a JSON object", moved}},
      {"number root", "42", {unreadable + "root is not a JSON object", moved}},
      {"not UTF-8", "{\"a\":\"\xFF\"}", {unreadable + "stream did not contain valid UTF-8", moved}},
      {"model id of the wrong type",
       R"({"lastSelectedModelId":1,"sessions":[{"id":"c1"}],"active:s":"c1"})",
       {invalid_root, moved}},
      {"active id of the wrong type",
       R"({"activeId":true,"lastSelectedModelId":"m","sessions":[{"id":"c1"}]})",
       {invalid_root, moved}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_with(c.content);
    // The quarantine name ends in the clock's milliseconds, so a fixed clock makes the path
    // predictable.
    ScopedTestClock clock([] { return std::int64_t{1700000000123}; });
    LogCapture logs;
    ok("session_load_all");
    const std::string quarantined = legacy_path().string() + ".corrupt-1700000000123";
    std::vector<std::string> expected;
    for (std::string line : c.log) {
      // The lengths 6 and 7 are those of the placeholders "{path}" and "{moved}". Only the first
      // occurrence is replaced, which is enough because no line holds a placeholder twice.
      if (auto at = line.find("{path}"); at != std::string::npos) line.replace(at, 6, legacy_path().string());
      if (auto at = line.find("{moved}"); at != std::string::npos) line.replace(at, 7, quarantined);
      expected.push_back(line);
    }
    EXPECT_EQ(logs.messages(), expected);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.level, "error");
    EXPECT_FALSE(fs::exists(legacy_path()));
    EXPECT_TRUE(fs::exists(quarantined));
    // The last file has a valid model id "m", yet its kv count is the same as for the files
    // without one: not even that value is taken over.
    EXPECT_EQ(sql("SELECT count(*) FROM session; SELECT count(*) FROM active_session; SELECT count(*) FROM kv;"),
              "0\n0\n2\n");
    EXPECT_EQ(version(), "5\n");
  }
}

TEST_F(SessionsLegacyImportTest, SyntaxErrorIsReportedWithTheParsersText) {
  start_with("{\"sessions\": [");
  LogCapture logs;
  ok("session_load_all");
  ASSERT_EQ(logs.messages().size(), 2u);
  const std::string prefix = "v1 session store " + legacy_path().string() + " is unreadable or corrupt: ";
  // rfind with position 0 tests for a prefix without searching the rest of the line.
  EXPECT_EQ(logs.messages()[0].rfind(prefix, 0), 0u) << logs.messages()[0];
  // The text is 14 characters long, so the parser meets the end of input at column 15.
  EXPECT_NE(logs.messages()[0].find("parse error at line 1, column 15"), std::string::npos) << logs.messages()[0];
}

TEST_F(SessionsLegacyImportTest, ValidFileIsImportedInFullThenItsBackupCleanedUp) {
  // A database that already knows conversation c1 (with data the file does not carry).
  fs::create_directories(data_dir());
  // The table is made by hand before the first command, so the store opens onto an existing row.
  // The import must overwrite the title, space, position and times of c1 but keep its data and
  // snapshot_hash.
  sql("CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', space_id TEXT NOT NULL DEFAULT '',"
      " position INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL DEFAULT 0,"
      " updated_at INTEGER NOT NULL DEFAULT 0, data TEXT, snapshot_hash TEXT);"
      "INSERT INTO session VALUES ('c1', 'old', 'old', 9, 9, 9, '{\"archived\":true}', 'hash');");
  // Nearly every entry tests one rule. Among the active keys, an empty or "undefined" space and a
  // value of 5 give no row, while null is kept as a space without an active session.
  std::ofstream(legacy_path()) << R"({
    "lastSelectedModelId": "acp:agent",
    "activeId": "c1",
    "active:": "c1",
    "active:undefined": "c1",
    "active:s1": "c1",
    "active:s2": null,
    "active:s3": 5,
    "sessions": ["junk",
                 {"id":"c1","title":"One","spaceId":"s1","createdAt":1.5,"updatedAt":20},
                 {"title":"no id"},
                 {"id":"c2","title":7,"createdAt":-5,"updatedAt":18446744073709551615},
                 {"id":"c3"}],
    "messages:c1": ["str",
                    {"id":"m1","role":"user","createdAt":11,"parts":[{"id":"p1","type":"text"},"bare",{"type":"x"}]},
                    {"id":"m1","parts":[{"id":"p1"},{"id":"p9"}]},
                    {"id":""}],
    "messages:c2": [{"id":"m1","role":"assistant"}, {"z":1,"id":"m2","role":"assistant","a":2}],
    "messages:c3": "not an array",
    "messages:ghost": [{"id":"g1"}],
    "ledger:c1": [{"cost":1,"at":2}],
    "ledger:c2": {"not":"an array"},
    "ledger:ghost": [1],
    "other": true
  })";
  LogCapture logs;
  ok("session_load_all");

  // Only wrongly typed lists of imported sessions are logged. The entries for "ghost", which is
  // not in the sessions list, are passed over silently.
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"v1 messages for session c3 are not an array; skipping",
                                                       "v1 ledger for session c2 is not an array; skipping"}));
  EXPECT_EQ(sql("SELECT key, value FROM kv ORDER BY key;"),
            "last_selected_model_id|acp:agent\nlegacy_active_id|c1\np3a_stage|m1\nschema_version|5\n");
  EXPECT_EQ(sql("SELECT space_id, quote(session_id) FROM active_session ORDER BY space_id;"), "s1|'c1'\ns2|NULL\n");
  // Position is the index in the file's array with skipped elements counted, so c1 gets 1, c2 gets
  // 3 and c3 gets 4. Times that are not integers or do not fit a signed 64-bit value become 0,
  // while -5 is kept.
  EXPECT_EQ(sql("SELECT id, title, space_id, position, created_at, updated_at, quote(data), quote(snapshot_hash)"
                " FROM session ORDER BY position;"),
            "c1|One|s1|1|0|20|'{\"archived\":true}'|'hash'\n"
            "c2|||3|-5|0|NULL|NULL\n"
            "c3|||4|0|0|NULL|NULL\n");
  // The first owner of a message id wins: the second m1 of c1 and the m1 of c2 are both dropped
  // without failing the import, unlike in session_save_messages.
  EXPECT_EQ(sql("SELECT id, session_id, role, position, time_created, data FROM message ORDER BY id;"),
            "m1|c1|user|1|11|{\"createdAt\":11,\"id\":\"m1\",\"parts\":[{\"id\":\"p1\",\"type\":\"text\"},\"bare\","
            "{\"type\":\"x\"}],\"role\":\"user\"}\n"
            "m2|c2|assistant|1|0|{\"a\":2,\"id\":\"m2\",\"role\":\"assistant\",\"z\":1}\n");
  // The repeated m1 is dropped as a message, but its parts are still read: p1 is already taken,
  // and p9 is stored under m1. That is why m1:p1 and p9 share position 1. A part without an id is
  // named after its message and index.
  EXPECT_EQ(
      sql("SELECT id, session_id, message_id, position, verbose, quote(overflow_ref), data FROM part ORDER BY id;"),
      "m1:p1|c1|m1|1|1|NULL|\"bare\"\n"
      "m1:p2|c1|m1|2|1|NULL|{\"type\":\"x\"}\n"
      "p1|c1|m1|0|1|NULL|{\"id\":\"p1\",\"type\":\"text\"}\n"
      "p9|c1|m1|1|1|NULL|{\"id\":\"p9\"}\n");
  EXPECT_EQ(sql("SELECT session_id, data FROM session_ledger;"), "c1|[{\"at\":2,\"cost\":1}]\n");
  EXPECT_EQ(ok("session_load_all")["legacyActiveId"], json("c1"));
  EXPECT_FALSE(fs::exists(legacy_path()));
  ASSERT_TRUE(fs::exists(backup_path()));

  // The next start finds version 5 and a sound database: the backup goes, silently.
  restart();
  LogCapture next_logs;
  ok("session_load_all");
  EXPECT_FALSE(fs::exists(backup_path()));
  EXPECT_TRUE(next_logs.lines().empty());

  // A legacy file that appears again is only warned about.
  std::ofstream(legacy_path()) << R"({"sessions":[{"id":"late"}]})";
  restart();
  LogCapture stale_logs;
  ok("session_load_all");
  EXPECT_EQ(stale_logs.messages(), std::vector<std::string>{"stale v1 store found; ignored"});
  EXPECT_EQ(stale_logs.lines()[0].level, "warning");
  EXPECT_TRUE(fs::exists(legacy_path()));
  EXPECT_EQ(sql("SELECT count(*) FROM session WHERE id = 'late';"), "0\n");
}

// SQLite would refuse the NULL if the column were declared NOT NULL from the beginning. The table
// is therefore made without the constraint and its stored declaration rewritten afterwards, which
// leaves the row as it is.
TEST_F(SessionsLegacyImportTest, BackupStaysWhileTheDatabaseFailsItsCheck) {
  start_with(R"({"sessions":[{"id":"c1"}]})");
  ok("session_load_all");
  ASSERT_TRUE(fs::exists(backup_path()));
  restart();
  // A NOT NULL violation that only the check sees.
  sql("CREATE TABLE damaged (x); INSERT INTO damaged VALUES (NULL); PRAGMA writable_schema = ON;"
      "UPDATE sqlite_schema SET sql = 'CREATE TABLE damaged (x NOT NULL)' WHERE name = 'damaged';");
  // Two starts, because keeping the backup once must not lead the following start to delete it
  // while the damage remains.
  for (int start = 0; start < 2; ++start) {
    restart();
    ok("session_load_all");
    EXPECT_TRUE(fs::exists(backup_path()));
  }
}

}  // namespace
}  // namespace torvanel::sessions::testing
