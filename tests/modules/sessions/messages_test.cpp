// Messages with their parts, and the conversation ledger.
#include "modules/sessions/store_fixture.hpp"

namespace torvanel::sessions::testing {
namespace {

using SessionsMessagesTest = StoreTest;

// The text is parsed here, so it must be valid JSON, but it may be any value; the tests for
// non-array messages rely on that.
json save_args(std::string_view id, std::string_view messages) {
  return {{"id", id}, {"messages", json::parse(messages)}};
}

TEST_F(SessionsMessagesTest, SaveStoresRowsByTheElementRulesAndLoadAnswersTheObjects) {
  // The elements mix valid messages with ones to skip: a repeated id, a bare string, an empty id
  // and a numeric id. One bad element does not fail the save.
  ok("session_save_messages", save_args("c1", R"([
    {"role":"user","id":"m0","createdAt":5,"parts":[{"type":"text","id":"p0"}],"zeta":1,"alpha":2},
    {"id":"m0","role":"repeated id"},
    "not an object",
    {"id":"m3","role":7,"createdAt":1.5,"parts":[{"id":"p3"},{"id":""},{"text":"x"},"bare",42,{"id":"p3"},{"id":"m3:p1"}]},
    {"id":"m4","createdAt":"123"},
    {"id":"m5","createdAt":-5,"parts":{"not":"an array"}},
    {"id":""},
    {"id":9},
    {"id":"m8","createdAt":18446744073709551615}
  ])"));
  // Positions are indexes in the sent array, so the skipped elements leave gaps: 0, 3, 4, 5, 8. A
  // role that is not a string becomes empty. For the time, 1.5, "123" and a value beyond signed 64
  // bits become 0, while -5 stays.
  EXPECT_EQ(sql("SELECT id, session_id, role, position, time_created FROM message ORDER BY position;"),
            "m0|c1|user|0|5\nm3|c1||3|0\nm4|c1||4|0\nm5|c1||5|-5\nm8|c1||8|0\n");
  // A part without a usable id gets the message id, ":p" and its index, so the empty id at index 1
  // becomes m3:p1. The explicit m3:p1 at index 6 then counts as a repeat and is dropped, as is the
  // second p3. The parts object of m5 gives no rows, but the message is kept.
  EXPECT_EQ(sql("SELECT id, session_id, message_id, position, verbose, quote(overflow_ref), data FROM part"
                " ORDER BY message_id, position;"),
            "p0|c1|m0|0|1|NULL|{\"id\":\"p0\",\"type\":\"text\"}\n"
            "p3|c1|m3|0|1|NULL|{\"id\":\"p3\"}\n"
            "m3:p1|c1|m3|1|1|NULL|{\"id\":\"\"}\n"
            "m3:p2|c1|m3|2|1|NULL|{\"text\":\"x\"}\n"
            "m3:p3|c1|m3|3|1|NULL|\"bare\"\n"
            "m3:p4|c1|m3|4|1|NULL|42\n");
  // Stored compact with sorted keys, whatever order the save received.
  EXPECT_EQ(sql("SELECT data FROM message WHERE id = 'm0';"),
            "{\"alpha\":2,\"createdAt\":5,\"id\":\"m0\",\"parts\":[{\"id\":\"p0\",\"type\":\"text\"}],\"role\":"
            "\"user\",\"zeta\":1}\n");
  EXPECT_EQ(sql("SELECT id, position FROM session;"), "c1|0\n");

  const json loaded = ok("session_load_messages", {{"id", "c1"}});
  ASSERT_TRUE(loaded.is_array());
  std::vector<std::string> ids;
  for (const auto& m : loaded) ids.push_back(m["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"m0", "m3", "m4", "m5", "m8"}));
  // The load answers the stored object, not the columns, so the createdAt that became 0 in its
  // column comes back as the original string.
  EXPECT_EQ(loaded[2], json::parse(R"({"id":"m4","createdAt":"123"})"));
}

TEST_F(SessionsMessagesTest, SaveReplacesTheWholeListAndAnEmptyListCreatesTheRow) {
  ok("session_save_sessions_list", {{"sessions", json::parse(R"([{"id":"a"},{"id":"b"}])")}});
  ok("session_save_messages", save_args("a", R"([{"id":"m1","parts":[{"id":"p1"}]},{"id":"m2"}])"));
  // Part p1 moves from m1 to m2. This works only because ids held by the same conversation do not
  // count as taken when its list is replaced.
  ok("session_save_messages", save_args("a", R"([{"id":"m2","parts":[{"id":"p1"}]}])"));
  EXPECT_EQ(sql("SELECT id, position FROM message; SELECT id, message_id FROM part;"), "m2|0\np1|m2\n");

  // The new row goes after a at 0 and b at 1, so it gets position 2. Loading it answers null, just
  // as for an id that was never saved, so only the table shows the difference.
  EXPECT_EQ(ok("session_save_messages", save_args("fresh", "[]")), json(nullptr));
  EXPECT_EQ(ok("session_load_messages", {{"id", "fresh"}}), json(nullptr));
  EXPECT_EQ(sql("SELECT id, title, space_id, position, created_at, updated_at FROM session WHERE id = 'fresh';"),
            "fresh|||2|0|0\n");
  EXPECT_EQ(ok("session_load_messages", {{"id", "never-saved"}}), json(nullptr));
}

TEST_F(SessionsMessagesTest, NonArrayMessagesChangeNothing) {
  ok("session_save_messages", save_args("a", R"([{"id":"m1"}])"));
  // The id "missing" checks that a refused save does not create a session row either. A null value
  // gets the array error, whereas leaving the key out is reported as a missing key.
  for (const char* value : {R"({"id":"m2"})", R"("text")", "null"}) {
    for (const char* id : {"a", "missing"})
      EXPECT_EQ(error_of(call("session_save_messages", save_args(id, value))), "messages must be an array") << value;
  }
  EXPECT_EQ(sql("SELECT id FROM session; SELECT id FROM message;"), "a\nm1\n");
  EXPECT_EQ(error_of(call("session_save_messages", {{"id", "a"}})),
            "command session_save_messages missing required key messages");
}

// Message ids are global. A message whose id another conversation owns cannot be stored for
// this one; instead of dropping it while answering success, the save fails as a whole.
TEST_F(SessionsMessagesTest, MessageIdOwnedByAnotherConversationFailsTheSave) {
  ok("session_save_messages", save_args("c1", R"([{"id":"shared","role":"user","parts":[{"id":"p1"}]}])"));
  ok("session_save_messages", save_args("c2", R"([{"id":"own"}])"));
  const std::string before = sql("SELECT * FROM message ORDER BY id; SELECT * FROM part ORDER BY id;");

  // The valid message "new" comes before the clashing one, and c2 already holds "own". Comparing
  // both tables shows that neither the insert nor the removal of the old list survives the
  // failure.
  EXPECT_EQ(error_of(call("session_save_messages",
                          save_args("c2", R"([{"id":"new"},{"id":"shared","parts":[{"id":"p2"}]}])"))),
            R"(message id "shared" already belongs to conversation "c1")");
  EXPECT_EQ(sql("SELECT * FROM message ORDER BY id; SELECT * FROM part ORDER BY id;"), before);
  EXPECT_EQ(ok("session_load_messages", {{"id", "c2"}}), json::parse(R"([{"id":"own"}])"));
}

// A window's first save of a chat it made says so: messages already stored under that id are
// another chat's, and are kept; a later save (or one that does not say so) replaces as usual.
TEST_F(SessionsMessagesTest, AFirstSaveUnderAnIdAnotherChatHoldsIsRefused) {
  // This gives the id a session row without messages, the state in which a first save must still
  // be accepted.
  ok("session_save_sessions_list", {{"sessions", json::parse(R"([{"id":"placeholder"}])")}});
  json first = save_args("placeholder", R"([{"id":"a1","role":"user"}])");
  first["isNew"] = true;
  ok("session_save_messages", first);  // a listed but empty chat is not a clash
  const std::string before = sql("SELECT * FROM message ORDER BY id;");
  json clash = save_args("placeholder", R"([{"id":"b1","role":"user"}])");
  clash["isNew"] = true;
  EXPECT_EQ(error_of(call("session_save_messages", clash)), "Another chat already uses the id placeholder; not saved.");
  EXPECT_EQ(sql("SELECT * FROM message ORDER BY id;"), before);
  // Without isNew the same id is replaced freely, even though it already holds messages.
  ok("session_save_messages", save_args("placeholder", R"([{"id":"a1"},{"id":"a2"}])"));
  EXPECT_EQ(sql("SELECT id FROM message ORDER BY position;"), "a1\na2\n");
  // A flag that is not a boolean fails the call instead of being read as false.
  clash["isNew"] = "yes";
  EXPECT_FALSE(call("session_save_messages", clash));
}

// Part ids are global too, and behave as message ids do: one that another conversation owns
// fails the save as a whole; one repeated within the save keeps its first row.
TEST_F(SessionsMessagesTest, PartIdOwnedByAnotherConversationFailsTheSave) {
  // The second part of m1 has no id and is stored as m1:p1, which the second case below then
  // claims for c2.
  ok("session_save_messages", save_args("c1", R"([{"id":"m1","parts":[{"id":"p"},{"text":"generated id"}]}])"));
  ok("session_save_messages", save_args("c2", R"([{"id":"own","parts":[{"id":"mine"}]}])"));
  const std::string before = sql("SELECT * FROM message ORDER BY id; SELECT * FROM part ORDER BY id;");
  struct Case {
    std::string messages, error;
  };
  // In the first case q is free and comes before the taken p, so a save that stopped halfway would
  // leave q behind.
  const Case cases[] = {
      {R"([{"id":"m2","parts":[{"id":"q"},{"id":"p","text":"other"}]}])",
       R"(part id "p" already belongs to conversation "c1")"},
      // An id of the form the store gives a part without one.
      {R"([{"id":"m2","parts":[{"id":"m1:p1"}]}])", R"(part id "m1:p1" already belongs to conversation "c1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages);
    EXPECT_EQ(error_of(call("session_save_messages", save_args("c2", c.messages))), c.error);
    EXPECT_EQ(sql("SELECT * FROM message ORDER BY id; SELECT * FROM part ORDER BY id;"), before);
  }

  // Within one save a repeated part id is no error: q stays with m2, and m3 is saved without a
  // part row. The earlier part "mine" is gone with the list it belonged to.
  ok("session_save_messages",
     save_args("c2", R"([{"id":"m2","parts":[{"id":"q"}]},{"id":"m3","parts":[{"id":"q"}]}])"));
  EXPECT_EQ(sql("SELECT id, message_id FROM part WHERE session_id = 'c2' ORDER BY id;"), "q|m2\n");
}

TEST_F(SessionsMessagesTest, DamagedStoredMessageFailsTheWholeLoad) {
  ok("session_save_messages", save_args("c1", R"([{"id":"m1"},{"id":"m2"}])"));
  // The damaged text is 6 characters long, so parsing fails at column 7. Message m1 is still
  // readable, but the load reports the error instead of answering a partial list.
  sql("UPDATE message SET data = '{\"id\":' WHERE id = 'm2';");
  const std::string error = error_of(call("session_load_messages", {{"id", "c1"}}));
  EXPECT_NE(error.find("parse error at line 1, column 7"), std::string::npos) << error;
  // Saving is not blocked by the damaged row, so a new save makes the conversation loadable again.
  ok("session_save_messages", save_args("c1", R"([{"id":"m1"}])"));
  EXPECT_EQ(ok("session_load_messages", {{"id", "c1"}}), json::parse(R"([{"id":"m1"}])"));
}

TEST_F(SessionsMessagesTest, LedgerRoundTrip) {
  // An unknown conversation has an empty ledger, not null as with messages.
  EXPECT_EQ(ok("session_load_ledger", {{"id", "none"}}), json::array());
  // The string "gap" is skipped but counted, so b gets position 2. The session that the ledger
  // save creates below gets 3, one past the highest position rather than the number of rows.
  ok("session_save_sessions_list", {{"sessions", json::parse(R"([{"id":"a"},"gap",{"id":"b"}])")}});
  EXPECT_EQ(ok("session_load_ledger", {{"id", "a"}}), json::array());

  ok("session_save_ledger", {{"id", "new"}, {"ledger", json::parse(R"([{"model":"x","cost":0.5,"b":1,"a":2}])")}});
  EXPECT_EQ(sql("SELECT id, title, space_id, position, created_at, updated_at FROM session WHERE id = 'new';"
                " SELECT data FROM session_ledger WHERE session_id = 'new';"),
            "new|||3|0|0\n[{\"a\":2,\"b\":1,\"cost\":0.5,\"model\":\"x\"}]\n");
  ok("session_save_ledger", {{"id", "new"}, {"ledger", json::parse("[1]")}});
  EXPECT_EQ(ok("session_load_ledger", {{"id", "new"}}), json::parse("[1]"));

  ok("session_save_ledger", {{"id", "a"}, {"ledger", json::array()}});
  EXPECT_EQ(ok("session_load_ledger", {{"id", "a"}}), json::array());
  // An empty ledger is still stored as a row, which the load cannot show because it answers an
  // empty array either way.
  EXPECT_EQ(sql("SELECT count(*) FROM session_ledger WHERE session_id = 'a';"), "1\n");
}

// The type is checked when loading, not when saving. The load error names the kind of value found,
// and saving an array over it makes the ledger loadable again.
TEST_F(SessionsMessagesTest, LedgerThatIsNotAnArrayIsStoredButCannotBeLoaded) {
  EXPECT_EQ(ok("session_save_ledger", {{"id", "a"}, {"ledger", json::object()}}), json(nullptr));
  EXPECT_EQ(error_of(call("session_load_ledger", {{"id", "a"}})),
            "invalid type: map, expected a sequence at line 1 column 1");
  ok("session_save_ledger", {{"id", "a"}, {"ledger", 5}});
  EXPECT_EQ(error_of(call("session_load_ledger", {{"id", "a"}})),
            "invalid type: integer `5`, expected a sequence at line 1 column 1");
  ok("session_save_ledger", {{"id", "a"}, {"ledger", json::array({1})}});
  EXPECT_EQ(ok("session_load_ledger", {{"id", "a"}}), json::array({1}));
}

}  // namespace
}  // namespace torvanel::sessions::testing
