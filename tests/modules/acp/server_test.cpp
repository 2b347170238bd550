// `torvanel --acp` as a child process: the start-up modes, the line table over a pipe, the
// session methods, prompts on the fake provider's route with their updates and history,
// approvals put to the client, cancels, the end of input while a prompt runs, and the SDK's
// client as the peer.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>

#include "core/version.hpp"
#include "server_fixture.hpp"
#include "support/temp_home.hpp"

namespace torvanel::acp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::AcpAgentPipe;
using testing::FakeProvider;
using testing::stream_reply;

// Every line the agent writes is compact JSON with sorted keys.
void expect_canonical(const std::string& line) { EXPECT_EQ(line, json::parse(line).dump()) << line; }

// The messages of the n-th model request the fake received.
json request_messages(const FakeProvider& fake, std::size_t n) {
  // Only POST bodies count, so any other request the fake records does not shift n. When fewer
  // than n + 1 posts arrived the result is a null json, which chat_texts turns into an empty list:
  // a test that asks too far fails on its comparison and not on an index.
  auto requests = fake.requests();
  std::vector<json> posts;
  for (const auto& r : requests)
    if (r.method == "POST") posts.push_back(json::parse(r.body));
  if (posts.size() <= n) return json();
  return posts[n]["messages"];
}

// The user and assistant texts of a request, in order.
std::vector<std::string> chat_texts(const json& messages) {
  // Each entry reads "role:text", for example "user:again". A message whose content is not a
  // string is left out, so a history with tool calls still compares by its plain text. User and
  // assistant messages must have a content key, because a const json may not be indexed with a
  // missing one.
  std::vector<std::string> out;
  for (const auto& m : messages)
    if ((m.value("role", "") == "user" || m.value("role", "") == "assistant") && m["content"].is_string())
      out.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
  return out;
}

// Two rules of precedence are held here: -v wins over --acp, and --acp wins over --help even when
// --help comes first. The empty standard input is what lets the two agent runs end by themselves.
TEST(AcpAgentMode, StartUpModes) {
  testing::TempHome home;
  const std::string torvanel = testing::built_program("torvanel");
  auto version = testing::run_program({torvanel, "--acp", "-v"});
  EXPECT_EQ(version.out, "Torvanel " TORVANEL_VERSION "\n");
  // args is a copy of each list, so the program path can be put in front of it: {"--help",
  // "--acp"} runs as torvanel --help --acp.
  for (auto args : {std::vector<std::string>{"--acp"}, std::vector<std::string>{"--help", "--acp"}}) {
    args.insert(args.begin(), torvanel);
    auto run = testing::run_program(args, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");  // agent mode, not the usage text; EOF ends it
  }
}

// One process takes the whole table, so each case also shows that the lines before it, broken ones
// included, did not stop the reader. The requests in it are answered although a real initialize
// comes only after the table.
TEST(AcpAgentMode, LineTableOverAPipe) {
  testing::TempHome home;
  AcpAgentPipe agent;
  // Answers are compared as raw text, so the sorted key order counts. Both errors carry a null id;
  // even the batch that holds id 1 is answered once, without that id.
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  const std::string invalid_request =
      R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
  struct Case {
    std::string line;
    std::vector<std::string> out;  // the exact lines answered, before the marker's
  };
  // Blank lines are skipped. An array, even an empty one, gets a single Invalid Request. A bare
  // number and a method without an id get silence. Broken JSON and a byte that is not UTF-8 get
  // Parse error. An id with neither method, result nor error counts as a request whose method is
  // the empty string. An id that is present but null is still answered, unlike a missing one.
  const std::vector<Case> cases = {
      {"", {}},
      {"   \t ", {}},
      {"[1]", {invalid_request}},
      {"[]", {invalid_request}},
      {R"([{"id":1,"method":"authenticate"}])", {invalid_request}},
      {"5", {}},
      {R"({"method":"initialize"})", {}},
      {R"({"jsonrpc":"2.0","id":1,)", {parse_error}},
      {"\xff", {parse_error}},
      {R"({"id":"x"})", {R"({"error":{"code":-32601,"message":"Method not found: "},"id":"x","jsonrpc":"2.0"})"}},
      // Responses to ids we never sent are dropped.
      {R"({"id":"x","jsonrpc":"2.0","result":{}})", {}},
      {R"({"error":{"code":-32601,"message":"Method not found"},"id":12,"jsonrpc":"2.0"})", {}},
      {R"({"id":"torvanel-permission-99","result":{"outcome":{"outcome":"selected"}}})", {}},
      {R"({"id":"s","method":"authenticate"})", {R"({"id":"s","jsonrpc":"2.0","result":{}})"}},
      {R"({"id":7,"method":"authenticate"})", {R"({"id":7,"jsonrpc":"2.0","result":{}})"}},
      {R"({"id":null,"method":"authenticate"})", {R"({"id":null,"jsonrpc":"2.0","result":{}})"}},
      {R"({"id":3,"method":"made/up"})",
       {R"({"error":{"code":-32601,"message":"Method not found: made/up"},"id":3,"jsonrpc":"2.0"})"}},
      {R"({"id":4,"method":"session/cancel","params":{"sessionId":"acp-1"}})",
       {R"({"id":4,"jsonrpc":"2.0","result":{}})"}},
      {R"({"id":5,"method":"session/cancel"})", {R"({"id":5,"jsonrpc":"2.0","result":{}})"}},
      {R"({"method":"session/cancel","params":{"sessionId":"acp-1"}})", {}},
  };
  // Requests run concurrently and answer as they finish: each case's lines and the marker's
  // answer are read together, in any order.
  int marker = 1000;
  for (const auto& c : cases) {
    // The carriage return must not count as content: the first case reaches the agent as a lone
    // carriage return and still has to pass as a blank line.
    agent.write(c.line + "\r\n");
    // The marker is a request that is sure to be answered, so a case that expects silence needs no
    // timeout to prove it. Its ids start at 1001, clear of those in the table.
    agent.send(json{{"id", ++marker}, {"method", "authenticate"}});
    std::vector<std::string> answered;
    bool marked = false;
    // Exactly one line more than the expected ones is read. For "5" that is the marker's alone: a
    // stray answer ahead of it would leave marked false, and one behind it would turn up in the
    // next case.
    for (std::size_t n = 0; n < c.out.size() + 1; ++n) {
      auto line = agent.line();
      ASSERT_TRUE(line) << c.line;
      expect_canonical(*line);
      // Parse and batch errors have a null id, which never equals the marker's number, so they
      // land in answered.
      if (json::parse(*line)["id"] == marker) marked = true;
      else answered.push_back(*line);
    }
    EXPECT_TRUE(marked) << c.line;
    EXPECT_EQ(answered, c.out) << c.line;
  }

  agent.send(json{{"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", 1}}}});
  auto init = agent.line();
  ASSERT_TRUE(init);
  // The whole line is pinned, so a new capability or another reported version has to be entered
  // here too. The version is written out and does not follow TORVANEL_VERSION.
  EXPECT_EQ(*init,
            R"({"id":1,"jsonrpc":"2.0","result":{"agentCapabilities":{"loadSession":true,"promptCapabilities":)"
            R"({"embeddedContext":true,"image":true}},"agentInfo":{"name":"torvanel","title":"Torvanel","version":)"
            R"("0.1.0"},"authMethods":[],"protocolVersion":1}})");

  // Idle, the agent holds no socket.
  int sockets = 0;
  // Each entry is a link, and a socket's target begins with "socket:". The error code keeps a
  // descriptor that closes between the listing and the read from throwing; its empty target is not
  // counted. The agent's standard streams are listed as well, so the fixture must not connect them
  // through sockets.
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(agent.pid()) / "fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string().starts_with("socket:")) ++sockets;
  }
  EXPECT_EQ(sockets, 0);
  agent.close_input();
  EXPECT_EQ(agent.wait_exit(), 0);
}

// Session ids count up from acp-1 in the order of session/new, and the steps below depend on it:
// three sessions are opened first, so the one with the dropped endpoint is acp-4. Waiting for each
// answer keeps that numbering fixed although requests run concurrently.
TEST(AcpAgentMode, SessionMethods) {
  testing::TempHome home;
  FakeProvider fake;
  AcpAgentPipe agent;
  // Reads the first option, so it fits only a successful answer whose list begins with the model.
  auto model_of = [](const json& response) { return response["result"]["configOptions"][0]["currentValue"]; };
  // A cwd of blanks is listed later as ".", just like a missing one, and a modelId that is not a
  // string yields the default model instead of an error.
  auto first = agent.call(1, "session/new", {{"cwd", "  "}, {"_meta", {{"modelId", 5}}}});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["result"]["sessionId"], "acp-1");
  EXPECT_EQ(model_of(*first), "openai-compatible-custom");
  // The array is compared whole: model is the one option listed, although the approval test sets
  // "mode" through the same method.
  EXPECT_EQ((*first)["result"]["configOptions"].dump(),
            R"([{"currentValue":"openai-compatible-custom","id":"model","name":"Model","type":"select"}])");
  auto second = agent.call(2, "session/new", {{"cwd", "/w"}, {"model", "top"}});
  EXPECT_EQ((*second)["result"]["sessionId"], "acp-2");
  EXPECT_EQ(model_of(*second), "top");
  auto third = agent.call(3, "session/new", {{"model", "top"}, {"_meta", {{"model", "inner"}}}});
  EXPECT_EQ(model_of(*third), "top");  // `model` inside _meta is not read
  auto listed = agent.call(4, "session/list", json::object());
  // Keyed by id, so the order in which the agent lists its sessions does not matter.
  std::map<std::string, std::string> cwds;
  for (const auto& s : (*listed)["result"]["sessions"]) cwds[s["sessionId"]] = s["cwd"];
  EXPECT_EQ(cwds, (std::map<std::string, std::string>{{"acp-1", "."}, {"acp-2", "/w"}, {"acp-3", "."}}));

  // An empty value is not an error; the answer is an ordinary result that still shows the old
  // model.
  auto empty_model =
      agent.call(5, "session/set_config_option", {{"sessionId", "acp-2"}, {"configId", "model"}, {"value", ""}});
  EXPECT_EQ(model_of(*empty_model), "top");
  auto renamed =
      agent.call(6, "session/set_config_option", {{"sessionId", "acp-2"}, {"configId", "model"}, {"value", "m2"}});
  EXPECT_EQ(model_of(*renamed), "m2");

  struct ErrorCase {
    std::string method;
    json params;
    int code;
    std::string message;
  };
  // -32602 is JSON-RPC's code for invalid params. The blank prompt names an open session, so it is
  // the prompt that gets refused. The last row has neither configId nor value, which means the
  // session is checked before them.
  const std::vector<ErrorCase> errors = {
      {"session/load", {{"sessionId", "acp-99"}}, -32602, "Session 'acp-99' not found"},
      {"session/resume", json::object(), -32602, "sessionId is required"},
      {"session/prompt", {{"sessionId", "acp-1"}, {"prompt", "   "}}, -32602, "prompt cannot be empty"},
      {"session/prompt", {{"sessionId", "acp-9"}, {"prompt", "hi"}}, -32602, "Unknown session 'acp-9'"},
      {"session/prompt", {{"prompt", "hi"}}, -32602, "sessionId is required"},
      {"session/set_config_option", {{"sessionId", "acp-9"}}, -32602, "Unknown session 'acp-9'"},
  };
  int id = 100;
  for (const auto& e : errors) {
    auto answer = agent.call(++id, e.method, e.params);
    ASSERT_TRUE(answer) << e.method;
    EXPECT_EQ((*answer)["error"]["code"], e.code) << e.method;
    EXPECT_EQ((*answer)["error"]["message"], e.message) << e.method;
  }
  // Loading an open session echoes its id. Closing an unknown one succeeds with an empty object,
  // where loading the same acp-99 was an error.
  EXPECT_EQ((*agent.call(200, "session/load", {{"sessionId", "acp-1"}}))["result"], json({{"sessionId", "acp-1"}}));
  EXPECT_EQ((*agent.call(201, "session/close", {{"sessionId", "acp-99"}}))["result"], json::object());

  // A custom endpoint without modelId: the whole record is dropped, the session still opens,
  // and its turns find no base URL.
  json meta = fixture::fake_meta(fake);
  // Replacing the list leaves the session without any endpoint that could serve it, since the only
  // record lacks its modelId.
  meta["localSettings"]["customEndpoints"] = json::array({{{"id", "c"}, {"name", "C"}, {"baseURL", fake.url()}}});
  auto dropped = agent.call(300, "session/new", {{"_meta", meta}});
  ASSERT_TRUE(dropped && dropped->contains("result"));
  auto failed = agent.call(301, "session/prompt", {{"sessionId", "acp-4"}, {"prompt", "hello"}});
  EXPECT_EQ((*failed)["error"], json({{"code", -32603}, {"message", "OpenAI-compatible base URL is not configured."}}));
  // The turn has to fail before any request goes out; a request here would mean the incomplete
  // record was used after all.
  EXPECT_TRUE(fake.requests().empty());
}

TEST(AcpAgentMode, PromptsStreamAndKeepTheirHistory) {
  testing::TempHome home;
  FakeProvider fake;
  // Replies are used up in order, one for each model request. The first turn takes two, the tool
  // call and then the text that follows the tool's result; the third waits for the follow-up
  // prompt.
  fake.script_for_model("m1", {stream_reply(false, "", {{"call-1", "list_dir", R"({"path":"."})"}}),
                               stream_reply(false, "Hello there, friend", {}, {}, 3), stream_reply(false, "Again")});
  AcpAgentPipe agent;
  auto created = agent.call(1, "session/new", {{"_meta", fixture::fake_meta(fake)}});
  ASSERT_TRUE(created);
  // The two text parts reach the model as one string joined by a newline, "hel\nlo", and the image
  // between them adds nothing to that string.
  auto answer = agent.call(2, "session/prompt",
                           {{"sessionId", "acp-1"},
                            {"prompt", json::array({{{"type", "text"}, {"text", "hel"}},
                                                    {{"type", "image"}, {"data", "AA=="}},
                                                    {{"type", "text"}, {"text", "lo"}}})}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["result"], json({{"stopReason", "end_turn"}}));
  EXPECT_EQ(agent.chunk_text(), "Hello there, friend");
  std::vector<json> tool_calls;
  // The messages that arrive ahead of an answer are kept in seen, so the updates can be examined
  // once the turn is over.
  for (const auto& m : agent.seen) {
    EXPECT_EQ(m["params"]["sessionId"], "acp-1");
    if (m["params"]["update"]["sessionUpdate"] == "tool_call") tool_calls.push_back(m["params"]["update"]);
  }
  ASSERT_EQ(tool_calls.size(), 1u);
  // rawInput is the parsed object, not the string of arguments that the model sent, and the title
  // is the plain tool name.
  EXPECT_EQ(tool_calls[0].dump(),
            R"({"rawInput":{"path":"."},"sessionUpdate":"tool_call","title":"list_dir","toolCallId":"call-1"})");

  // An empty prompt changes nothing; the next one carries both earlier messages.
  EXPECT_TRUE(agent.call(3, "session/prompt", {{"sessionId", "acp-1"}, {"prompt", " "}})->contains("error"));
  auto again = agent.call(4, "session/prompt", {{"sessionId", "acp-1"}, {"prompt", "again"}});
  EXPECT_EQ((*again)["result"]["stopReason"], "end_turn");
  // Posts 0 and 1 belong to the first turn and the blank prompt made none, so the follow-up is
  // post 2.
  EXPECT_EQ(chat_texts(request_messages(fake, 2)),
            (std::vector<std::string>{"user:hel\nlo", "assistant:Hello there, friend", "user:again"}));
}

// The approval questions of "ask" and "approve-safe", and how each answer ends.
TEST(AcpAgentMode, ApprovalsArePutToTheClient) {
  testing::TempHome home;
  testing::TempDir work;
  work.write("a.txt", "file body 42");
  struct Case {
    std::string mode;
    std::string answer;  // allow_once, reject_once, error, eof, none (no question expected)
    bool runs;
  };
  // Only the exact value "ask" leads to a question about this read. "approve-safe" and "full" run
  // it at once, and "ASK" shows that the value is case-sensitive. Among the answers only
  // allow_once lets the tool run: an error reply and the end of input count as a refusal, just
  // like reject_once.
  const std::vector<Case> cases = {
      {"ask", "allow_once", true},    {"ask", "reject_once", false}, {"ask", "error", false},
      {"approve-safe", "none", true}, {"ask", "eof", false},         {"full", "none", true},
      {"ASK", "none", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.answer);
    // A new provider and a new agent for each case keep the numbers the same: the session is
    // acp-1, and post 1 is the request that carries the tool's result.
    FakeProvider fake;
    fake.script_for_model(
        "m1", {stream_reply(false, "", {{"c1", "read_file", R"({"path":"a.txt"})"}}), stream_reply(false, "done")});
    AcpAgentPipe agent;
    agent.call(1, "session/new", {{"cwd", work.path().string()}, {"_meta", fixture::fake_meta(fake)}});
    // Waiting for this answer matters. Requests run concurrently, so a prompt sent right behind it
    // could start under the previous mode.
    agent.call(2, "session/set_config_option", {{"sessionId", "acp-1"}, {"configId", "mode"}, {"value", c.mode}});
    // Sent without waiting, because in the asking cases the turn cannot end until the loop below
    // has replied to the question.
    agent.send(json{{"id", 3}, {"method", "session/prompt"}, {"params", {{"sessionId", "acp-1"}, {"prompt", "go"}}}});
    std::optional<json> answer;
    int questions = 0;
    // Other updates are passed over. If the agent falls silent or ends, next comes back empty,
    // answer stays unset and the assertion after the loop reports it.
    while (auto m = agent.next()) {
      if ((*m).value("method", "") == "session/request_permission") {
        ++questions;
        const json& p = (*m)["params"];
        EXPECT_EQ(p["sessionId"], "acp-1");
        EXPECT_EQ(p["toolCall"]["toolCallId"], "c1");
        EXPECT_EQ(p["toolCall"]["kind"], "read");
        EXPECT_EQ(p["options"][0]["optionId"], "allow_once");
        EXPECT_EQ(p["options"][1]["optionId"], "reject_once");
        // The id goes back exactly as it came, whatever its type, since the agent matches the
        // reply by it. The reference points into m and is good for this pass only.
        const json& id = (*m)["id"];
        // The question can now never be answered, so the agent has to settle it as denied and
        // still finish the turn.
        if (c.answer == "eof") {
          agent.close_input();
        } else if (c.answer == "error") {
          agent.send(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32603}, {"message", "no"}}}});
        } else {
          agent.send(json{{"jsonrpc", "2.0"},
                          {"id", id},
                          {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", c.answer}}}}}});
        }
        continue;
      }
      // Updates have no id; the null default keeps them from matching.
      if ((*m).value("id", json()) == 3) {
        answer = m;
        break;
      }
    }
    ASSERT_TRUE(answer);
    // A refusal does not break off the turn. The denial goes to the model as the tool's result,
    // and the second scripted reply ends the turn normally.
    EXPECT_EQ((*answer)["result"]["stopReason"], "end_turn");
    EXPECT_EQ(questions, c.answer == "none" ? 0 : 1);
    const std::string tool_result = request_messages(fake, 1).dump();
    // This check and the next are opposites: the model receives either the file's text or the
    // denial, never both.
    EXPECT_EQ(tool_result.find("file body 42") != std::string::npos, c.runs) << tool_result;
    EXPECT_EQ(tool_result.find("Permission denied by user.") != std::string::npos, !c.runs) << tool_result;
    // In the eof case the input is already closed, so close_input has to bear a second call.
    agent.close_input();
    EXPECT_EQ(agent.wait_exit(), 0);
  }
}

TEST(AcpAgentMode, CancelsAndQueuedPrompts) {
  testing::TempHome home;
  FakeProvider fake;
  testing::ProviderReply slow = stream_reply(false, "one two three four five six seven eight", {}, {}, 8);
  // The pause between chunks leaves time for the cancel to arrive while text is still to come.
  slow.chunk_delay = 300ms;
  fake.script_for_model("m1", {slow, stream_reply(false, "fine")});
  fake.reply_for_model("m2", stream_reply(false, "quick"));
  AcpAgentPipe agent;
  agent.call(1, "session/new", {{"_meta", fixture::fake_meta(fake)}});
  agent.send(json{{"id", 2}, {"method", "session/prompt"}, {"params", {{"sessionId", "acp-1"}, {"prompt", "slow"}}}});
  // Cancel once some text has streamed.
  while (auto m = agent.next()) {
    // Messages read here are stored by hand, so that chunk_text covers them together with those
    // read while waiting for the response; partial needs both.
    agent.seen.push_back(*m);
    if (!agent.chunk_text().empty()) break;
  }
  agent.send(json{{"method", "session/cancel"}, {"params", {{"sessionId", "acp-1"}}}});
  auto cancelled = agent.response(2);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["result"]["stopReason"], "cancelled");
  // Taken only after the answer, since more chunks may arrive between the cancel and the end of
  // the turn.
  const std::string partial = agent.chunk_text();
  EXPECT_FALSE(partial.empty());
  ASSERT_TRUE(agent.call(3, "session/prompt", {{"sessionId", "acp-1"}, {"prompt", "next"}}));
  // The cut reply stays in the history, exactly as far as the client was shown it.
  EXPECT_EQ(chat_texts(request_messages(fake, 1)),
            (std::vector<std::string>{"user:slow", "assistant:" + partial, "user:next"}));

  // A cancel in the same write as its prompt.
  agent.call(4, "session/new", {{"_meta", fixture::fake_meta(fake, "m2")}});
  // The cancel may be read before the turn has begun to run, and it must count for that prompt all
  // the same.
  agent.write(R"({"id":5,"method":"session/prompt","params":{"sessionId":"acp-2","prompt":"x"}})"
              "\n"
              R"({"method":"session/cancel","params":{"sessionId":"acp-2"}})"
              "\n");
  auto same_write = agent.response(5);
  ASSERT_TRUE(same_write);
  EXPECT_EQ((*same_write)["result"]["stopReason"], "cancelled");

  // Two prompts at once on one session: the second runs after the first and sees its answer.
  agent.call(6, "session/new", {{"_meta", fixture::fake_meta(fake, "m2")}});
  agent.write(R"({"id":7,"method":"session/prompt","params":{"sessionId":"acp-3","prompt":"first"}})"
              "\n"
              R"({"id":8,"method":"session/prompt","params":{"sessionId":"acp-3","prompt":"second"}})"
              "\n");
  for (int id : {7, 8}) {
    auto queued = agent.response(id);
    ASSERT_TRUE(queued) << id;
    EXPECT_EQ((*queued)["result"]["stopReason"], "end_turn") << id;
  }
  bool saw_both = false;
  // The cancelled "x" may or may not have reached the provider, so the post number of "second" is
  // not fixed and has to be searched for. Five prompts were sent in all, which eight covers;
  // numbers past the end give an empty list that matches nothing.
  for (std::size_t n = 0; n < 8; ++n)
    if (chat_texts(request_messages(fake, n)) ==
        std::vector<std::string>{"user:first", "assistant:quick", "user:second"})
      saw_both = true;
  EXPECT_TRUE(saw_both);
}

// The kernel keeps one directory for each live thread in the process's task folder.
std::size_t thread_count(pid_t pid) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task"))
    n += entry.is_directory() ? 1 : 0;
  return n;
}

TEST(AcpAgentMode, QueuedPromptsHoldNoThreadAndEndWithTheInput) {
  testing::TempHome home;
  FakeProvider fake;
  testing::ProviderReply slow = stream_reply(false, "a b c d", {}, {}, 4);
  // The reply must still be streaming when the input closes. Were it over sooner, the next queued
  // prompt would start, and neither the 300 cancels nor the single model request would hold.
  slow.chunk_delay = 300ms;
  fake.reply_with(slow);
  AcpAgentPipe agent;
  agent.call(1, "session/new", {{"_meta", fixture::fake_meta(fake)}});
  agent.send(json{{"id", 100}, {"method", "session/prompt"}, {"params", {{"sessionId", "acp-1"}, {"prompt", "go"}}}});
  while (auto m = agent.next()) {
    agent.seen.push_back(*m);
    if (!agent.chunk_text().empty()) break;
  }
  // Counted once text has arrived, so the figure already includes the threads that the running
  // turn needs.
  const std::size_t running = thread_count(agent.pid());

  // 300 more prompts on the same session wait in its queue, not on threads of their own.
  std::string burst;
  for (int id = 101; id <= 400; ++id)
    burst += json{{"id", id}, {"method", "session/prompt"}, {"params", {{"sessionId", "acp-1"}, {"prompt", "more"}}}}
                 .dump() +
             "\n";
  agent.write(burst);
  agent.call(2, "authenticate", json::object());  // the reader has taken the whole burst
  // The margin of ten allows for a few helper threads; a thread for each waiting prompt would add
  // 300.
  EXPECT_LT(thread_count(agent.pid()), running + 10);

  // The end of input: the running prompt finishes, the queued ones are answered cancelled
  // without reaching the model, and the process ends.
  agent.close_input();
  const auto closed = std::chrono::steady_clock::now();
  auto first = agent.response(100);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["result"]["stopReason"], "end_turn");
  int cancelled = 0;
  for (int id = 101; id <= 400; ++id) {
    auto answer = agent.response(id, 10s);
    ASSERT_TRUE(answer) << id;
    cancelled += (*answer)["result"]["stopReason"] == "cancelled" ? 1 : 0;
  }
  EXPECT_EQ(cancelled, 300);
  EXPECT_EQ(agent.wait_exit(), 0);
  // Run one after another, 300 slow replies would take far longer than this.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 10s);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(AcpAgentMode, EndOfInputDrainsARunningPrompt) {
  testing::TempHome home;
  FakeProvider fake;
  testing::ProviderReply slow = stream_reply(false, "a b c d", {}, {}, 4);
  slow.chunk_delay = 200ms;
  fake.reply_with(slow);
  AcpAgentPipe agent;
  agent.call(1, "session/new", {{"_meta", fixture::fake_meta(fake)}});
  agent.send(json{{"id", 2}, {"method", "session/prompt"}, {"params", {{"sessionId", "acp-1"}, {"prompt", "go"}}}});
  // The input closes right behind the prompt. With no turn ahead of it the prompt has to run to
  // its end, unlike the queued ones in the test above.
  agent.close_input();
  auto answer = agent.response(2);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["result"]["stopReason"], "end_turn");
  EXPECT_EQ(agent.chunk_text(), "a b c d");
  // The prompt's answer must be the last line written.
  EXPECT_FALSE(agent.line(2s));
  EXPECT_EQ(agent.wait_exit(), 0);
}

// The SDK's client starts the agent and speaks to it.
TEST(AcpAgentMode, TheSdkClientAsPeer) {
  testing::TempHome home;
  testing::TempDir work;
  work.write("a.txt", "file body 42");
  FakeProvider fake;
  fake.script_for_model("m1", {stream_reply(false, "", {{"c1", "read_file", R"({"path":"a.txt"})"}}),
                               stream_reply(false, "Hello from the fake", {}, {}, 3)});
  json script = {{"meta", fixture::fake_meta(fake)}, {"cwd", work.path().string()}, {"mode", "ask"}};
  // env hands the client its two settings as JSON text: the command line of the agent, which the
  // client starts itself, and the script of what to do. node has to be on the PATH.
  auto run = testing::run_program({"/usr/bin/env",
                                   "ACP_AGENT=" + json::array({testing::built_program("torvanel"), "--acp"}).dump(),
                                   "ACP_CLIENT_SCRIPT=" + script.dump(), "node",
                                   std::string(TORVANEL_SOURCE_DIR) + "/tests/support/acp/client.mjs"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  json report = json::parse(run.out);
  // The client reports its own failure in this field, so it is ruled out before the rest of the
  // report is read.
  ASSERT_FALSE(report.contains("error")) << report.dump();
  EXPECT_EQ(report["initialize"]["agentInfo"],
            json({{"name", "torvanel"}, {"title", "Torvanel"}, {"version", "0.1.0"}}));
  EXPECT_EQ(report["sessions"], json({"acp-1", "acp-2"}));
  EXPECT_EQ(report["stopReasons"], json({"end_turn"}));
  ASSERT_EQ(report["permissions"].size(), 1u);
  EXPECT_EQ(report["permissions"][0]["toolCall"]["toolCallId"], "c1");
  std::string text;
  int tool_calls = 0;
  for (const auto& u : report["updates"]) {
    if (u["update"]["sessionUpdate"] == "agent_message_chunk")
      text += u["update"]["content"]["text"].get<std::string>();
    if (u["update"]["sessionUpdate"] == "tool_call") ++tool_calls;
  }
  EXPECT_EQ(text, "Hello from the fake");
  EXPECT_EQ(tool_calls, 1);
  // The file's text in the second model request proves that the client's reply to the question let
  // the tool run.
  EXPECT_NE(request_messages(fake, 1).dump().find("file body 42"), std::string::npos);
  EXPECT_EQ(report["exitCode"], 0);
}

}  // namespace
}  // namespace torvanel::acp
