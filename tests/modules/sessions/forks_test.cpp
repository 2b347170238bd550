// Forks of conversations and workspace sessions: what is copied, the request-id record, and
// the all-or-nothing rule (row counts read with the sqlite3 tool).
#include <future>
#include <set>

#include "core/clock.hpp"
#include "modules/sessions/store_fixture.hpp"

namespace torvanel::sessions::testing {
namespace {

class SessionsForkTest : public StoreTest {
 protected:
  // Space "s" with conversations c1 and other, both in the default workspace session ws-s.
  // c1's messages sit at positions 0, 2, 3, 4 (a skipped element leaves a gap); m0 has two
  // parts, one of them with a non-default verbose flag and overflow reference.
  SessionsForkTest() {
    ok("session_save_sessions_list",
       {{"sessions", json::parse(R"([{"id":"c1","spaceId":"s"},{"id":"other","spaceId":"s"}])")}});
    ok("session_save_messages", {{"id", "c1"}, {"messages", json::parse(R"([
      {"id":"m0","role":"user","createdAt":10,"parts":[{"id":"p-a","text":"first"},{"text":"second"}]},
      "skipped",
      {"id":"m1","role":"assistant","createdAt":11},
      {"id":"m2","role":"user","createdAt":12,"parts":[{"id":"p-c","text":"third"}]},
      {"id":"m3","role":"assistant","createdAt":13,"parts":[{"id":"p-d"}]}
    ])")}});
    ok("session_save_messages", {{"id", "other"}, {"messages", json::parse(R"([{"id":"o0","role":"user"}])")}});
    ok("workspace_session_adopt", {{"spaceId", "s"}, {"title", "Main"}});
    sql("UPDATE part SET verbose = 0, overflow_ref = 'spill-1' WHERE id = 'p-a';");
  }

  json conversation_fork_args(std::string_view request, std::string_view new_id, std::string_view boundary,
                              std::string_view source = "c1") {
    return {{"requestId", request},        {"sourceConversationId", source},
            {"newConversationId", new_id}, {"boundaryMessageId", boundary},
            {"boundaryIndex", 42},         {"title", "Fork"}};
  }
  json session_fork_args(std::string_view request, std::string_view new_session, std::string_view new_conversation,
                         std::string_view boundary, std::string_view source = "ws-s") {
    return {{"requestId", request},
            {"sourceSessionId", source},
            {"newSessionId", new_session},
            {"newConversationId", new_conversation},
            {"boundaryMessageId", boundary},
            {"boundaryIndex", 3},
            {"title", "Branch"}};
  }
  std::string dumped(std::string_view command, json args) {
    auto answer = call_ordered(command, std::move(args));
    return answer ? dump_json(*answer) : "error: " + answer.error();
  }
  // The copied messages of a conversation with everything but their ids and owner.
  std::string message_rows(std::string_view conversation) const {
    return sql("SELECT id, role, position, time_created, data FROM message WHERE session_id = '" +
               std::string(conversation) + "' ORDER BY position;");
  }
  std::string part_rows(std::string_view conversation) const {
    return sql("SELECT id, message_id, position, verbose, quote(overflow_ref), data FROM part WHERE session_id = '" +
               std::string(conversation) + "' ORDER BY message_id, position;");
  }
  std::string row_counts() const {
    return sql(
        "SELECT (SELECT COUNT(*) FROM session), (SELECT COUNT(*) FROM message), (SELECT COUNT(*) FROM part),"
        " (SELECT COUNT(*) FROM workspace_session), (SELECT COUNT(*) FROM workspace_session_layout),"
        " (SELECT COUNT(*) FROM fork_request), (SELECT COUNT(*) FROM active_session),"
        " (SELECT COUNT(*) FROM active_workspace_session), (SELECT COUNT(*) FROM active_conversation);");
  }

  ScopedTestClock clock_{[] { return std::int64_t{500}; }};
};

TEST_F(SessionsForkTest, ConversationForkCopiesUpToTheBoundaryMessage) {
  struct Case {
    std::string boundary;
    int copied;
  };
  for (const auto& [boundary, copied] : std::vector<Case>{{"m0", 1}, {"m2", 3}, {"m3", 4}}) {
    const std::string fork = "f-" + boundary;
    EXPECT_EQ(dumped("conversation_fork", conversation_fork_args("req-" + boundary, fork, boundary)),
              R"({"conversationId":")" + fork + R"(","messageCount":)" + std::to_string(copied) +
                  R"(,"alreadyExisted":false})");
  }
  // New ids number the copies without gaps; positions, roles, times and data are the source's.
  EXPECT_EQ(message_rows("f-m2"), "f-m2-m0|user|0|10|" + sql("SELECT data FROM message WHERE id = 'm0';") +
                                      "f-m2-m1|assistant|2|11|" + sql("SELECT data FROM message WHERE id = 'm1';") +
                                      "f-m2-m2|user|3|12|" + sql("SELECT data FROM message WHERE id = 'm2';"));
  EXPECT_EQ(part_rows("f-m2"),
            "f-m2-m0-p0|f-m2-m0|0|0|'spill-1'|{\"id\":\"p-a\",\"text\":\"first\"}\n"
            "f-m2-m0-p1|f-m2-m0|1|1|NULL|{\"text\":\"second\"}\n"
            "f-m2-m2-p0|f-m2-m2|0|1|NULL|{\"id\":\"p-c\",\"text\":\"third\"}\n");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM message WHERE session_id = 'f-m0'; SELECT COUNT(*) FROM part WHERE session_id = "
                "'f-m3';"),
            "1\n4\n");
  // The source is untouched.
  EXPECT_EQ(sql("SELECT group_concat(id) FROM (SELECT id FROM message WHERE session_id = 'c1' ORDER BY position);"),
            "m0,m1,m2,m3\n");

  // boundaryIndex is stored as given; the new conversation shares position 0 and joins the
  // source's workspace session.
  EXPECT_EQ(sql("SELECT id, title, space_id, position, created_at, updated_at, workspace_session_id,"
                " forked_from_conversation_id, forked_from_session_id, forked_from_message_id, boundary_index,"
                " forked_at, quote(data), quote(snapshot_hash) FROM session WHERE id IN ('c1', 'f-m2') ORDER BY id;"),
            "c1||s|0|0|0|ws-s||||||NULL|NULL\n"
            "f-m2|Fork|s|0|500|500|ws-s|c1|ws-s|m2|42|500|NULL|NULL\n");
  EXPECT_EQ(sql("SELECT request_id, conversation_id, quote(session_id), created_at FROM fork_request ORDER BY 1;"),
            "req-m0|f-m0|NULL|500\nreq-m2|f-m2|NULL|500\nreq-m3|f-m3|NULL|500\n");

  // A source in no workspace session (the empty text means none) gives a fork in none.
  sql("UPDATE session SET workspace_session_id = '' WHERE id = 'other';");
  ok("conversation_fork", conversation_fork_args("req-o", "f-o", "o0", "other"));
  EXPECT_EQ(sql("SELECT quote(workspace_session_id), quote(forked_from_session_id) FROM session WHERE id = 'f-o';"),
            "NULL|NULL\n");
}

TEST_F(SessionsForkTest, ARecordedRequestAnswersItsForkWithoutWriting) {
  ok("conversation_fork", conversation_fork_args("once", "f", "m2"));
  const std::string counts = row_counts();
  EXPECT_EQ(dumped("conversation_fork", conversation_fork_args("once", "g", "m0", "other")),
            R"({"conversationId":"f","messageCount":3,"alreadyExisted":true})");
  // A session fork with a conversation fork's request answers no workspace session.
  EXPECT_EQ(dumped("session_fork", session_fork_args("once", "ws-g", "g", "m0")),
            R"({"sessionId":"","conversationId":"f","messageCount":3,"alreadyExisted":true})");
  EXPECT_EQ(row_counts(), counts);

  // The count is the recorded conversation's current one.
  ok("session_delete_session_data", {{"id", "f"}});
  EXPECT_EQ(ok("conversation_fork", conversation_fork_args("once", "f", "m2"))["messageCount"], 0);

  ok("session_fork", session_fork_args("twice", "ws-t", "t", "m1"));
  EXPECT_EQ(dumped("conversation_fork", conversation_fork_args("twice", "h", "m0")),
            R"({"conversationId":"t","messageCount":2,"alreadyExisted":true})");
  EXPECT_EQ(dumped("session_fork", session_fork_args("twice", "ws-h", "h", "m0")),
            R"({"sessionId":"ws-t","conversationId":"t","messageCount":2,"alreadyExisted":true})");
}

TEST_F(SessionsForkTest, CallsWithOneRequestIdArrivingTogetherForkOnce) {
  std::vector<std::future<Result<json>>> answers;
  for (int i = 0; i < 6; ++i)
    answers.push_back(std::async(std::launch::async, [this, i] {
      const std::string id = "f" + std::to_string(i);
      return i % 2 ? call("session_fork", session_fork_args("same", "ws-" + id, id, "m1"))
                   : call("conversation_fork", conversation_fork_args("same", id, "m1"));
    }));
  int fresh = 0;
  std::set<std::string> conversations;
  for (auto& answer : answers) {
    const auto result = answer.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    fresh += (*result)["alreadyExisted"] == false;
    conversations.insert((*result)["conversationId"]);
  }
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(conversations.size(), 1u);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM fork_request; SELECT COUNT(*) FROM session WHERE forked_at IS NOT NULL;"),
            "1\n1\n");
}

TEST_F(SessionsForkTest, SessionForkMakesAWorkspaceSessionWithTheLayoutAndFocusReset) {
  ok("workspace_session_save_layout",
     {{"workspaceSessionId", "ws-s"}, {"layoutJson", R"( {"root":{"split":[1,2]}} )"}, {"focusedLeafId", 5}});
  const std::string pointers =
      sql("SELECT * FROM active_session; SELECT * FROM active_workspace_session;"
          "SELECT * FROM active_conversation;");
  auto args = session_fork_args("r1", "ws-f", "cf", "m2");
  args["worktreePath"] = "";  // any string, the empty one included, makes a worktree session
  EXPECT_EQ(dumped("session_fork", args),
            R"({"sessionId":"ws-f","conversationId":"cf","messageCount":3,"alreadyExisted":false})");
  EXPECT_EQ(sql("SELECT id, space_id, title, kind, quote(worktree_path), position, created_at, updated_at, archived,"
                " closed, quote(visibility_before_archive), forked_from_session_id, forked_from_conversation_id"
                " FROM workspace_session WHERE id = 'ws-f';"),
            "ws-f|s|Branch|worktree|''|0|500|500|0|0|NULL|ws-s|c1\n");
  EXPECT_EQ(
      sql("SELECT id, title, space_id, position, created_at, workspace_session_id, forked_from_conversation_id,"
          " forked_from_session_id, forked_from_message_id, boundary_index, forked_at FROM session WHERE id = 'cf';"),
      "cf|Branch|s|0|500|ws-f|c1|ws-s|m2|3|500\n");
  EXPECT_EQ(sql("SELECT * FROM workspace_session_layout ORDER BY workspace_session_id;"),
            "ws-f| {\"root\":{\"split\":[1,2]}} |1|500\nws-s| {\"root\":{\"split\":[1,2]}} |5|500\n");
  EXPECT_EQ(sql("SELECT * FROM fork_request;"), "r1|cf|ws-f|500\n");
  // A fork shows nothing by itself.
  EXPECT_EQ(
      sql("SELECT * FROM active_session; SELECT * FROM active_workspace_session; SELECT * FROM active_conversation;"),
      pointers);
}

TEST_F(SessionsForkTest, SessionForkForksWhicheverConversationHoldsTheBoundary) {
  // A workspace session of space t without a layout, and a conversation of no workspace
  // session whose space cannot be read as text.
  sql("INSERT INTO workspace_session (id, space_id, position) VALUES ('bare', 't', 2);");
  ok("session_save_messages", {{"id", "loose"}, {"messages", json::parse(R"([{"id":"l0"},{"id":"l1"}])")}});
  sql("UPDATE session SET space_id = x'41' WHERE id = 'loose';");

  ok("session_fork", session_fork_args("r1", "ws-1", "k1", "m0", "bare"));  // c1, of workspace session ws-s
  ok("session_fork", session_fork_args("r2", "ws-2", "k2", "l1", "bare"));
  EXPECT_EQ(sql("SELECT id, space_id, kind, quote(worktree_path), forked_from_conversation_id FROM workspace_session"
                " WHERE id IN ('ws-1', 'ws-2') ORDER BY id;"),
            "ws-1|t|shared|NULL|c1\nws-2|t|shared|NULL|loose\n");
  EXPECT_EQ(sql("SELECT id, space_id, workspace_session_id, forked_from_conversation_id FROM session"
                " WHERE id IN ('k1', 'k2') ORDER BY id;"),
            "k1|s|ws-1|c1\nk2|t|ws-2|loose\n");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM message WHERE session_id = 'k2'; SELECT COUNT(*) FROM workspace_session_layout;"),
            "2\n0\n");
  // Forks come first in their space's list: they sit at position 0.
  const json all = ok("workspace_session_load_all");
  std::vector<std::string> order;
  for (const auto& s : all["sessions"])
    if (s["spaceId"] == "t") order.push_back(s["id"]);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), "bare");
}

TEST_F(SessionsForkTest, EveryFailureLeavesNoRowOfTheFork) {
  // Ids that the copies would need, held by another conversation.
  ok("session_save_messages",
     {{"id", "holder"}, {"messages", json::parse(R"([{"id":"c2-m0"},{"id":"h1","parts":[{"id":"c3-m0-p0"}]}])")}});
  auto worktree = session_fork_args("r", "ws-n", "c2", "m0");
  worktree["worktreePath"] = "/w";

  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"conversation_fork", conversation_fork_args("r", "c1", "m0"),
       "failed to create forked conversation: UNIQUE constraint failed: session.id"},
      {"conversation_fork", conversation_fork_args("r", "c2", "m3"),
       "failed to copy message: UNIQUE constraint failed: message.id"},
      {"conversation_fork", conversation_fork_args("r", "c3", "m3"),
       "failed to copy part: UNIQUE constraint failed: part.id"},
      {"conversation_fork", conversation_fork_args("r", "n", "o0"), "boundary message o0 does not belong to c1"},
      {"conversation_fork", conversation_fork_args("r", "n", "gone"), "boundary message gone does not belong to c1"},
      {"conversation_fork", conversation_fork_args("r", "n", "m0", "nope"), "source conversation not found: nope"},
      {"conversation_fork", conversation_fork_args("r", "a/b", "m0"), R"(invalid session_id: "a/b")"},
      {"conversation_fork", conversation_fork_args("r", "", "m0"), R"(invalid session_id: "")"},
      {"session_fork", session_fork_args("r", "ws-s", "n", "m0"),
       "failed to create forked session: UNIQUE constraint failed: workspace_session.id"},
      {"session_fork", session_fork_args("r", "ws-n", "other", "m0"),
       "failed to create forked conversation: UNIQUE constraint failed: session.id"},
      {"session_fork", worktree, "failed to copy message: UNIQUE constraint failed: message.id"},
      {"session_fork", session_fork_args("r", "ws-n", "c3", "m0"),
       "failed to copy part: UNIQUE constraint failed: part.id"},
      {"session_fork", session_fork_args("r", "ws-n", "n", "m0", "nope"), "source session not found: nope"},
      {"session_fork", session_fork_args("r", "ws-n", "n", "gone"), "boundary message not found: gone"},
      {"session_fork", session_fork_args("r", "ws-n", "../x", "m0"), R"(invalid session_id: "../x")"},
  };
  const std::string counts = row_counts();
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call(c.command, c.args)), c.error) << c.command << " " << c.args.dump();
    EXPECT_EQ(row_counts(), counts) << c.command << " " << c.args.dump();
  }
  // A mistyped boundary index is the argument error.
  auto fraction = conversation_fork_args("r", "n", "m0");
  fraction["boundaryIndex"] = 1.0;
  EXPECT_TRUE(error_of(call("conversation_fork", fraction))
                  .starts_with("invalid args `boundaryIndex` for command `conversation_fork`: "));

  // Nothing was recorded, so the request forks afresh.
  EXPECT_EQ(ok("session_fork", session_fork_args("r", "ws-n", "n", "m3"))["alreadyExisted"], false);
  EXPECT_EQ(sql("SELECT * FROM fork_request;"), "r|n|ws-n|500\n");
}

}  // namespace
}  // namespace torvanel::sessions::testing
