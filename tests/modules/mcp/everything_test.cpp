// The MCP client against real servers from npm: the reference "everything" server over stdio
// (directly, behind a tee, and through npx) and over Streamable HTTP, and servers written on
// the SDK with event-stream and with JSON replies.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/process.hpp"
#include "modules/mcp/http/http_transport.hpp"
#include "modules/mcp/http_peer.hpp"
#include "modules/mcp/mcp_test_support.hpp"
#include "support/http_server.hpp"
#include "support/line_reader.hpp"
#include "support/temp_home.hpp"

namespace torvanel::mcp {
namespace {

using testing::HttpPeer;
using testing::kEverything;
using testing::kPeerDir;
using ::torvanel::testing::LineReader;
using ::torvanel::testing::ScopedEnv;
using ::torvanel::testing::TempDir;

// ASSERT_TRUE leaves the function it stands in and so needs one that returns void; the failure is
// recorded against the calling test.
void require_peers() { ASSERT_TRUE(std::filesystem::exists(kEverything)) << "run npm ci in " << kPeerDir; }

// A reply of another shape makes at() or get() throw, which gtest reports as a failure of the
// test.
std::string first_text(const json& result) { return result.at("content").at(0).at("text").get<std::string>(); }

TEST(McpEverything, HandshakeOverStdioInOrder) {
  require_peers();
  TempDir dir;
  const std::string log = (dir.path() / "sent.jsonl").string();
  // tee copies each line the client sends both to the log and to node's input. Node's output is
  // that of the pipeline, so replies reach the client without passing through tee.
  auto client = mcp_stdio_connect("bash", {"-c", "tee -a '" + log + "' | exec node '" + kEverything + "' stdio"}, {},
                                  std::nullopt, testing::short_limits())
                    .value();
  auto started = mcp_client_start(*client);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(client->server_info().value().contains("name"));
  EXPECT_FALSE(started->tools.empty());
  EXPECT_FALSE(started->resources.empty());
  EXPECT_FALSE(started->prompts.empty());

  // tee hands each line to the server before it reaches the file, so the last request can be
  // answered before its copy is in the log.
  auto sent = testing::json_lines(log);
  // At most 1000 rounds of 10 ms, so about ten seconds. The count is asserted right after, because
  // the entries are then indexed.
  for (int i = 0; i < 1000 && sent.size() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sent = testing::json_lines(log);
  }
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent[0]["id"], 1);
  const std::vector<std::string> order = {"initialize", "notifications/initialized", "tools/list", "resources/list",
                                          "prompts/list"};
  // The start has a fixed order: the initialized notification follows the initialize request and
  // comes before the first list request.
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(sent[i]["method"], order[i]) << i;

  // The wording of the answer is the server's own, so only the digit of 2 + 3 = 5 is looked for.
  auto sum = mcp_client_request(*client, "tools/call", {{"name", "get-sum"}, {"arguments", {{"a", 2}, {"b", 3}}}}, 10);
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_NE(first_text(*sum).find('5'), std::string::npos) << sum->dump();
  // A live server's failure still shows what it wrote on its standard error.
  auto missing = mcp_client_request(*client, "no/such", json::object(), 10);
  // Only the start is compared, since what follows is whatever the server wrote on its standard
  // error.
  EXPECT_TRUE(missing.error().starts_with("MCP `no/such` failed: Method not found (code -32601)\n; stderr: "))
      << missing.error();
}

TEST(McpEverything, TheEnvironmentIsScrubbedButTheCallersEntriesPass) {
  require_peers();
  // The entries are set before the connect, so that the server could inherit them, and the vector
  // keeps them in place until the test ends.
  std::vector<std::unique_ptr<ScopedEnv>> inherited;
  for (const char* name : {"MY_API_KEY_FILE", "github_token", "AUTHOR", "TOKENIZERS_PARALLELISM", "TORVANEL_X"})
    inherited.push_back(std::make_unique<ScopedEnv>(name, "inherited"));
  // FOO is both inherited and given by the caller; the caller's value must win.
  inherited.push_back(std::make_unique<ScopedEnv>("FOO", "inherited"));
  auto client = mcp_stdio_connect("node", {kEverything, "stdio"}, {{"OPENAI_API_KEY", "given"}, {"FOO", "mine"}},
                                  std::nullopt, testing::short_limits())
                    .value();
  ASSERT_TRUE(mcp_client_start(*client));
  auto result = mcp_client_request(*client, "tools/call", {{"name", "get-env"}, {"arguments", json::object()}}, 10);
  ASSERT_TRUE(result) << result.error();
  json env = json::parse(first_text(*result));
  // An empty optional means the server must not see the name at all. AUTHOR and
  // TOKENIZERS_PARALLELISM are dropped like the rest although they hold no credential, and
  // github_token although it is in lower case. OPENAI_API_KEY passes because the caller gave it.
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"MY_API_KEY_FILE", std::nullopt},
      {"github_token", std::nullopt},
      {"AUTHOR", std::nullopt},
      {"TOKENIZERS_PARALLELISM", std::nullopt},
      {"TORVANEL_X", std::nullopt},
      {"OPENAI_API_KEY", "given"},
      {"FOO", "mine"},
      {"PATH", std::getenv("PATH")},
      {"HOME", std::getenv("HOME")},
  };
  for (const auto& [name, value] : expected) {
    if (value) EXPECT_EQ(env.value(name, std::string("<absent>")), *value) << name;
    else EXPECT_FALSE(env.contains(name)) << name;
  }
}

TEST(McpEverything, ClosingAnNpxServerLeavesNoProcessOfItsGroup) {
  require_peers();
  // In offline mode npx does not go to the registry, so the package has to be found from the peer
  // directory, which is the working directory here.
  auto client = mcp_stdio_connect("npx", {"-y", "@modelcontextprotocol/server-everything"},
                                  {{"npm_config_offline", "true"}}, kPeerDir, testing::short_limits())
                    .value();
  auto started = mcp_client_start(*client);
  ASSERT_TRUE(started) << started.error();
  // The pid is used as the group id, which holds because the server is started as the leader of
  // its own process group. It is read before the close.
  const pid_t group = client->stdio_peer()->pid();
  auto members = [group] {
    int alive = 0;
    for (const auto& p : list_processes())
      if (p.pgid == group && is_alive(p)) ++alive;
    return alive;
  };
  EXPECT_GE(members(), 2);  // npx and the node server behind it
  mcp_transport_close(*client);
  // Checked without a wait: the close may return only when the whole group has gone, not just npx.
  EXPECT_EQ(members(), 0);
  EXPECT_TRUE(peer_has_exited(*client->stdio_peer()));
}

TEST(McpEverything, StreamableHttpServers) {
  require_peers();
  struct Case {
    const char* name;
    std::function<HttpPeer()> start;
    // Whether the server reports its requests on the stream that HttpPeer reads; where it does
    // not, the test ends after the calls.
    bool logs;
  };
  const std::vector<Case> cases = {
      {"SDK server, event-stream replies", [] { return HttpPeer::sdk(false); }, true},
      {"SDK server, JSON replies", [] { return HttpPeer::sdk(true); }, true},
      {"everything server", [] { return HttpPeer::everything(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpPeer peer = c.start();
    auto client =
        mcp_http_connect(peer.url, {{"Authorization", "Bearer secret"}, {"Accept", "text/html"}}, false).value();
    auto started = mcp_client_start(*client);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(client->kind(), "http");
    EXPECT_TRUE(client->server_info().has_value());
    auto echo = mcp_client_request(*client, "tools/call", {{"name", "echo"}, {"arguments", {{"message", "hi"}}}}, 10);
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_NE(first_text(*echo).find("hi"), std::string::npos);
    EXPECT_EQ(mcp_client_request(*client, "ping", json::object(), 10).value(), json::object());
    mcp_transport_close(*client);
    // Dropping the client before the log is read lets the closing DELETE go out first.
    client.reset();
    if (!c.logs) continue;

    // initialize, initialized, tools/list, resources/list, prompts/list, echo, ping, DELETE
    auto log = peer.requests(8);
    ASSERT_EQ(log.size(), 8u);
    // Entries 0 to 6 are the POSTs, from initialize to ping, and entry 7 is the DELETE.
    for (std::size_t i = 0; i < 7; ++i) {
      const auto& h = log[i]["headers"];
      EXPECT_EQ(log[i]["method"], "POST");
      EXPECT_EQ(h.value("mcp-protocol-version", ""), "2025-06-18");
      EXPECT_EQ(h.value("accept", ""), "application/json, text/event-stream");
      EXPECT_EQ(h.value("authorization", ""), "Bearer secret");
      // The server assigns the session id in its reply to initialize, so that first request cannot
      // carry one yet.
      EXPECT_EQ(h.contains("mcp-session-id"), i > 0) << i;
    }
    EXPECT_EQ(log[0]["rpc"], "initialize");
    EXPECT_EQ(log[7]["method"], "DELETE");
    EXPECT_TRUE(log[7]["headers"].contains("mcp-session-id"));
    EXPECT_FALSE(log[7]["headers"].contains("accept"));
    EXPECT_FALSE(log[7]["headers"].contains("mcp-protocol-version"));
  }
}

}  // namespace
}  // namespace torvanel::mcp
