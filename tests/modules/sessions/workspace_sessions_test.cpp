// Workspace sessions: adoption of a space's conversations, the two pointer tables and their
// membership checks, and the record layout of the answers.
#include <fstream>

#include "core/clock.hpp"
#include "modules/sessions/store_fixture.hpp"

namespace torvanel::sessions::testing {
namespace {

namespace fs = std::filesystem;

class SessionsWorkspaceTest : public StoreTest {
 protected:
  void save_list(std::string_view elements) { ok("session_save_sessions_list", {{"sessions", json::parse(elements)}}); }
  json adopt(std::string_view space, std::string_view title) {
    return ok("workspace_session_adopt", {{"spaceId", space}, {"title", title}});
  }
  // Compares as text through call_ordered(), so a changed member order fails a test that a
  // comparison of parsed json would let pass.
  std::string dumped(std::string_view command, json args = json::object()) {
    auto answer = call_ordered(command, std::move(args));
    return answer ? dump_json(*answer) : "error: " + answer.error();
  }

  // The store's time is pinned to 1700, which lets the tests expect exact createdAt and updatedAt
  // values.
  ScopedTestClock clock_{[] { return std::int64_t{1700}; }};
};

TEST_F(SessionsWorkspaceTest, FreshDatabaseLoadsEmpty) {
  EXPECT_EQ(dumped("workspace_session_load_all"), R"({"sessions":[],"actives":[],"activeConversations":[]})");
}

TEST_F(SessionsWorkspaceTest, AdoptionAttachesTheSpacesConversationsOnceAndThenOnlyNewOnes) {
  save_list(
      R"([{"id":"c1","spaceId":"a"},{"id":"c2","spaceId":"a"},{"id":"c3","spaceId":"a"},{"id":"b1","spaceId":"b"}])");
  // The space's active conversation is set before the adoption, which has to carry it over as the
  // active conversation of the new workspace session.
  ok("session_set_active", {{"spaceId", "a"}, {"sessionId", "c2"}});

  // The new id is "ws-" plus the space id. The count of 3 covers c1, c2 and c3; b1 belongs to
  // space b and stays unattached.
  EXPECT_EQ(
      dumped("workspace_session_adopt", {{"spaceId", "a"}, {"title", "Main"}}),
      R"({"session":{"id":"ws-a","spaceId":"a","title":"Main","kind":"shared","worktreePath":null,)"
      R"("createdAt":1700,"updatedAt":1700,"archived":false,"closed":false,"visibilityBeforeArchive":null,)"
      R"("forkedFromSessionId":null,"forkedFromConversationId":null},"reparentedConversations":3,"created":true})");
  EXPECT_EQ(sql("SELECT id, space_id, title, kind, quote(worktree_path), position, created_at, updated_at, archived,"
                " closed FROM workspace_session;"),
            "ws-a|a|Main|shared|NULL|0|1700|1700|0|0\n");
  EXPECT_EQ(sql("SELECT id, quote(workspace_session_id) FROM session ORDER BY id;"),
            "b1|NULL\nc1|'ws-a'\nc2|'ws-a'\nc3|'ws-a'\n");
  EXPECT_EQ(sql("SELECT * FROM active_conversation; SELECT * FROM active_workspace_session;"), "ws-a|c2\na|ws-a\n");

  // A second adoption finds ws-a and returns it as stored: the new title is ignored, and with
  // nothing left to attach the count is 0.
  const json again = adopt("a", "Other");
  EXPECT_EQ(again["session"]["title"], "Main");
  EXPECT_EQ(again["reparentedConversations"], 0);
  EXPECT_EQ(again["created"], false);

  // A list save inserts conversations without a workspace session; the next adoption takes them.
  save_list(R"([{"id":"c1","spaceId":"a"},{"id":"c2","spaceId":"a"},{"id":"c3","spaceId":"a"},
                {"id":"c4","spaceId":"a"},{"id":"c5","spaceId":"a"},{"id":"b1","spaceId":"b"}])");
  // Only c4 and c5 are unattached. The list save kept the membership of c1 to c3, which gives 3 +
  // 2 = 5 below, still in one workspace session.
  EXPECT_EQ(adopt("a", "Main")["reparentedConversations"], 2);
  EXPECT_EQ(
      sql("SELECT COUNT(*) FROM session WHERE workspace_session_id = 'ws-a'; SELECT COUNT(*) FROM workspace_session;"),
      "5\n1\n");
}

TEST_F(SessionsWorkspaceTest, AdoptionLeavesExistingPointersAndOtherMembershipsAlone) {
  save_list(R"([{"id":"e","spaceId":"a"},{"id":"o","spaceId":"a"},{"id":"n","spaceId":"a"},{"id":"z","spaceId":"z"}])");
  // Prepares each kind of earlier state: e has an empty membership, o belongs elsewhere and n has
  // none. Space a has a NULL workspace pointer and no active_session row, while z points to a
  // workspace session of another space and has a NULL active_session row.
  sql("UPDATE session SET workspace_session_id = '' WHERE id = 'e';"
      "UPDATE session SET workspace_session_id = 'elsewhere' WHERE id = 'o';"
      "INSERT INTO workspace_session (id, space_id, position) VALUES ('older', 'a', 4);"
      "INSERT INTO active_workspace_session VALUES ('a', NULL), ('z', 'older');"
      "INSERT INTO active_session VALUES ('z', NULL);");

  const json a = adopt("a", "");
  EXPECT_EQ(a["reparentedConversations"], 2);  // the empty text counts as none; "elsewhere" stays
  EXPECT_EQ(a["session"]["title"], "");
  // Space z has no workspace session yet, so ws-z starts at position 0, whereas ws-a follows
  // position 4 and gets 5.
  EXPECT_EQ(adopt("z", "Main")["reparentedConversations"], 1);
  EXPECT_EQ(sql("SELECT id, workspace_session_id FROM session ORDER BY id;"), "e|ws-a\nn|ws-a\no|elsewhere\nz|ws-z\n");
  // Appended after the space's last workspace session.
  EXPECT_EQ(sql("SELECT id, position FROM workspace_session ORDER BY id;"), "older|4\nws-a|5\nws-z|0\n");
  // Space a had no active conversation, so ws-a gets no pointer; z's NULL pointer is carried
  // over as NULL. Both spaces keep the workspace session pointer they had (NULL included).
  EXPECT_EQ(sql("SELECT workspace_session_id, quote(conversation_id) FROM active_conversation;"), "ws-z|NULL\n");
  EXPECT_EQ(sql("SELECT space_id, quote(session_id) FROM active_workspace_session ORDER BY space_id;"),
            "a|NULL\nz|'older'\n");
}

TEST_F(SessionsWorkspaceTest, SetCommandsCheckIdsAndMembership) {
  save_list(R"([{"id":"c1","spaceId":"a"},{"id":"free","spaceId":"a"},{"id":"b1","spaceId":"b"}])");
  adopt("a", "Main");
  adopt("b", "Main");
  // Adopting space a attached free as well. Detaching it leaves a conversation of the right space
  // outside ws-a, so the refusal below must come from the membership check and not from the space.
  sql("UPDATE session SET workspace_session_id = NULL WHERE id = 'free';");
  // One character over the longest id accepted, which is 128.
  const std::string long_id(129, 'x');

  struct Case {
    std::string command;
    json args;
    std::string expected;  // "ok: null" or the error
  };
  // An empty sessionId is looked up like any other id and fails on membership; it does not mean
  // none. An empty spaceId breaks the id rule instead. The accepted calls come last, so every
  // refusal runs against the pointers the two adoptions left.
  const std::vector<Case> cases = {
      {"workspace_session_set_active",
       {{"spaceId", "a"}, {"sessionId", ""}},
       "workspace session  does not belong to space a"},
      {"workspace_session_set_active",
       {{"spaceId", "a"}, {"sessionId", "ws-b"}},
       "workspace session ws-b does not belong to space a"},
      {"workspace_session_set_active", {{"spaceId", "a/b"}, {"sessionId", "ws-a"}}, R"(invalid space_id: "a/b")"},
      {"workspace_session_set_active", {{"spaceId", ""}}, R"(invalid space_id: "")"},
      {"workspace_session_set_active_conversation",
       {{"workspaceSessionId", "ws-a"}, {"conversationId", "free"}},
       "conversation free does not belong to workspace session ws-a"},
      {"workspace_session_set_active_conversation",
       {{"workspaceSessionId", "ws-a"}, {"conversationId", "b1"}},
       "conversation b1 does not belong to workspace session ws-a"},
      {"workspace_session_set_active_conversation",
       {{"workspaceSessionId", "ws-a"}, {"conversationId", long_id}},
       "invalid session_id: \"" + long_id + "\""},
      {"workspace_session_adopt", {{"spaceId", long_id}, {"title", "Main"}}, "invalid space_id: \"" + long_id + "\""},
      {"workspace_session_set_active", {{"spaceId", "a"}, {"sessionId", "ws-a"}}, "ok: null"},
      {"workspace_session_set_active_conversation",
       {{"workspaceSessionId", "ws-a"}, {"conversationId", "c1"}},
       "ok: null"},
  };
  for (const auto& c : cases) {
    // Taken anew for each case because accepted calls change the tables. The row count is there to
    // catch a refused adoption that still inserted a workspace session.
    const std::string before =
        sql("SELECT * FROM active_workspace_session; SELECT * FROM active_conversation;"
            "SELECT COUNT(*) FROM workspace_session;");
    EXPECT_EQ(error_of(call(c.command, c.args)), c.expected) << c.command << " " << c.args.dump();
    if (c.expected != "ok: null") {
      EXPECT_EQ(sql("SELECT * FROM active_workspace_session; SELECT * FROM active_conversation;"
                    "SELECT COUNT(*) FROM workspace_session;"),
                before)
          << "a refused call changed a pointer: " << c.args.dump();
    }
  }

  // None is stored as NULL, for any workspace session id (one that does not exist included).
  ok("workspace_session_set_active", {{"spaceId", "a"}, {"sessionId", nullptr}});
  // Leaving out conversationId means the same as the explicit null above. With nothing to check
  // for membership, the row is stored even though no workspace session "nowhere" exists.
  ok("workspace_session_set_active_conversation", {{"workspaceSessionId", "nowhere"}});
  EXPECT_EQ(sql("SELECT space_id, quote(session_id) FROM active_workspace_session ORDER BY space_id;"
                "SELECT workspace_session_id, quote(conversation_id) FROM active_conversation ORDER BY 1;"),
            "a|NULL\nb|'ws-b'\nnowhere|NULL\nws-a|'c1'\n");
  // The text is cut at "actives" to leave out the session records. Here ws-a comes before nowhere,
  // the order in which the rows were added, while the query above sorts them by id.
  const std::string all = dumped("workspace_session_load_all");
  EXPECT_EQ(all.substr(all.find("\"actives\"")),
            R"("actives":[{"spaceId":"a","sessionId":null},{"spaceId":"b","sessionId":"ws-b"}],)"
            R"("activeConversations":[{"workspaceSessionId":"ws-a","conversationId":"c1"},)"
            R"({"workspaceSessionId":"nowhere","conversationId":null}]})");
}

TEST_F(SessionsWorkspaceTest, LongestSpaceIdGivesAWorkspaceSessionIdOutsideTheIdRule) {
  const std::string space(128, 's');
  // "ws-" and 128 characters make 131, longer than the id rule allows for a space id. The commands
  // below must accept it all the same, or a space with the longest id could be adopted but not
  // used afterwards.
  const std::string id = "ws-" + space;
  save_list(R"([{"id":"c1","spaceId":")" + space + R"("}])");
  EXPECT_EQ(adopt(space, "Main")["session"]["id"], id);
  ok("workspace_session_set_active", {{"spaceId", space}, {"sessionId", id}});
  ok("workspace_session_set_active_conversation", {{"workspaceSessionId", id}, {"conversationId", "c1"}});
  ok("workspace_session_save_layout",
     {{"workspaceSessionId", id}, {"layoutJson", R"({"root":1})"}, {"focusedLeafId", 1}});
  EXPECT_EQ(ok("workspace_session_load_layout", {{"workspaceSessionId", id}})["layoutJson"], R"({"root":1})");
}

TEST_F(SessionsWorkspaceTest, LoadOrdersBySpaceThenPositionAndRefusesMistypedColumns) {
  ok("workspace_session_load_all");  // creates the file
  // The rows go in out of order, and a-only has the highest position, so it can only come first if
  // the space is compared before the position. An archived value of 7 checks that a nonzero number
  // other than 1 also reads as true.
  sql("INSERT INTO workspace_session (id, space_id, position, archived, closed, visibility_before_archive) VALUES"
      " ('b-late', 'b', 3, 0, 0, NULL), ('b-early', 'b', 1, 7, 1, 'visible'), ('a-only', 'a', 9, 0, 0, NULL);");
  const json all = ok("workspace_session_load_all");
  ASSERT_EQ(all["sessions"].size(), 3u);
  EXPECT_EQ(all["sessions"][0]["id"], "a-only");
  EXPECT_EQ(all["sessions"][1]["id"], "b-early");
  EXPECT_EQ(all["sessions"][1]["archived"], true);
  EXPECT_EQ(all["sessions"][1]["closed"], true);
  EXPECT_EQ(all["sessions"][1]["visibilityBeforeArchive"], "visible");
  EXPECT_EQ(all["sessions"][2]["id"], "b-late");

  // SQLite keeps text that does not look like a number as text even in a numeric column, so the
  // load meets a wrong type. That one row fails the whole answer instead of being skipped. Index 5
  // counts from zero in the record's order: id, spaceId, title, kind, worktreePath, createdAt.
  sql("UPDATE workspace_session SET created_at = 'soon' WHERE id = 'b-late';");
  EXPECT_EQ(error_of(call("workspace_session_load_all")), "invalid column type Text at index 5, name: created_at");
}

TEST_F(SessionsWorkspaceTest, AFailedOpenIsReportedBeforeAnInvalidId) {
  const fs::path in_the_way = home_.home() / "data-file";
  // A plain file where the data home should be makes every open fail, whatever the arguments are.
  std::ofstream(in_the_way) << "not a folder";
  torvanel::testing::ScopedEnv data_home("XDG_DATA_HOME", in_the_way.string());
  // The space id "a/b" would be refused by itself as invalid. Getting the open error instead shows
  // that the store is opened before the ids are checked, an order that callers can see in the
  // error text.
  for (const char* command : {"workspace_session_adopt", "workspace_session_set_active"})
    EXPECT_EQ(error_of(call(command, {{"spaceId", "a/b"}, {"title", "t"}})), "Not a directory (os error 20)")
        << command;
  // The same order holds for a conversation id that breaks the rule.
  EXPECT_EQ(error_of(call("workspace_session_set_active_conversation",
                          {{"workspaceSessionId", "w"}, {"conversationId", "a/b"}})),
            "Not a directory (os error 20)");
  EXPECT_EQ(error_of(call("workspace_session_save_layout",
                          {{"workspaceSessionId", "w"}, {"layoutJson", "[]"}, {"focusedLeafId", 0}})),
            "Not a directory (os error 20)");
}

}  // namespace
}  // namespace torvanel::sessions::testing
