// The MCP client over a stdio peer, against a scripted python3 peer: the handshake, the
// reader's routing, paging, time-outs, failure texts, framing, and how peers are started.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "core/process.hpp"
#include "modules/mcp/client/client.hpp"
#include "modules/mcp/mcp_test_support.hpp"
#include "modules/mcp/transport/stdio_peer.hpp"
#include "modules/net/log_capture.hpp"

namespace torvanel::mcp {
namespace {

using testing::eventually;
using testing::ScriptedServer;

// Ids are handed out in sending order and the notification takes none: initialize is 1, the three
// listings are 2, 3 and 4, and the ping after the handshake gets 5.
TEST(McpStdio, HandshakeInOrderWithIdsFromOne) {
  ScriptedServer server(json::parse(R"({
      "initialize": [{"result": {"serverInfo": {"name": "scripted"}, "protocolVersion": "2025-03-26"}}],
      "tools/list": [{"result": {"tools": [{"name": "a"}]}}],
      "resources/list": [{"error": {"message": "no resources"}}],
      "prompts/list": [{"result": {"prompts": [{"name": "p"}]}}]})"));
  auto started = mcp_client_start(*server.client);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->tools, json::parse(R"([{"name":"a"}])"));
  // The scripted error for resources/list does not fail the start; that listing just comes back as
  // an empty array.
  EXPECT_EQ(started->resources, json::array());
  EXPECT_EQ(started->prompts, json::parse(R"([{"name":"p"}])"));
  EXPECT_EQ(server.client->server_info(), json::parse(R"({"name":"scripted"})"));
  // The client offers 2025-06-18 and the peer answers 2025-03-26; the peer's answer is the version
  // that is kept.
  EXPECT_EQ(server.client->protocol_version(), "2025-03-26");
  EXPECT_EQ(server.client->kind(), "stdio");

  auto received = server.received();
  // One initialize, one notification and three listings. The assertion stops the test here on a
  // shorter log, since the indexes below reach received[4].
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[0], json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{
      "protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"torvanel","version":"0.1.0"}}})"));
  EXPECT_EQ(received[1], json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"));
  const std::vector<std::pair<std::string, int>> rest = {{"tools/list", 2}, {"resources/list", 3}, {"prompts/list", 4}};
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // The first two messages are the handshake, so listing i sits at i + 2.
    EXPECT_EQ(received[i + 2]["method"], rest[i].first);
    EXPECT_EQ(received[i + 2]["id"], rest[i].second);
    EXPECT_EQ(received[i + 2]["params"], json::object());
  }
  ASSERT_TRUE(mcp_client_request(*server.client, "ping", json::object(), 5));
  EXPECT_EQ(server.received().back()["id"], 5);
}

// The probe's script sends two requests and a notification besides its result, so one call
// exercises the refusal, the ignored request and the change flag.
TEST(McpStdio, ReaderRefusesServerRequestsAndRoutesEveryKindOfAnswer) {
  ScriptedServer server(json::parse(R"({
      "probe": [{"send": [{"jsonrpc": "2.0", "id": 7, "method": "roots/list"},
                          {"jsonrpc": "2.0", "id": "7", "method": "roots/list"},
                          {"jsonrpc": "2.0", "method": "notifications/tools/list_changed"}],
                 "result": "probed"}],
      "message-only": [{"error": {"message": "boom"}}],
      "with-code": [{"error": {"message": "boom", "code": -32000}}],
      "as-string": [{"error": "boom"}],
      "neither": [{"raw": {"jsonrpc": "2.0", "id": "$id"}}],
      "tools/list": [{"error": {"message": "busy"}}, {"result": {"tools": []}}]})"));
  auto& client = *server.client;
  EXPECT_FALSE(client.tools_changed());
  EXPECT_EQ(mcp_client_request(client, "probe", json::object(), 5).value(), "probed");
  EXPECT_TRUE(client.tools_changed());

  // The error text is taken from the message field, with the code added when there is one. An
  // error that is a bare string has no such field and falls back to "unknown error".
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"message-only", "MCP `message-only` failed: boom"},
      {"with-code", "MCP `with-code` failed: boom (code -32000)"},
      {"as-string", "MCP `as-string` failed: unknown error"},
  };
  for (const auto& [method, text] : errors) EXPECT_EQ(mcp_client_request(client, method, {}, 5).error(), text);
  // An answer with neither result nor error counts as a success whose value is null.
  EXPECT_EQ(mcp_client_request(client, "neither", json::object(), 5).value(), json(nullptr));

  // Our answers reach the peer before the requests sent after them.
  std::vector<json> answers;
  // Requests and notifications both carry a method, so what lacks one is an answer from the
  // client.
  for (const auto& m : server.received())
    if (!m.contains("method")) answers.push_back(m);
  // Two roots/list requests were sent but only the one with the number 7 is refused; the one with
  // the string id "7" gets no answer.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], json::parse(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,
                                       "message":"Method not supported by client: roots/list"}})"));

  // A failed listing keeps the flag; a complete one clears it.
  EXPECT_EQ(mcp_client_list_tools(client).error(), "MCP `tools/list` failed: busy");
  EXPECT_TRUE(client.tools_changed());
  EXPECT_EQ(mcp_client_list_tools(client).value(), json::parse(R"({"tools":[]})"));
  EXPECT_FALSE(client.tools_changed());
}

// Each case scripts a single action, which the peer repeats for every page. With a cursor on every
// page the client stops after 50 requests and still returns the 50 tools as a success.
TEST(McpStdio, ToolPagesEndAtAnEmptyCursorOrAfterTheLimit) {
  struct Case {
    const char* name;
    json action;
    // Also the expected number of tools, because each page whose tools are a list holds exactly
    // one.
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"endless cursors", json::parse(R"({"result": {"tools": [{"name": "t"}]}, "cursor": true})"), 50},
      {"empty cursor", json::parse(R"({"result": {"tools": [{"name": "t"}], "nextCursor": ""}})"), 1},
      {"cursor not a string", json::parse(R"({"result": {"tools": [{"name": "t"}], "nextCursor": 5}})"), 1},
      {"tools not a list", json::parse(R"({"result": {"tools": "x"}})"), 1},
  };
  for (const auto& c : cases) {
    // A fresh peer per case keeps the count to that case's requests. No handshake is run, so
    // received[0] is already the first page.
    ScriptedServer server(json{{"tools/list", json::array({c.action})}});
    auto listed = mcp_client_list_tools(*server.client);
    ASSERT_TRUE(listed) << c.name << ": " << listed.error();
    auto received = server.received();
    ASSERT_EQ(received.size(), c.requests) << c.name;
    // Tools that are not a list add nothing, and the listing succeeds with an empty array.
    EXPECT_EQ(listed->at("tools").size(), c.action["result"]["tools"].is_array() ? c.requests : 0u) << c.name;
    // Starts at 1 because a cursor can only come from an earlier page: request 1 must send back
    // "c1", request 2 "c2", and so on.
    for (std::size_t i = 1; i < received.size(); ++i)
      EXPECT_EQ(received[i]["params"], json({{"cursor", "c" + std::to_string(i)}})) << c.name;
  }
}

// The caller gives up after 1 s while the answer is delayed by 2 s. The later request must get its
// own answer and not the late one.
TEST(McpStdio, TimedOutRequestsLoseTheirLateAnswer) {
  ScriptedServer server(json::parse(R"({"slow": [{"delay": 2, "result": "late"}], "quick": [{"result": "quick"}]})"));
  EXPECT_EQ(mcp_client_request(*server.client, "slow", json::object(), 1).error(),
            "MCP `slow` failed: timed out after 1s");
  EXPECT_EQ(mcp_client_request(*server.client, "quick", json::object(), 5).value(), "quick");
  // A request that timed out must also take its entry out of the pending table, or the table would
  // grow with each one.
  EXPECT_EQ(server.client->pending().size(), 0u);
}

// The first "hang" is left unanswered; the second makes the peer write 41 lines to stderr and
// exit. Both callers are then waiting and must fail with the same text.
TEST(McpStdio, AServerThatExitsFailsItsWaitersAtOnceWithItsState) {
  ScriptedServer server(json::parse(R"({"hang": [{}, {"stderr": 41, "exit": 3}]})"));
  auto& client = *server.client;
  const auto started = std::chrono::steady_clock::now();
  auto first = std::async(std::launch::async, [&] { return mcp_client_request(client, "hang", {}, 60); });
  // Once the peer has logged the first request it is surely in flight, and the second is the one
  // that draws the exit.
  ASSERT_TRUE(eventually([&] { return server.received().size() == 1; }));
  auto second = std::async(std::launch::async, [&] { return mcp_client_request(client, "hang", {}, 60); });

  std::string tail;
  for (int i = 2; i <= 41; ++i) tail += (i > 2 ? " | line " : "line ") + std::to_string(i);
  const std::string state = "; server process exited\n; stderr: " + tail;
  const std::string inner = "MCP `<stream>` failed: server closed stdout" + state;
  // The state appears twice: once inside the stream's own failure, and once more where the
  // request's failure is worded around it.
  EXPECT_EQ(first.get().error(), "MCP `hang` failed: " + inner + state);
  EXPECT_EQ(second.get().error(), "MCP `hang` failed: " + inner + state);
  // Half of the 60 s the requests were given, so it was the exit that ended them and not their own
  // time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // The next request is queued and its write fails behind it; after that none is queued.
  EXPECT_EQ(mcp_client_request(client, "x", {}, 1).error(), "MCP `x` failed: timed out after 1s" + state);
  EXPECT_EQ(mcp_client_request(client, "y", {}, 1).error(),
            "MCP `y` failed: write failed: sending on a closed channel" + state);
  EXPECT_EQ(mcp_stderr_tail(*client.stdio_peer()).size(), 40u);
}

// The values a peer that writes `bytes` delivers before its output ends or goes quiet for
// `quiet` (a peer pushing tens of MiB through a pipe on a loaded machine needs a long one).
std::vector<json> framed(const std::string& bytes, bool& ended,
                         std::chrono::milliseconds quiet = std::chrono::milliseconds(1500)) {
  ::torvanel::testing::TempDir dir;
  auto file = dir.write("out.bin", bytes);
  auto spawned = spawn_stdio_peer("python3", {testing::kScriptPeer, "raw", file.string()}, {}, std::nullopt).value();
  std::vector<json> values;
  ended = false;
  // The first value waits for python to start, which a loaded machine can delay for seconds;
  // only the silence after it ends the reading.
  for (bool first = true;; first = false) {
    // Taking the larger of the two keeps a quiet time above 30 s, such as the 60 s of the
    // oversized message, for the first value too.
    auto value =
        spawned.incoming.recv_for(first ? std::max<std::chrono::milliseconds>(quiet, std::chrono::seconds(30)) : quiet);
    if (!value) break;
    values.push_back(std::move(*value));
  }
  // An empty receive means either silence or the end of the output; this tells the two apart.
  ended = spawned.incoming.ended();
  return values;
}

TEST(StdioPeer, FramesOneJsonValuePerLine) {
  bool ended = false;
  // Blank lines are skipped, a CR before the LF is accepted, and "hello", which is not JSON, is
  // dropped without ending the stream.
  auto values = framed("\n\r\n\n[1,2]\r\n42\nhello\n{\"last\":true}", ended);
  EXPECT_EQ(values, (std::vector<json>{json::parse("[1,2]"), 42}));
  EXPECT_FALSE(ended);  // the peer still runs; its unfinished last line is never delivered

  // The byte c3 opens a two-byte UTF-8 sequence that 28 cannot continue. Invalid UTF-8 closes the
  // stream, unlike a line that is merely not JSON, and here not even [1] is delivered.
  values = framed("[1]\n\xc3\x28\n[2]\n", ended, std::chrono::seconds(20));  // ends at once; the peer may start slowly
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(ended);

  ::torvanel::testing::LogCapture logs;
  // One byte over the cap and no newline, so the limit has to act on an unfinished line.
  values = framed(std::string(kMaxMessageBytes + 1, 'x'), ended, std::chrono::seconds(60));
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(ended);
  EXPECT_EQ(logs.containing("framing error").size(), 1u);
  EXPECT_EQ(logs.containing("framing error").at(0),
            "warning mcp: framing error, closing stream: mcp message length 67108865 exceeds cap 67108864");
}

TEST(StdioPeer, StartsOnOurPathInTheGivenFolder) {
  ::torvanel::testing::TempDir dir;
  auto elsewhere = dir.write("bin/only-here", "#!/bin/sh\nexit 0\n");
  // With the execute bit set, the failure expected below can only come from the lookup, not from
  // the file's permissions.
  std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
  const std::string bin = (dir.path() / "bin").string();
  const std::string child_path = bin + ":" + std::getenv("PATH");

  struct Case {
    std::optional<std::string> cwd;
    std::string want_cwd;
  };
  const std::string ours = std::filesystem::current_path().string();
  // No folder and a blank one both mean our own current folder; spaces around a real one are
  // trimmed.
  for (const Case& c : {Case{std::nullopt, ours}, Case{"   ", ours}, Case{"  " + bin + " ", bin}}) {
    // The caller's PATH reaches the child but is not where the program is looked for.
    auto spawned = spawn_stdio_peer("python3", {testing::kScriptPeer, "env"}, {{"PATH", child_path}}, c.cwd).value();
    auto report = spawned.incoming.recv_for(std::chrono::seconds(10));
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["cwd"], c.want_cwd);
    // (a version manager's shim may put its own folders in front)
    EXPECT_TRUE((*report)["env"]["PATH"].get<std::string>().ends_with(child_path));
    terminate_peer(*spawned.peer);
    // Checked with no wait in between, so terminate_peer may return only once the process is gone.
    EXPECT_TRUE(peer_has_exited(*spawned.peer));
  }

  // "nope" exists nowhere, while "only-here" can be found only through the child's PATH. Both must
  // fail alike, which shows that our PATH is the one searched.
  for (const char* program : {"nope", "only-here"}) {
    auto failed = spawn_stdio_peer(program, {}, {{"PATH", child_path}}, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              std::string("program '") + program + "' could not be started: No such file or directory (os error 2)");
  }
  auto connect = mcp_stdio_connect("nope", {"--x"}, {}, std::nullopt);
  EXPECT_EQ(connect.error(), "program 'nope' could not be started: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace torvanel::mcp
