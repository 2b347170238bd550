// Outside clients of the local MCP server: the SDK's Streamable HTTP client (node, from
// peer/) with the bearer token, and our own HTTP MCP client through the registry commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "modules/mcp/mcp_test_support.hpp"
#include "modules/mcp_server/local_server_support.hpp"
#include "modules/mcp_server/request.hpp"
#include "support/run_program.hpp"

namespace torvanel::mcp {
namespace {

using namespace testing;

// Runs the node client against the server that `status` describes and returns the JSON it prints.
// Output that does not parse comes back under "failed", so a caller's check for "tools" fails with
// the text at hand.
json sdk_client(const json& status, const std::string& path = "") {
  std::vector<std::string> argv = {"node", kPeerDir + "/local_client.mjs", status.at("url").get<std::string>(),
                                   status.at("token").get<std::string>()};
  if (!path.empty()) argv.push_back(path);
  auto run = ::torvanel::testing::run_program(argv, "", 60000);
  // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
  // that returns one.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto parsed = parse_json(run.out);
  return parsed ? *parsed : json{{"failed", run.out + run.err}};
}

// Without a root the server offers repo_map alone; with one it offers the whole catalogue and can
// read files.
TEST(LocalMcpServerClients, TheSdkClientListsAndReads) {
  LocalServerApp app;
  ::torvanel::testing::TempDir dir;
  dir.write("ws/hello.txt", "hello from the fixture\n");

  // The url and token are taken from the status of the start just made, so each run uses the pair
  // that belongs to it.
  auto bare = sdk_client(app.start(std::nullopt));
  ASSERT_TRUE(bare.contains("tools")) << bare.dump();
  EXPECT_EQ(bare.at("server"), json({{"name", "torvanel-local-mcp"}, {"version", "0.1.0"}}));
  EXPECT_EQ(
      bare.at("tools"),
      json::parse(
          R"([{"name":"repo_map","description":"Summarize the workspace directory structure and key files.","inputSchema":{"type":"object","properties":{"query":{"type":"string"}}}}])"));

  // The root is the ws folder itself, so the path given to the client is relative to it.
  auto rooted = sdk_client(app.start((dir.path() / "ws").string()), "hello.txt");
  ASSERT_TRUE(rooted.contains("tools")) << rooted.dump();
  EXPECT_EQ(rooted.at("tools"), local_tool_catalogue(true));
  ASSERT_TRUE(rooted.at("read").is_object()) << rooted.dump();
  // The default of true makes a missing isError count as a failure; the answer has to say false
  // outright.
  EXPECT_EQ(rooted.at("read").value("isError", true), false) << rooted.dump();
  EXPECT_NE(rooted.at("read").at("content").at(0).at("text").get<std::string>().find("hello from the fixture"),
            std::string::npos)
      << rooted.dump();
}

TEST(LocalMcpServerClients, OurHttpClientConnectsAndCalls) {
  LocalServerApp app;
  ::torvanel::testing::TempDir dir;
  dir.write("ws/hello.txt", "hello through our client\n");
  auto status = app.start((dir.path() / "ws").string());
  // The server is on loopback, so private addresses have to be allowed for this connection.
  auto connected = app.call("mcp_connect_http",
                            {{"serverName", "self"},
                             {"url", status.at("url")},
                             {"allowPrivate", true},
                             {"headers", {{"Authorization", "Bearer " + status.at("token").get<std::string>()}}}});
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(connected->at("serverInfo").at("name"), "torvanel-local-mcp");
  auto read = app.call("mcp_call_tool",
                       {{"serverName", "self"}, {"toolName", "read_file"}, {"arguments", {{"path", "hello.txt"}}}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_NE(read->dump().find("hello through our client"), std::string::npos) << read->dump();

  // Same url and same allowPrivate as the connection that worked; only the Authorization header is
  // left out, so the refusal comes down to the token.
  auto refused =
      app.call("mcp_connect_http", {{"serverName", "stranger"}, {"url", status.at("url")}, {"allowPrivate", true}});
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace torvanel::mcp
