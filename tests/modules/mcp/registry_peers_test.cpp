// The registry's commands against real servers from npm: the everything server over stdio
// (directly and through npx), the SDK's Streamable HTTP server, and the filesystem server on
// a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "modules/mcp/http_peer.hpp"
#include "modules/mcp/registry_support.hpp"
#include "support/temp_home.hpp"

namespace torvanel::mcp {
namespace {

using testing::HttpPeer;
using testing::kEverything;
using testing::kPeerDir;
using testing::RegistryHarness;
using ::torvanel::testing::TempDir;

const std::string kFilesystem = kPeerDir + "/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js";

// Stops with the command to run when the npm packages are not installed, which is easier to read
// than a failed connect. It returns void because the ASSERT macros need that.
void require_peers() {
  ASSERT_TRUE(std::filesystem::exists(kEverything)) << "run npm ci in " << kPeerDir;
  ASSERT_TRUE(std::filesystem::exists(kFilesystem)) << "run npm ci in " << kPeerDir;
}

// at() throws when a level is missing, so a result of another shape fails the test at once and
// does not read as an empty text.
std::string first_text(const json& result) { return result.at("content").at(0).at("text").get<std::string>(); }

json everything_args(const std::string& name) {
  return {{"serverName", name}, {"command", "node"}, {"args", {kEverything, "stdio"}}};
}

// Walks one stdio connection through tools, resources and prompts, and then checks that the status
// record agrees with what the calls returned.
TEST(McpRegistryPeers, EverythingServerCallsReadsAndPrompts) {
  require_peers();
  RegistryHarness h;
  auto init = h.call("mcp_connect", everything_args("ev"));
  ASSERT_TRUE(init) << init.error();
  EXPECT_TRUE(init->contains("serverInfo"));

  auto echo = h.call("mcp_call_tool", {{"serverName", "ev"}, {"toolName", "echo"}, {"arguments", {{"message", "hi"}}}});
  ASSERT_TRUE(echo) << echo.error();
  // Compares the whole result, so the server's answer must come through with nothing added or
  // dropped.
  EXPECT_EQ(*echo, json({{"content", json::array({{{"type", "text"}, {"text", "Echo: hi"}}})}})) << echo->dump();
  auto sum =
      h.call("mcp_call_tool", {{"serverName", "ev"}, {"toolName", "get-sum"}, {"arguments", {{"a", 2}, {"b", 3}}}});
  ASSERT_TRUE(sum) << sum.error();
  // The sentence around the number is the server's own, so only the sum 2 + 3 = 5 is looked for.
  EXPECT_NE(first_text(*sum).find('5'), std::string::npos) << sum->dump();

  auto resources = h.call("mcp_list_resources", {{"serverName", "ev"}});
  ASSERT_TRUE(resources) << resources.error();
  ASSERT_FALSE(resources->at("resources").empty());
  // Takes the first address the server lists, so the test does not depend on which resources it
  // has.
  const std::string uri = resources->at("resources").at(0).at("uri");
  auto read = h.call("mcp_read_resource", {{"serverName", "ev"}, {"uri", uri}});
  ASSERT_TRUE(read) << read.error();
  ASSERT_FALSE(read->at("contents").empty());
  EXPECT_EQ(read->at("contents").at(0).at("uri"), uri);

  auto prompts = h.call("mcp_list_prompts", {{"serverName", "ev"}});
  ASSERT_TRUE(prompts) << prompts.error();
  std::string simple;
  // Looks for a prompt that can be fetched without arguments, whether the server leaves the list
  // out or sends it empty. If there are several, the last one is used.
  for (const auto& p : prompts->at("prompts"))
    if (!p.contains("arguments") || p["arguments"].empty()) simple = p["name"];
  ASSERT_FALSE(simple.empty()) << prompts->dump();
  // A null for arguments must be accepted like a missing value.
  auto got = h.call("mcp_get_prompt", {{"serverName", "ev"}, {"name", simple}, {"arguments", nullptr}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->at("messages").empty());

  auto listed = h.call("mcp_list_tools", {{"serverName", "ev"}});
  ASSERT_TRUE(listed) << listed.error();
  auto status = h.call("mcp_server_statuses").value().at(0);
  // The status record holds its own list of tools. It has to match a fresh listing, and the count
  // has to match the list.
  EXPECT_EQ(listed->at("tools"), status["tools"]);
  EXPECT_EQ(status["toolCount"], status["tools"].size());
  EXPECT_GT(status["resourceCount"], 0);
  EXPECT_FALSE(status.contains("lastError"));
  EXPECT_EQ(h.call("mcp_ping", {{"serverName", "ev"}}).value(), true);
}

TEST(McpRegistryPeers, HttpIsChosenByTransportOrUrlAndTargetsTheTrimmedUrl) {
  require_peers();
  // The arguments come from a function because the peer's URL, with its port, exists only once the
  // peer runs.
  struct Case {
    const char* label;
    std::function<json(const std::string& url)> args;
    const char* command;
  };
  const Case cases[] = {
      {"upper-case HTTP, padded url",
       [](auto& url) {
         // The blanks around the URL must be gone in the status below, where the target is
         // compared with the bare URL.
         return json{{"transport", "HTTP"}, {"url", "  " + url + " "}};
       },
       "mcp_connect"},
      {"streamable-http",
       [](auto& url) {
         return json{{"transport", "streamable-http"}, {"url", url}};
       },
       "mcp_connect"},
      {"stdio with a url",
       [](auto& url) {
         // The url wins over both the stdio transport and the command. If it did not, the connect
         // would try to start "nope" and fail.
         return json{{"transport", "stdio"}, {"command", "nope"}, {"url", url}};
       },
       "mcp_connect"},
      {"the HTTP command, padded",
       [](auto& url) {
         return json{{"url", " " + url}};
       },
       "mcp_connect_http"},
  };
  for (const auto& c : cases) {
    // A new registry for each case, so that at(0) below can only be the server just connected.
    RegistryHarness h;
    HttpPeer peer = HttpPeer::sdk(false);
    json args = c.args(peer.url);
    args["serverName"] = "h";
    auto init = h.call(c.command, args);
    ASSERT_TRUE(init) << c.label << ": " << init.error();
    auto status = h.call("mcp_server_statuses").value().at(0);
    EXPECT_EQ(status["transport"], "http") << c.label;
    EXPECT_EQ(status["target"], peer.url) << c.label;
  }
}

TEST(McpRegistryPeers, HttpStatusRecord) {
  require_peers();
  RegistryHarness h;
  HttpPeer peer = HttpPeer::sdk(true);
  ASSERT_TRUE(h.call("mcp_connect_http", {{"serverName", "h"}, {"url", peer.url}}));
  auto answer =
      ::torvanel::testing::call_command_ordered(commands(), "mcp_server_statuses", json::object(), h.ctx).value();
  ASSERT_EQ(answer.size(), 1u);
  const auto& status = answer[0];
  std::vector<std::string> keys;
  // The answer was asked for in ordered form above, so this list shows the keys as the page gets
  // them, not sorted.
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  // No lastError in the list, although the resource and prompt listings fail for this server.
  // stderrTail is there even over HTTP, where it stays empty.
  const std::vector<std::string> expected = {"server",    "transport",     "target",      "connected",
                                             "toolCount", "resourceCount", "promptCount", "tools",
                                             "resources", "prompts",       "serverInfo",  "stderrTail"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(status["serverInfo"].dump(), R"({"name":"torvanel-test-http","version":"1.0.0"})");
  EXPECT_EQ(status["stderrTail"].dump(), "[]");
  // The SDK server offers tools only: the resource and prompt listings fail quietly.
  EXPECT_EQ(status["toolCount"], 1);
  EXPECT_EQ(status["tools"][0]["name"], "echo");
  EXPECT_EQ(status["resourceCount"], 0);
  EXPECT_EQ(status["promptCount"], 0);
}

// Opens four connections of different kinds, closes them with one call, and checks that no process
// and no HTTP session is left.
TEST(McpRegistryPeers, CloseAllEndsEveryServer) {
  require_peers();
  RegistryHarness h;
  HttpPeer peer = HttpPeer::sdk(false);
  TempDir dir;
  auto script = dir.write("script.json", "{}");
  ASSERT_TRUE(h.call("mcp_connect", everything_args("direct")));
  // npx starts the server as a further process, so closing has to reach more than the direct
  // child. Offline mode and the working folder make it use the installed package and not the
  // network.
  auto npx = h.call("mcp_connect", {{"serverName", "npx"},
                                    {"command", "npx"},
                                    {"args", {"-y", "@modelcontextprotocol/server-everything"}},
                                    {"env", {{"npm_config_offline", "true"}}},
                                    {"cwd", kPeerDir}});
  ASSERT_TRUE(npx) << npx.error();
  ASSERT_TRUE(h.call("mcp_connect",
                     {{"serverName", "python"},
                      {"command", "python3"},
                      {"args", {testing::kScriptPeer, "serve", script.string(), (dir.path() / "log").string()}}}));
  ASSERT_TRUE(h.call("mcp_connect_http", {{"serverName", "http"}, {"url", peer.url}}));
  // Noted before closing, because the registry forgets its servers then. Each process id is also
  // used as the id of the server's process group.
  const std::vector<pid_t> groups = {h.pid_of("direct"), h.pid_of("npx"), h.pid_of("python")};
  for (pid_t g : groups) EXPECT_TRUE(testing::group_alive(g));

  close_all(*h.registry);
  // Checked at once, without a waiting loop: close_all must not return before the groups are gone.
  for (pid_t g : groups) EXPECT_FALSE(testing::group_alive(g)) << g;
  EXPECT_EQ(h.call("mcp_server_statuses").value(), json::array());
  // The HTTP session was ended with the server (its log: every request since the connect).
  bool deleted = false;
  // Goes on through the peer's log until a DELETE turns up or no further entry comes. In
  // Streamable HTTP a DELETE is how the client ends its session.
  for (auto lines = peer.requests(1); !lines.empty() && !deleted; lines = peer.requests(1))
    deleted = lines[0]["method"] == "DELETE";
  EXPECT_TRUE(deleted);
}

TEST(McpRegistryPeers, FilesystemServerReadsALargeFileWhole) {
  require_peers();
  TempDir dir;
  // 5,242,880 bytes, far more than a pipe holds at once, so the answer reaches the reader in many
  // pieces that must be joined into one message.
  const std::string content(5 * 1024 * 1024, 'x');
  auto file = dir.write("big.txt", content);
  RegistryHarness h;
  // The folder given as argument is the one the server allows access to. The last part of the test
  // steps outside it.
  auto init =
      h.call("mcp_connect", {{"serverName", "fs"}, {"command", "node"}, {"args", {kFilesystem, dir.path().string()}}});
  ASSERT_TRUE(init) << init.error();
  auto read = h.call("mcp_call_tool",
                     {{"serverName", "fs"}, {"toolName", "read_text_file"}, {"arguments", {{"path", file.string()}}}});
  ASSERT_TRUE(read) << read.error();
  // Compared first, so a cut answer shows up as two numbers and not only as megabytes of text.
  EXPECT_EQ(first_text(*read).size(), content.size());
  EXPECT_EQ(first_text(*read), content);

  // Outside its folder: the server's own error result, a success for us.
  auto outside =
      h.call("mcp_call_tool",
             {{"serverName", "fs"}, {"toolName", "read_text_file"}, {"arguments", {{"path", "/etc/hostname"}}}});
  ASSERT_TRUE(outside) << outside.error();
  // A missing isError reads as false here, so the check needs the server to have set it.
  EXPECT_EQ(outside->value("isError", false), true) << outside->dump();
  // An error reported by the tool is not a fault of the connection, so it must leave no trace in
  // the status.
  EXPECT_FALSE(h.call("mcp_server_statuses").value().at(0).contains("lastError"));
}

}  // namespace
}  // namespace torvanel::mcp
