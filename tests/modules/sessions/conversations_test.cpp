// The conversation list: save/load round trips, the id rule, cascades and the small commands.
#include "modules/sessions/conversations.hpp"
#include "core/text.hpp"
#include "modules/sessions/ids.hpp"
#include "modules/sessions/store_fixture.hpp"

namespace torvanel::sessions::testing {
namespace {

using SessionsConversationsTest = StoreTest;

json list(std::string_view text) { return {{"sessions", json::parse(text)}}; }

TEST_F(SessionsConversationsTest, RoundTripAppliesTheFieldRulesAndKeepsListOrder) {
  ok("session_save_sessions_list", list(R"([
    {"id":"a","title":"T","spaceId":"s","createdAt":1,"updatedAt":2,"archived":false,"isSideThread":true,
     "readOnly":"yes","parentSessionId":"","botId":"","worktreePath":"/w","worktreeBranch":"","deviceTarget":"dev",
     "deviceDistro":5,"unknown":1},
    "not an object",
    {"id":""},
    {"id":7},
    {"title":"no id"},
    {"id":"b","title":null,"spaceId":3,"createdAt":1.5,"updatedAt":"123"},
    {"id":"c","createdAt":18446744073709551615,"updatedAt":-5,"archived":true,"readOnly":true,"botId":"bot"},
    {"id":"d","createdAt":9223372036854775807,"updatedAt":1e3,"parentSessionId":"a","deviceDistro":"deb"}
  ])"));

  EXPECT_EQ(ok("session_load_all")["sessions"], json::parse(R"([
    {"id":"a","title":"T","spaceId":"s","createdAt":1,"updatedAt":2,"isSideThread":true,"parentSessionId":"",
     "worktreePath":"/w","deviceTarget":"dev"},
    {"id":"b","title":"","spaceId":"","createdAt":0,"updatedAt":0},
    {"id":"c","title":"","spaceId":"","createdAt":0,"updatedAt":-5,"archived":true,"readOnly":true,"botId":"bot"},
    {"id":"d","title":"","spaceId":"","createdAt":9223372036854775807,"updatedAt":0,"parentSessionId":"a",
     "deviceDistro":"deb"}
  ])"));
  // Skipped elements use up their index; the data column is compact, key-sorted, or NULL.
  EXPECT_EQ(
      sql("SELECT id, position, quote(data), quote(snapshot_hash) FROM session ORDER BY position;"),
      "a|0|'{\"deviceTarget\":\"dev\",\"isSideThread\":true,\"parentSessionId\":\"\",\"worktreePath\":\"/w\"}'|NULL\n"
      "b|5|NULL|NULL\n"
      "c|6|'{\"archived\":true,\"botId\":\"bot\",\"readOnly\":true}'|NULL\n"
      "d|7|'{\"deviceDistro\":\"deb\",\"parentSessionId\":\"a\"}'|NULL\n");
}

TEST_F(SessionsConversationsTest, RecordsKeepTheirDeclaredKeyOrder) {
  ok("session_save_sessions_list",
     list(R"([{"deviceDistro":"x","botId":"b","archived":true,"updatedAt":2,"createdAt":1,"spaceId":"s","title":"t",
               "id":"a","readOnly":true,"parentSessionId":"p","isSideThread":true,"worktreeBranch":"wb",
               "worktreePath":"wp","deviceTarget":"dt"}])"));
  ok("session_set_active", {{"spaceId", "s"}, {"sessionId", "a"}});
  const std::string expected =
      R"({"sessions":[{"id":"a","title":"t","spaceId":"s","createdAt":1,"updatedAt":2,"archived":true,)"
      R"("isSideThread":true,"parentSessionId":"p","readOnly":true,"botId":"b","worktreePath":"wp",)"
      R"("worktreeBranch":"wb","deviceTarget":"dt","deviceDistro":"x"}],)"
      R"("actives":[{"spaceId":"s","sessionId":"a"}],"legacyActiveId":null})";
  auto all = with_store(state(), [](sqlite::Database& db) { return load_all_conversations(db); });
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(dump_json(*all), expected);
  // The order survives the command's answer too.
  auto answer = call_ordered("session_load_all");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(dump_json(*answer), expected);
}

TEST_F(SessionsConversationsTest, StoredDataIsReadLeniently) {
  ok("session_save_sessions_list", list(R"([{"id":"a"},{"id":"b"},{"id":"c"}])"));
  sql("UPDATE session SET data = '{\"archived\":false,\"botId\":\"\",\"readOnly\":1,\"isSideThread\":\"yes\"}' WHERE "
      "id = 'a';"
      "UPDATE session SET data = 'not json' WHERE id = 'b';"
      "UPDATE session SET data = '[1]' WHERE id = 'c';");
  EXPECT_EQ(ok("session_load_all")["sessions"], json::parse(R"([
    {"id":"a","title":"","spaceId":"","createdAt":0,"updatedAt":0,"archived":false,"botId":""},
    {"id":"b","title":"","spaceId":"","createdAt":0,"updatedAt":0},
    {"id":"c","title":"","spaceId":"","createdAt":0,"updatedAt":0}
  ])"));
}

TEST_F(SessionsConversationsTest, RepeatedIdTakesTheLaterValuesAndIndex) {
  ok("session_save_sessions_list", list(R"([{"id":"x","title":"first"},{"id":"y"},{"id":"x","title":"second"}])"));
  EXPECT_EQ(sql("SELECT id, title, position FROM session ORDER BY position;"), "y||1\nx|second|2\n");
}

TEST_F(SessionsConversationsTest, FailedSaveLeavesTheEarlierListIntact) {
  ok("session_save_sessions_list", list(R"([{"id":"a","title":"kept"},{"id":"b"}])"));
  ok("session_set_active", {{"spaceId", "s"}, {"sessionId", "b"}});
  const std::string before = sql("SELECT * FROM session ORDER BY id; SELECT * FROM active_session;");

  EXPECT_EQ(error_of(call("session_save_sessions_list",
                          list(R"([{"id":"a","title":"changed"},{"id":"new"},{"id":"z"},{"id":"a/b"}])"))),
            R"(invalid session_id: "a/b")");
  EXPECT_EQ(error_of(call("session_save_sessions_list", {{"sessions", {{"id", "a"}}}})), "sessions must be an array");
  EXPECT_EQ(error_of(call("session_save_sessions_list", {{"sessions", nullptr}})), "sessions must be an array");
  EXPECT_EQ(error_of(call("session_save_sessions_list")),
            "command session_save_sessions_list missing required key sessions");
  EXPECT_EQ(sql("SELECT * FROM session ORDER BY id; SELECT * FROM active_session;"), before);
}

TEST_F(SessionsConversationsTest, EmptyListDeletesEveryConversationWithItsMessagesPartsAndLedger) {
  ok("session_save_sessions_list", list(R"([{"id":"c1"},{"id":"c2"}])"));
  for (std::string id : {"c1", "c2"}) {
    ok("session_save_messages",
       {{"id", id},
        {"messages", json::parse(R"([{"id":"m-)" + id + R"(","parts":[{"type":"text"},{"id":"p-)" + id + R"("}]}])")}});
    ok("session_save_ledger", {{"id", id}, {"ledger", json::parse(R"([{"cost":1}])")}});
  }
  ok("session_set_active", {{"spaceId", "s1"}, {"sessionId", "c1"}});
  ok("session_set_active", {{"spaceId", "s2"}, {"sessionId", nullptr}});
  ok("session_set_active", {{"spaceId", "s3"}, {"sessionId", "c2"}});
  ok("session_set_active", {{"spaceId", "s4"}, {"sessionId", "never-existed"}});
  const std::string counts =
      "SELECT (SELECT count(*) FROM session), (SELECT count(*) FROM message), (SELECT count(*) FROM part),"
      " (SELECT count(*) FROM session_ledger);"
      "SELECT space_id, quote(session_id) FROM active_session ORDER BY space_id;";
  EXPECT_EQ(sql(counts), "2|2|4|2\ns1|'c1'\ns2|NULL\ns3|'c2'\ns4|'never-existed'\n");

  // Dropping one conversation takes only its own rows.
  ok("session_save_sessions_list", list(R"([{"id":"c2"}])"));
  EXPECT_EQ(sql(counts), "1|1|2|1\ns2|NULL\ns3|'c2'\n");
  EXPECT_EQ(sql("SELECT session_id FROM part;"), "c2\nc2\n");

  EXPECT_EQ(ok("session_save_sessions_list", list("[]")), json(nullptr));
  EXPECT_EQ(sql(counts), "0|0|0|0\ns2|NULL\n");
  EXPECT_EQ(ok("session_load_all"),
            json::parse(R"({"sessions":[],"actives":[{"spaceId":"s2","sessionId":null}],"legacyActiveId":null})"));
}

TEST_F(SessionsConversationsTest, ListsBeyondThirtyTwoThousandIdsSaveInOneStatement) {
  json big = json::array();
  for (int i = 0; i < 40000; ++i) big.push_back({{"id", "c" + std::to_string(i)}});
  ok("session_save_sessions_list", {{"sessions", big}});
  big.erase(big.begin());
  ok("session_save_sessions_list", {{"sessions", big}});
  EXPECT_EQ(
      sql("SELECT count(*), min(position), max(position) FROM session; SELECT count(*) FROM session WHERE id = 'c0';"),
      "39999|0|39998\n0\n");
}

TEST_F(SessionsConversationsTest, IdRule) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},
      {std::string(128, 'x'), true},
      {"...", true},
      {"a.b", true},
      {"Az-09_.", true},
      {"", false},
      {std::string(129, 'x'), false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a b", false},
      {"a:b", false},
      {"\xC3\xA9", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_session_id(c.id), c.valid) << quote_debug(c.id);
}

TEST_F(SessionsConversationsTest, IdErrorsQuoteTheId) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"spaceId", ""}}, R"(invalid space_id: "")"},
      {{{"spaceId", "s"}, {"sessionId", ""}}, R"(invalid session_id: "")"},
      {{{"spaceId", "a/b"}, {"sessionId", "c"}}, R"(invalid space_id: "a/b")"},
      {{{"spaceId", "s"}, {"sessionId", "say \"hi\"\\"}}, R"(invalid session_id: "say \"hi\"\\")"},
      {{{"spaceId", "s"}, {"sessionId", "tab\there\n"}}, R"(invalid session_id: "tab\there\n")"},
      {{{"spaceId", "s"}, {"sessionId", "bell\x07"}}, R"(invalid session_id: "bell\u{7}")"},
      {{{"spaceId", "s"}, {"sessionId", "caf\xC3\xA9"}}, "invalid session_id: \"caf\xC3\xA9\""},
      {{{"spaceId", 5}},
       "invalid args `spaceId` for command `session_set_active`: invalid type: integer `5`, expected a string"},
      {json::object(), "command session_set_active missing required key spaceId"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call("session_set_active", c.args)), c.error) << c.args.dump();
  EXPECT_EQ(error_of(call("session_delete_session_data", {{"id", ".."}})), R"(invalid session_id: "..")");
  EXPECT_EQ(error_of(call("session_load_messages", {{"id", "a b"}})), R"(invalid session_id: "a b")");
  EXPECT_EQ(error_of(call("session_save_ledger", {{"id", "a:b"}, {"ledger", json::array()}})),
            R"(invalid session_id: "a:b")");
  // The checks run before the database is touched.
  EXPECT_EQ(state().opens, 0u);
}

TEST_F(SessionsConversationsTest, ActivePointersAreUpsertedPerSpace) {
  ok("session_set_active", {{"spaceId", "s"}, {"sessionId", "a"}});
  ok("session_set_active", {{"spaceId", "s"}, {"sessionId", "b"}});
  ok("session_set_active", {{"spaceId", "t"}});
  EXPECT_EQ(sql("SELECT space_id, quote(session_id) FROM active_session ORDER BY space_id;"), "s|'b'\nt|NULL\n");
  // A later save keeps pointers with no conversation and drops those naming a missing one.
  ok("session_save_sessions_list", list(R"([{"id":"a"}])"));
  EXPECT_EQ(sql("SELECT space_id, quote(session_id) FROM active_session ORDER BY space_id;"), "t|NULL\n");
}

TEST_F(SessionsConversationsTest, DeleteSessionDataEmptiesTheConversationButKeepsIt) {
  ok("session_save_sessions_list", list(R"([{"id":"a","title":"A"}])"));
  ok("session_set_active", {{"spaceId", "s"}, {"sessionId", "a"}});
  ok("session_save_messages", {{"id", "a"}, {"messages", json::parse(R"([{"id":"m","parts":[1,2]}])")}});
  ok("session_save_ledger", {{"id", "a"}, {"ledger", json::parse("[1]")}});

  EXPECT_EQ(ok("session_delete_session_data", {{"id", "a"}}), json(nullptr));
  EXPECT_EQ(ok("session_load_messages", {{"id", "a"}}), json(nullptr));
  EXPECT_EQ(ok("session_load_ledger", {{"id", "a"}}), json::array());
  EXPECT_EQ(sql("SELECT count(*) FROM part; SELECT id, title FROM session; SELECT * FROM active_session;"),
            "0\na|A\ns|a\n");
  EXPECT_EQ(ok("session_delete_session_data", {{"id", "nothing-here"}}), json(nullptr));
}

TEST_F(SessionsConversationsTest, LastModelAndLegacyActivePointer) {
  EXPECT_EQ(ok("session_get_last_model"), json(nullptr));
  ok("session_set_last_model", {{"id", "acp:agent-7"}});
  EXPECT_EQ(ok("session_get_last_model"), json("acp:agent-7"));
  ok("session_set_last_model", {{"id", ""}});
  EXPECT_EQ(ok("session_get_last_model"), json(""));

  EXPECT_EQ(ok("session_delete_legacy_active"), json(nullptr));
  sql("INSERT INTO kv VALUES ('legacy_active_id', 'c9');");
  EXPECT_EQ(ok("session_load_all")["legacyActiveId"], json("c9"));
  ok("session_delete_legacy_active");
  EXPECT_EQ(ok("session_load_all")["legacyActiveId"], json(nullptr));
}

}  // namespace
}  // namespace torvanel::sessions::testing
