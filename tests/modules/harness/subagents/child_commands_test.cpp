// The child session commands: list, load and cancel through torvanel-call --stdio over
// children files on disk; cancelling a whole session in process (an injected clock for the
// stop marker); and the stored-message conversion and agent-key rule they rely on.
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/permissions/session_permissions.hpp"
#include "support/command_call.hpp"
#include "support/harness_files.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// This is 2026-03-07T09:05:01.042Z in milliseconds. CancelSession's clock returns it, so the stop
// marker's content can be compared exactly.
constexpr std::int64_t kMarch7 = 1772874301042;

using testing::write_children;

// The ancestors run from the root down to the direct parent, so a grandchild of chat-1 through
// sub-a has {"chat-1", "sub-a"}.
ChildSessionRecord record(const std::string& id, std::string parent, std::vector<std::string> ancestors,
                          std::string created_at, ChildSessionStatus status = ChildSessionStatus::Idle) {
  ChildSessionRecord r = testing::child_record(id, std::move(parent), std::move(ancestors));
  r.status = status;
  // Both times get the one value, so a test that checks list order can't tell which of the two is
  // sorted on.
  r.created_at = r.updated_at = std::move(created_at);
  return r;
}

// Keeps the list's order, because the tests check the order of the ids as well as which ids are
// there.
std::vector<std::string> ids_of(const json& list) {
  std::vector<std::string> ids;
  for (const auto& item : list) ids.push_back(item["id"]);
  return ids;
}

// The steps depend on their order: one tool object serves all the calls, and a file read by an
// earlier call leaves its children in memory for later ones.
TEST(ChildSessionCommands, ListLoadAndCancelThroughTheCommandLine) {
  testing::TempHome home;
  // chat-1: a, then b and c in the same millisecond; a's own child g; chat-2's x, chat-3's y.
  write_children("chat-1",
                 {record("sub-a", "chat-1", {"chat-1"}, "2026-03-07T09:00:00.000Z"),
                  record("sub-b", "chat-1", {"chat-1"}, "2026-03-07T09:05:00.000Z", ChildSessionStatus::Completed),
                  record("sub-c", "chat-1", {"chat-1"}, "2026-03-07T09:05:00.000Z")});
  // The grandchild is stored under its direct parent, sub-a, not under the root. That is why
  // chat-1 can't load it until sub-a's file has been read.
  write_children("sub-a", {record("sub-g", "sub-a", {"chat-1", "sub-a"}, "2026-03-07T09:06:00.000Z")});
  write_children("chat-2", {record("sub-x", "chat-2", {"chat-2"}, "2026-03-07T09:07:00.000Z")});
  // No list or load below names chat-3, so sub-y stays on disk only, which the first cancel needs.
  write_children("chat-3", {record("sub-y", "chat-3", {"chat-3"}, "2026-03-07T09:08:00.000Z")});

  testing::StdioCall tool(home.home());
  // A line without a result is reported together with its command and comes back as null, so the
  // caller's own comparison fails too.
  auto result = [&](const std::string& command, json args) {
    json line = tool.call(command, args);
    EXPECT_TRUE(line.contains("result")) << command << " " << line.dump();
    return line.value("result", json());
  };
  // A call that succeeds against expectation yields "(no error)", so the comparison fails with a
  // readable text.
  auto error = [&](const std::string& command, json args) {
    json line = tool.call(command, args);
    return line.value("error", json("(no error)")).get<std::string>();
  };

  // An unknown parent gives an empty list, not an error.
  EXPECT_EQ(result("harness_list_child_sessions", {{"parentSessionId", "nobody"}}), json::array());
  // Only in its own parent's file, which nobody has read yet.
  EXPECT_EQ(error("harness_load_child_session", {{"parentSessionId", "chat-1"}, {"childId", "sub-g"}}),
            "Child session 'sub-g' not found");

  const json listed = result("harness_list_child_sessions", {{"parentSessionId", "chat-1"}});
  // Newest first: sub-a from 09:00 comes last. sub-b and sub-c tie at 09:05, and sub-c, later in
  // both id and file order, goes first. sub-g is absent because only direct children are listed.
  EXPECT_EQ(ids_of(listed), (std::vector<std::string>{"sub-c", "sub-b", "sub-a"}));
  for (const auto& item : listed) EXPECT_FALSE(item.contains("history")) << item.dump();
  // Besides checking the ids, this call is what brings sub-g into memory for the load that
  // follows.
  EXPECT_EQ(ids_of(result("harness_list_child_sessions", {{"parentSessionId", "sub-a"}})),
            std::vector<std::string>{"sub-g"});

  // Now in memory: the root's id finds the grandchild, history and all.
  const json grandchild = result("harness_load_child_session", {{"parentSessionId", "chat-1"}, {"childId", "sub-g"}});
  EXPECT_EQ(grandchild["id"], "sub-g");
  EXPECT_EQ(grandchild["history"], json::parse(R"([{"role":"user","content":"look at sub-g"}])"));
  // chat-2 is not among sub-g's ancestors. The answer is the same as for an id that doesn't exist,
  // so it doesn't reveal that the child is there.
  EXPECT_EQ(error("harness_load_child_session", {{"parentSessionId", "chat-2"}, {"childId", "sub-g"}}),
            "Child session 'sub-g' not found");

  // The cancel reads no file: a child only on disk is not found.
  EXPECT_EQ(error("harness_cancel_child_session", {{"parentSessionId", "chat-3"}, {"childId", "sub-y"}}),
            "CHILD_NOT_FOUND: 'sub-y'");
  // Another tree's child (in memory since chat-2's file was read above): refused, untouched.
  EXPECT_EQ(error("harness_cancel_child_session", {{"parentSessionId", "chat-1"}, {"childId", "sub-x"}}),
            "UNAUTHORIZED: 'chat-1' does not own 'sub-x'");
  EXPECT_EQ(result("harness_load_child_session", {{"parentSessionId", "chat-2"}, {"childId", "sub-x"}})["status"],
            "idle");

  // A finished child: "cancelled" all the same, its record unchanged.
  const json cancelled = result("harness_cancel_child_session", {{"parentSessionId", "chat-1"}, {"childId", "sub-b"}});
  // The lookups below use [] on a const value, which needs an object with those keys, so the test
  // stops here if there is none.
  ASSERT_TRUE(cancelled.is_object());
  // The outer status is the answer to the request; the child's own status further down still says
  // how it really ended.
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_EQ(cancelled["sessionId"], "chat-1");
  EXPECT_EQ(cancelled["childSessionId"], "sub-b");
  EXPECT_EQ(cancelled["wasRunning"], false);
  EXPECT_EQ(cancelled["child"]["status"], "completed");
  EXPECT_FALSE(cancelled["child"].contains("completedAt")) << "no completion time was added";
}

// Calls the command in process, so a test can put children and turns into the state beforehand and
// look at the same state afterwards. Members are built in the order written: the temporary home
// and the clock are in place before the context and the state.
struct CancelSession : ::testing::Test {
  testing::TempHome home;
  ScopedTestClock clock{[] { return kMarch7; }};
  host::AppContext ctx;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  static constexpr auto kRows = commands();
  // The context shares ownership of the state, so the command and the test work on one object. A
  // constructor can't use ASSERT, hence EXPECT.
  CancelSession() { EXPECT_TRUE(ctx.states.manage(state)); }

  Result<json> cancel(const std::string& session) {
    return testing::call_command(kRows, "harness_cancel_session", {{"sessionId", session}}, ctx);
  }
  // Only bookkeeping, no thread or turn is started. The record's status and the entry's flag must
  // both say running, and both maps are filled under one lock so they are never seen out of step.
  void add_running(ChildSessionRecord r) {
    r.status = ChildSessionStatus::Running;
    std::lock_guard lock(state->subagents->mutex);
    AgentEntry entry = agent_entry_for(r);
    entry.running = true;
    state->subagents->agents.insert_or_assign(r.id, std::move(entry));
    state->subagents->children.insert_or_assign(r.id, r);
  }
  // The id must have been added before, since at() throws for an unknown one.
  bool running(const std::string& id) {
    std::lock_guard lock(state->subagents->mutex);
    return state->subagents->agents.at(id).running;
  }
  ChildSessionStatus status(const std::string& id) { return get_child_record(*state->subagents, id)->status; }
};

// The ids "a/b" and "a_b" differ only in a character that can't stand in a file name, so a marker
// name that merely swapped the slash for an underscore would make them collide.
TEST_F(CancelSession, WithoutATurnItStillMarksAndInterruptsTheTree) {
  add_running(record("sub-1", "a/b", {"a/b"}, "2026-03-07T09:00:00.000Z"));
  add_running(record("sub-2", "sub-1", {"a/b", "sub-1"}, "2026-03-07T09:00:00.000Z"));
  add_running(record("sub-9", "a_b", {"a_b"}, "2026-03-07T09:00:00.000Z"));

  auto answer = cancel("a/b");
  ASSERT_TRUE(answer) << answer.error();
  // False means that no turn was running. The children are interrupted and the marker is written
  // regardless.
  EXPECT_EQ(*answer, false);
  const auto marker = session_stop_marker_path(*state->journal, "a/b");
  ASSERT_TRUE(marker);
  // The marker holds the bare decimal milliseconds, "1772874301042", with no line break.
  EXPECT_EQ(testing::read_text(*marker), std::to_string(kMarch7));
  for (const char* id : {"sub-1", "sub-2"}) {
    EXPECT_FALSE(running(id)) << id;
    EXPECT_EQ(status(id), ChildSessionStatus::Cancelled) << id;
  }
  EXPECT_TRUE(running("sub-9"));  // another session's tree

  // "a_b" is another session: a marker of its own beside the first.
  ASSERT_TRUE(cancel("a_b"));
  const auto other = session_stop_marker_path(*state->journal, "a_b");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *marker);
  EXPECT_TRUE(fs::exists(*marker));
  EXPECT_TRUE(fs::exists(*other));
  // Shows that sub-9 could be interrupted all along, so its survival of the first cancel was down
  // to the session id.
  EXPECT_FALSE(running("sub-9"));
}

TEST_F(CancelSession, ARunningTurnIsCancelledAndReported) {
  const RunningTurn turn = register_running_turn(*state->running_turns, "chat-1");
  auto answer = cancel("chat-1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, true);
  // The token held by the turn sees the cancel made through the registry, so the two share one
  // state.
  EXPECT_TRUE(turn.cancel.is_cancelled());
}

TEST(ChildMessages, StoredMessagesBecomeChatMessages) {
  struct Case {
    json content;
    std::string text;
  };
  // Null and the empty string both become empty text, a string is taken without quotes, and other
  // values become compact JSON. The nested braces in the last case build the object {"a":1}.
  for (const auto& c : std::vector<Case>{{nullptr, ""}, {"", ""}, {"x", "x"}, {42, "42"}, {{{"a", 1}}, R"({"a":1})"}}) {
    ChildMessage stored{.role = "assistant", .content = c.content, .name = "n"};
    const ChatMessage message = chat_message_from_child(stored);
    EXPECT_EQ(message.content, c.text) << c.content.dump();
    EXPECT_EQ(message.role, "assistant");
    EXPECT_EQ(message.name, "n");
    EXPECT_FALSE(message.tool_call_id);
    EXPECT_TRUE(message.images.empty());
    // A message stored without calls must have no call list at all, not an empty one.
    EXPECT_FALSE(message.tool_calls);
  }
  ChildMessage call{.role = "assistant",
                    .content = nullptr,
                    .tool_calls = std::vector<ChildToolCall>{{"c1", "custom", {"read", "{}"}},
                                                             {"c2", "function", {"grep", "not json"}}}};
  const ChatMessage message = chat_message_from_child(call);
  ASSERT_TRUE(message.tool_calls);
  ASSERT_EQ(message.tool_calls->size(), 2u);
  EXPECT_EQ((*message.tool_calls)[0].id, "c1");
  EXPECT_EQ((*message.tool_calls)[0].name, "read");
  // Arguments are stored as text and parsed here: "{}" becomes an empty object.
  EXPECT_EQ((*message.tool_calls)[0].arguments, json::object());
  // Text that doesn't parse is kept as a JSON string, so nothing the model wrote is lost and no
  // error is raised.
  EXPECT_EQ((*message.tool_calls)[1].arguments, json("not json"));
}

TEST(ChildMessages, AgentKeysCompareExactBytes) {
  ChildSessionRecord r;
  r.root_session_id = "chat-1";
  r.name = "Reviewer";
  EXPECT_TRUE(same_agent_key(r, "chat-1", "Reviewer"));
  EXPECT_FALSE(same_agent_key(r, "chat-1", "reviewer"));
  EXPECT_FALSE(same_agent_key(r, "chat-2", "Reviewer"));
  // A trailing space is enough to make another key; names are neither trimmed nor case-folded.
  EXPECT_FALSE(same_agent_key(r, "chat-1", "Reviewer "));
}

}  // namespace
}  // namespace torvanel::harness
