// harness_followup_child_session over children files on disk, the loopback fake provider as
// the child's model: through torvanel-call --stdio for the answers, refusals and journals, and
// in process where a run has to be caught while it runs (a second follow-up, a cancel).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/atomic_file.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "support/command_call.hpp"
#include "support/fake_provider.hpp"
#include "support/harness_files.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::stream_reply;

using testing::children_file;
using testing::journal_events;
using testing::write_children;

// A finished child with one run of three and its model.
ChildSessionRecord record(const std::string& id, std::string parent, std::vector<std::string> ancestors) {
  // The ancestors run from the root session down to the direct parent, which comes last: sub-g has
  // chat-1, then sub-a.
  ChildSessionRecord r = testing::child_record(id, std::move(parent), std::move(ancestors));
  r.objective = "review " + id;
  r.status = ChildSessionStatus::Completed;
  r.created_at = r.updated_at = "2026-03-07T09:00:00.000Z";
  r.runs = 1;
  r.max_runs = 3;
  r.model_id = "ollama:m1";
  // child_record has already put in a user message, "look at" plus the id, so the history holds
  // two entries and a follow-up's text lands at index 2.
  r.history->push_back({.role = "assistant", .content = "looked at " + id});
  return r;
}

// The children files and journals live under the temporary home, so a separate torvanel-call
// process and code running in this one find the same records. A follow-up that is accepted goes
// from its record to the fake provider and back into the record; the tests check the answer, the
// stored traces and what the provider was asked.
struct FollowUp : ::testing::Test {
  testing::TempHome home;
  testing::TempDir workspace;
  FakeProvider fake;

  // The request names ollama:other while the records name ollama:m1, so the model the fake is
  // asked for shows which of the two was used. localSettings sends the Ollama calls to the fake.
  json request(const std::string& session, const std::string& child, const std::string& message) {
    return json{{"parentSessionId", session},
                {"childId", child},
                {"message", message},
                {"modelId", "ollama:other"},
                {"workspaceRoot", workspace.path().string()},
                {"localSettings", {{"ollamaBaseURL", fake.url("")}}}};
  }
  // The models the fake was asked for, in order.
  std::vector<std::string> models_asked() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(json::parse(r.body).value("model", ""));
    return out;
  }
};

TEST_F(FollowUp, AnswersRefusalsAndRunsThroughTheCommandLine) {
  ChildSessionRecord full = record("sub-full", "chat-1", {"chat-1"});
  // At the limit already, so the check refuses it before a run starts.
  full.runs = 3;
  ChildSessionRecord failing = record("sub-fail", "chat-1", {"chat-1"});
  failing.model_id = "ollama:m500";
  ChildSessionRecord plain = record("sub-b", "chat-1", {"chat-1"});
  plain.model_id.reset();  // runs on the request's model
  plain.runs = 2;
  // A children file is kept per direct parent: sub-g lies in sub-a's file, and its ancestors are
  // what ties it to chat-1.
  write_children("chat-1", {record("sub-a", "chat-1", {"chat-1"}), full, failing, plain});
  write_children("sub-a", {record("sub-g", "sub-a", {"chat-1", "sub-a"})});
  write_children("chat-2", {record("sub-x", "chat-2", {"chat-2"})});
  const std::string chat1_bytes = testing::read_text(children_file("chat-1"));
  testing::write_text(workspace.path() / "notes.txt", "the notes");

  // sub-a: a read, then its answer; sub-g twice; sub-b on the request's model; sub-fail's 500.
  fake.script_for_model("m1", {stream_reply(false, "", {{"call-1", "read_file", R"({"path":"notes.txt"})"}}),
                               stream_reply(false, "a read the notes"), stream_reply(false, "g as parent"),
                               stream_reply(false, "g as root")});
  fake.script_for_model("other", {stream_reply(false, "b on the request's model")});
  fake.script_for_model("m500", {testing::server_error_reply(200)});

  testing::StdioCall tool(home.home());
  auto follow = [&](const json& req) { return tool.call("harness_followup_child_session", {{"request", req}}); };
  // The fallback turns an unexpected success into a readable mismatch instead of an exception.
  auto error_of = [&](const json& req) { return follow(req).value("error", json("(no error)")).get<std::string>(); };

  struct Refusal {
    json req;
    std::string text;
  };
  for (const auto& c : std::vector<Refusal>{
           {request("chat-1", "sub-a", " \n\t \n"), "INVALID_REQUEST: follow-up message is required"},
           {request("chat-1", "sub-x", "go on"), "Child session 'sub-x' not found"},  // another tree's child
           {request("chat-1", "sub-nobody", "go on"), "Child session 'sub-nobody' not found"},
           {request("chat-1", "sub-full", "go on"), "MAX_RUNS_EXCEEDED: child session reached max runs (3)"},
       })
    EXPECT_EQ(error_of(c.req), c.text) << c.req.dump();
  EXPECT_EQ(testing::read_text(children_file("chat-1")), chat1_bytes) << "a refusal changes no record";
  EXPECT_TRUE(fake.requests().empty());

  // A completed run with a tool call, the stored history before the new text; the record's
  // model beats the request's; the request's modes are journaled under the root session.
  json req = request("chat-1", "sub-a", "  read the notes  ");
  // Full permission is journaled, as checked further down, as an approval policy of "never".
  req["permissionMode"] = "full";
  const json done = follow(req)["result"];
  ASSERT_TRUE(done.is_object()) << done.dump();
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["sessionId"], "chat-1");
  EXPECT_EQ(done["childSessionId"], "sub-a");
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["summary"], "a read the notes");
  // Two model replies, the read_file call and then the text, make two iterations and one tool
  // call.
  EXPECT_EQ(done["iterations"], 2);
  EXPECT_EQ(done["totalToolCalls"], 1);
  EXPECT_FALSE(done.contains("failure"));
  const json child = done["child"];
  EXPECT_EQ(child["status"], "completed");
  EXPECT_EQ(child["runs"], 2);
  EXPECT_EQ(child["summary"], "a read the notes");
  EXPECT_EQ(child["modelId"], "ollama:m1");
  ASSERT_GE(child["history"].size(), 3u);
  EXPECT_EQ(child["history"][2], (json{{"role", "user"}, {"content", "read the notes"}}));
  {
    // This is the first request of the run, from before the tool call was added. Contents are
    // compared as dumped JSON, which is why the expected strings carry quotes.
    const auto sent = json::parse(fake.requests().front().body)["messages"];
    std::vector<std::string> contents;
    for (const auto& m : sent)
      if (m.value("role", "") != "system") contents.push_back(m.value("content", json("")).dump());
    EXPECT_EQ(contents, (std::vector<std::string>{"\"look at sub-a\"", "\"looked at sub-a\"", "\"read the notes\""}));
  }
  const std::vector<json> root_journal = journal_events(home, "chat-1");
  ASSERT_EQ(root_journal.size(), 1u) << "the permission change is journaled under the root session";
  EXPECT_EQ(root_journal[0]["type"], "approval/policy");
  EXPECT_EQ(root_journal[0]["policy"], "never");
  EXPECT_TRUE(journal_events(home, "sub-a").empty()) << "tool events are journaled for root turns only";

  // The direct parent, then the root, follow up the grandchild.
  for (const auto& [session, summary] :
       std::vector<std::pair<std::string, std::string>>{{"sub-a", "g as parent"}, {"chat-1", "g as root"}}) {
    // The request's session need not be the direct parent: chat-1 reaches sub-g as its ancestor,
    // and the answer names the session that asked.
    const json answer = follow(request(session, "sub-g", "again"))["result"];
    EXPECT_EQ(answer["status"], "completed") << answer.dump();
    EXPECT_EQ(answer["sessionId"], session);
    EXPECT_EQ(answer["summary"], summary);
  }

  // Runs 2 of 3: the run starts (on the request's model, the record naming none) and the
  // child shows runs 3.
  const json third = follow(request("chat-1", "sub-b", "once more"))["result"];
  EXPECT_EQ(third["status"], "completed") << third.dump();
  EXPECT_EQ(third["child"]["runs"], 3);
  EXPECT_EQ(error_of(request("chat-1", "sub-b", "and again")), "MAX_RUNS_EXCEEDED: child session reached max runs (3)");

  // A failing run answers normally: error, its failure, and none of the outcome's members.
  const json failed = follow(request("chat-1", "sub-fail", "try"))["result"];
  ASSERT_TRUE(failed.is_object()) << failed.dump();
  EXPECT_EQ(failed["status"], "error");
  EXPECT_EQ(failed["ok"], false);
  EXPECT_TRUE(failed["failure"].is_string() && !failed["failure"].get<std::string>().empty());
  for (const char* key : {"summary", "iterations", "totalToolCalls"}) EXPECT_FALSE(failed.contains(key)) << key;
  EXPECT_EQ(failed["child"]["status"], "error");

  // The refusals asked no model, and the 500 was not tried again.
  EXPECT_EQ(models_asked(), (std::vector<std::string>{"m1", "m1", "m1", "m1", "other", "m500"}));
}

// A child whose stored conversation fills about 110,000 of a 128,000-token window:
// past the balanced threshold (0.8), short of the conservative one (0.9). The compaction is the
// child's own turn event, journaled under the child's session.
TEST_F(FollowUp, TheRunCompactsInBalancedModeUnlessTheRequestSaysOtherwise) {
  std::vector<ChildSessionRecord> records;
  for (const char* id : {"sub-default", "sub-conservative"}) {
    ChildSessionRecord r = record(id, "chat-9", {"chat-9"});
    // 440,000 characters at four a token make about 110,000: above 0.8 x 128,000 = 102,400 and
    // below 0.9 x 128,000 = 115,200, so the mode alone decides.
    r.history = std::vector<ChildMessage>{{.role = "user", .content = std::string(440000, 'x')},
                                          {.role = "assistant", .content = "read it"}};
    records.push_back(std::move(r));
  }
  write_children("chat-9", records);
  // The balanced run takes two replies, a summary and its answer; the conservative one takes the
  // third. Were it to compact too, it would use up its own answer as the summary.
  fake.script_for_model("m1", {stream_reply(false, "the summary"), stream_reply(false, "default done"),
                               stream_reply(false, "conservative done")});
  testing::StdioCall tool(home.home());
  auto compactions = [&](const std::string& session) {
    std::size_t n = 0;
    for (const auto& e : journal_events(home, session)) n += e.value("type", "") == "compaction";
    return n;
  };

  // This request has no compactionMode, so the default applies.
  const json plain = tool.call("harness_followup_child_session", {{"request", request("chat-9", "sub-default", "go")}});
  // Cut to 400 characters, as the answer may carry the huge stored history.
  EXPECT_EQ(plain["result"]["summary"], "default done") << plain.dump().substr(0, 400);
  EXPECT_EQ(compactions("sub-default"), 1u);

  json req = request("chat-9", "sub-conservative", "go");
  req["compactionMode"] = "conservative";
  const json kept = tool.call("harness_followup_child_session", {{"request", req}});
  EXPECT_EQ(kept["result"]["summary"], "conservative done") << kept.dump().substr(0, 400);
  EXPECT_EQ(compactions("sub-conservative"), 0u);
  EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(FollowUp, ARunningChildIsRefusedAndACancelledRunAnswersCancelled) {
  write_children("chat-1", {record("sub-a", "chat-1", {"chat-1"})});
  // Goes quiet after one chunk, so the run stays under way, with part of an answer, until the test
  // cancels it.
  testing::ProviderReply held = stream_reply(false, "partial answer and more", {}, {}, 4);
  held.quiet_after_chunks = 1;
  fake.script_for_model("m1", {held});

  // One context in this process, because the follow-ups, the load and the cancel have to meet in
  // the same HarnessState.
  host::AppContext ctx;
  auto state = std::make_shared<HarnessState>();
  ASSERT_TRUE(ctx.states.manage(state));
  static constexpr auto kRows = commands();
  auto follow = [&](const std::string& message) {
    return testing::call_command(kRows, "harness_followup_child_session",
                                 {{"request", request("chat-1", "sub-a", message)}}, ctx);
  };

  // The follow-up blocks until its run ends, so it gets a thread. Once the fake has a request, the
  // run is certainly under way and the checks can start.
  auto first = std::async(std::launch::async, [&] { return follow("keep going"); });
  while (fake.requests().empty()) std::this_thread::sleep_for(5ms);
  auto load = [&] {
    return testing::call_command(kRows, "harness_load_child_session",
                                 {{"parentSessionId", "chat-1"}, {"childId", "sub-a"}}, ctx);
  };
  const auto before = load();
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["status"], "running");

  auto second = follow("another");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "CHILD_RUNNING: Child session 'sub-a' is still running");
  EXPECT_EQ(*load(), *before) << "the refusal leaves the record as it was";
  EXPECT_EQ(fake.requests().size(), 1u);

  ASSERT_TRUE(testing::call_command(kRows, "harness_cancel_child_session",
                                    {{"parentSessionId", "chat-1"}, {"childId", "sub-a"}}, ctx));
  // Taken before release(): the answer has to come from the cancel, not from the reply running to
  // its end.
  const auto answer = first.get();
  fake.release();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "cancelled");
  EXPECT_EQ((*answer)["ok"], false);
  EXPECT_EQ((*answer)["failure"], "Cancelled");
  // How much of the partial text arrived before the cancel can vary, so only the type is checked.
  EXPECT_TRUE((*answer)["summary"].is_string());
  EXPECT_EQ((*answer)["child"]["status"], "cancelled");
  // A cancelled run counts against the limit too: 1 becomes 2.
  EXPECT_EQ((*answer)["child"]["runs"], 2);
  EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace torvanel::harness
