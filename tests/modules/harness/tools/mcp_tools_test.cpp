// The agent's MCP tools against real servers: the reference "everything" server over stdio
// (through torvanel-call --stdio as the page connects it, and in-process behind tee so the
// test sees every message the client sent), and the scripted peer where a server must
// misbehave on cue.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "modules/harness/tools/catalogue.hpp"
#include "modules/harness/tools/context.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/mcp/client/client.hpp"
#include "modules/mcp/mcp_test_support.hpp"
#include "modules/mcp/registry/registry.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using mcp::testing::kEverything;

void require_peer() { ASSERT_TRUE(fs::exists(kEverything)) << "run npm ci in " << mcp::testing::kPeerDir; }

// An application with an MCP registry of short limits; servers connect under given names.
struct McpApp {
  testing::TempDir dir;
  fs::path log = dir.path() / "sent.jsonl";
  host::AppContext app;
  std::shared_ptr<mcp::McpRegistry> registry = std::make_shared<mcp::McpRegistry>(mcp::testing::short_limits());

  McpApp() { EXPECT_TRUE(app.states.manage(registry)); }
  ~McpApp() { mcp::close_all(*registry); }

  void connect(const std::string& name, std::shared_ptr<mcp::McpClient> client) {
    auto started = mcp::mcp_client_start(*client);
    ASSERT_TRUE(started) << started.error();
    mcp::register_client(*registry, name, std::move(client), std::move(*started));
  }
  // The everything server behind tee, which appends each message the client sends to `log`.
  void connect_everything(const std::string& name) {
    connect(name, mcp::mcp_stdio_connect(
                      "bash", {"-c", "tee -a '" + log.string() + "' | exec node '" + kEverything + "' stdio"}, {},
                      std::nullopt, registry->limits)
                      .value());
  }
  std::shared_ptr<mcp::McpClient> client(const std::string& name) {
    return mcp::lookup_client(*registry, name).value();
  }
  // How many requests of `method` the client sent.
  std::size_t sent(std::string_view method) const {
    auto lines = mcp::testing::json_lines(log);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const json& m) { return m.value("method", "") == method; }));
  }

  ToolCallContext context(bool with_app = true) {
    ToolCallContext ctx;
    ctx.app = with_app ? &app : nullptr;
    ctx.session_id = "s";
    return ctx;
  }
  ToolExecutionResult run(std::string_view name, const json& args, bool with_app = true) {
    ToolCallContext ctx = context(with_app);
    return dispatch_tool("call-1", name, args, ctx, std::chrono::steady_clock::now());
  }
  std::vector<std::string> mcp_entries() {
    std::vector<std::string> out;
    for (const auto& d : builtin_tool_definitions(false, &app))
      if (d.name.starts_with("mcp__")) out.push_back(d.name);
    return out;
  }
};

// ---- through torvanel-call, as the page connects a server ----------------------------------

// The call's ToolExecutionResult; a result the gate spilled is read back whole.
json execute(testing::StdioCall& call, std::string_view tool, const json& args) {
  json line = call.call("harness_execute_tool",
                        {{"tool", tool}, {"args", args}, {"sessionId", "s"}, {"permissionMode", "full"}});
  EXPECT_TRUE(line.contains("result")) << line;
  json answer = line["result"];
  if (!answer["result"].is_object() || !answer["result"].contains("spillId")) return answer;
  std::string text;
  for (std::size_t total = 1; text.size() < total;) {
    json window =
        call.call("harness_read_spill",
                  {{"sessionId", "s"}, {"spillId", answer["result"]["spillId"]}, {"offsetChars", text.size()}});
    const std::string got = window["result"].get<std::string>();  // "[spill <id>: chars a..b of n]\n<text>"
    const std::size_t of = got.find(" of "), end = got.find("]\n");
    total = std::stoul(got.substr(of + 4, end - of - 4));
    text += got.substr(end + 2);
  }
  answer["result"] = json::parse(text);
  return answer;
}

TEST(McpTools, EverythingServerThroughTheDirectToolCommand) {
  require_peer();
  testing::TempHome home;
  testing::StdioCall call;
  for (std::string name : {"everything", "Zed"}) {
    json connected =
        call.call("mcp_connect", {{"serverName", name}, {"command", "node"}, {"args", {kEverything, "stdio"}}});
    ASSERT_TRUE(connected.contains("result")) << connected;
  }

  // mcp_list: every server with its tools in the server's own order.
  json listed = execute(call, "mcp_list", json::object());
  ASSERT_EQ(listed["success"], true) << listed;
  ASSERT_EQ(listed["result"]["servers"].size(), 2u) << listed;
  json status = execute(call, "mcp_server_status", json::object());
  ASSERT_EQ(status["success"], true) << status;
  const json& servers = status["result"]["servers"];
  ASSERT_EQ(servers.size(), 2u) << status;
  EXPECT_EQ(servers[0]["server"], "Zed");  // byte order: capitals first
  EXPECT_EQ(servers[1]["server"], "everything");
  for (const json& server : listed["result"]["servers"]) {
    const json& cached = servers[server["server"] == "Zed" ? 0 : 1]["tools"];
    EXPECT_EQ(server["tools"], cached);
    EXPECT_EQ(server["tools"][0]["name"], "echo");
  }

  const json echo =
      execute(call, "mcp_call", {{"server", "everything"}, {"tool", "echo"}, {"arguments", {{"message", "hi"}}}});
  ASSERT_EQ(echo["success"], true) << echo;
  EXPECT_EQ(echo["result"], json::parse(R"({"content":[{"text":"Echo: hi","type":"text"}]})"));
  EXPECT_EQ(execute(call, "mcp__everything__echo", {{"message", "hi"}})["result"], echo["result"]);

  // Without `arguments` the tool gets {}: this server answers with a result that reports its
  // tool failed, which is passed on as a success; the connection stays usable.
  const json bare = execute(call, "mcp_call", {{"server", "everything"}, {"tool", "echo"}});
  EXPECT_EQ(bare["success"], true) << bare;
  EXPECT_EQ(bare["result"]["isError"], true) << bare;
  EXPECT_NE(bare["result"]["content"][0]["text"].get<std::string>().find("Input validation error"), std::string::npos);
  EXPECT_EQ(execute(call, "mcp__everything__echo", {{"message", "again"}})["result"]["content"][0]["text"],
            "Echo: again");

  // Resources: listed, and one read by its uri.
  const json resources = execute(call, "mcp_list_resources", {{"server", "everything"}});
  ASSERT_EQ(resources["success"], true) << resources;
  ASSERT_FALSE(resources["result"]["resources"].empty());
  const std::string uri = resources["result"]["resources"][0]["uri"];
  const json read = execute(call, "mcp_read_resource", {{"server", "everything"}, {"uri", uri}});
  ASSERT_EQ(read["success"], true) << read;
  EXPECT_EQ(read["result"]["contents"][0]["uri"], uri);

  // Prompts: listed, one got without arguments and one with them.
  const json prompts = execute(call, "mcp_list_prompts", {{"server", "everything"}});
  ASSERT_EQ(prompts["success"], true) << prompts;
  std::vector<std::string> names;
  for (const json& p : prompts["result"]["prompts"]) names.push_back(p["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "simple-prompt"), names.end());
  const json simple = execute(call, "mcp_get_prompt", {{"server", "everything"}, {"name", "simple-prompt"}});
  ASSERT_EQ(simple["success"], true) << simple;
  EXPECT_FALSE(simple["result"]["messages"].empty());
  const json weather = execute(call, "mcp_get_prompt",
                               {{"server", "everything"}, {"name", "args-prompt"}, {"arguments", {{"city", "Oslo"}}}});
  ASSERT_EQ(weather["success"], true) << weather;
  EXPECT_EQ(weather["result"]["messages"][0]["content"]["text"], "What's weather in Oslo?");

  // The status records: members in key order, the listings' caches, the start-up line.
  const json after = execute(call, "mcp_server_status", json::object())["result"]["servers"][1];
  std::vector<std::string> keys;
  for (const auto& [key, value] : after.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"connected", "promptCount", "prompts", "resourceCount", "resources", "server",
                                      "serverInfo", "stderrTail", "target", "toolCount", "tools", "transport"}));
  EXPECT_EQ(after["connected"], true);
  EXPECT_EQ(after["transport"], "stdio");
  EXPECT_EQ(after["toolCount"], after["tools"].size());
  EXPECT_EQ(after["resources"], resources["result"]["resources"]);
  EXPECT_EQ(after["promptCount"], names.size());
  ASSERT_FALSE(after["stderrTail"].empty()) << after;
  EXPECT_NE(after["stderrTail"][0].get<std::string>().find("Starting default (STDIO) server"), std::string::npos)
      << after["stderrTail"];
}

// ---- refusals: texts in check order, nothing sent ------------------------------------------

TEST(McpTools, RefusalsComeInCheckOrderAndSendNothing) {
  require_peer();
  McpApp m;
  m.connect_everything("everything");
  const std::size_t before = mcp::testing::json_lines(m.log).size();
  struct Case {
    std::string_view tool;
    json args;
    bool with_app;
    std::string error;
  };
  const json server = {{"server", "everything"}};
  const std::vector<Case> cases = {
      {"mcp_call", {{"server", "everything"}, {"tool", ""}}, true, "mcp_call requires `server` and `tool`."},
      {"mcp_call", {{"tool", "echo"}}, true, "mcp_call requires `server` and `tool`."},
      {"mcp_call", {{"server", "everything"}, {"tool", 5}}, true, "mcp_call requires `server` and `tool`."},
      {"mcp_call", json::array({"everything", "echo"}), true, "mcp_call requires `server` and `tool`."},
      {"mcp____echo", {{"message", "x"}}, true, "mcp_call requires `server` and `tool`."},
      {"mcp__everything__", {{"message", "x"}}, true, "mcp_call requires `server` and `tool`."},
      {"mcp_call", {{"server", " everything"}, {"tool", "echo"}}, true, "MCP server ` everything` is not connected"},
      {"mcp__Everything__echo", {{"message", "x"}}, true, "MCP server `Everything` is not connected"},
      {"mcp_read_resource", {{"uri", "demo://x"}}, true, "MCP `resources/read` requires `server`."},
      {"mcp_read_resource", {{"server", "everything"}, {"uri", ""}}, true, "mcp_read_resource requires `uri`."},
      {"mcp_read_resource", {{"server", "everything"}, {"uri", 1}}, true, "mcp_read_resource requires `uri`."},
      {"mcp_list_resources", {{"server", 5}}, true, "MCP `resources/list` requires `server`."},
      {"mcp_list_prompts", json::array({"everything"}), true, "MCP `prompts/list` requires `server`."},
      {"mcp_get_prompt", {{"server", ""}, {"name", "simple-prompt"}}, true, "MCP `prompts/get` requires `server`."},
      {"mcp_get_prompt", server, true, "mcp_get_prompt requires `name`."},
      {"mcp_get_prompt", {{"server", "everything"}, {"name", ""}}, true, "mcp_get_prompt requires `name`."},
      {"mcp_list_prompts", {{"server", "nope"}}, true, "MCP server `nope` is not connected"},
      // Without the application handle: the missing argument is reported first.
      {"mcp_call", {{"server", "everything"}, {"tool", "echo"}}, false, "mcp_call requires app handle."},
      {"mcp_call", {{"server", "everything"}}, false, "mcp_call requires `server` and `tool`."},
      {"mcp__everything__echo", {{"message", "x"}}, false, "mcp_call requires app handle."},
      {"mcp_list_resources", server, false, "MCP action requires app handle."},
      {"mcp_list_resources", json::object(), false, "MCP `resources/list` requires `server`."},
      {"mcp_read_resource", {{"server", "everything"}, {"uri", ""}}, false, "MCP action requires app handle."},
      {"mcp_list_prompts", server, false, "MCP action requires app handle."},
      {"mcp_get_prompt", server, false, "MCP action requires app handle."},
      {"mcp_get_prompt", {{"name", "simple-prompt"}}, false, "MCP `prompts/get` requires `server`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump() + (c.with_app ? "" : " (no app)"));
    auto r = m.run(c.tool, c.args, c.with_app);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.result.is_null());
    EXPECT_EQ(r.error.value_or(""), c.error);
  }
  EXPECT_EQ(mcp::testing::json_lines(m.log).size(), before);

  // The two listings never fail: without the handle, or without a registry, they list nothing.
  host::AppContext bare;
  ToolCallContext no_registry = m.context();
  no_registry.app = &bare;
  for (std::string_view tool : {"mcp_list", "mcp_server_status"}) {
    auto none = m.run(tool, json::object(), false);
    EXPECT_TRUE(none.success) << tool;
    EXPECT_EQ(none.result, json::parse(R"({"servers":[]})")) << tool;
    auto unregistered = dispatch_tool("c", tool, json::object(), no_registry, std::chrono::steady_clock::now());
    EXPECT_EQ(unregistered.result, json::parse(R"({"servers":[]})")) << tool;
  }
  EXPECT_TRUE(builtin_tool_definitions(false, &bare).back().name.rfind("mcp__", 0) != 0);
}

// ---- the catalogue's MCP entries and their refresh -----------------------------------------

TEST(McpTools, AnnouncedChangesAreListedOnceAndAFailedRefreshKeepsTheList) {
  require_peer();
  McpApp m;
  m.connect_everything("everything");
  auto client = m.client("everything");
  // The server registers more tools once initialised, and says so. (On a loaded machine the
  // announcement can come before the handshake's listing began, which then covers it and
  // clears it; the test then makes the announcement itself.)
  if (!mcp::testing::eventually([&] { return client->tools_changed(); }, std::chrono::seconds(3)))
    client->on_notification("notifications/tools/list_changed", json::object());
  ASSERT_EQ(m.sent("tools/list"), 1u);

  auto a = std::async(std::launch::async, [&] { return m.mcp_entries(); });
  auto b = std::async(std::launch::async, [&] { return m.mcp_entries(); });
  const auto first = a.get();
  EXPECT_EQ(b.get(), first);
  EXPECT_EQ(m.sent("tools/list"), 2u);
  EXPECT_FALSE(client->tools_changed());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], "mcp__everything__echo");
  EXPECT_EQ(m.mcp_entries(), first);
  EXPECT_EQ(m.sent("tools/list"), 2u);

  // The server dies; its next announced change cannot be listed, so the old list stays and
  // the catalogue still answers.
  ASSERT_EQ(::kill(-client->stdio_peer()->pid(), SIGKILL), 0);
  client->on_notification("notifications/tools/list_changed", json::object());
  EXPECT_EQ(m.mcp_entries(), first);
  EXPECT_FALSE(client->tools_changed());
  auto listed = m.run("mcp_list", json::object());
  ASSERT_TRUE(listed.success);
  EXPECT_EQ(listed.result["servers"][0]["tools"].size(), first.size());
}

TEST(McpTools, CatalogueEntriesFromAServersOwnListing) {
  McpApp m;
  EXPECT_TRUE(m.mcp_entries().empty());
  // The product's catalogue with a registry and no server: the fixed entries alone, the MCP
  // tools among them.
  std::vector<std::string> names;
  for (const auto& d : builtin_tool_definitions(true, &m.app)) names.push_back(d.name);
  auto at = std::find(names.begin(), names.end(), "mcp_list");
  ASSERT_NE(at, names.end());
  EXPECT_EQ(std::vector<std::string>(at, at + 7),
            (std::vector<std::string>{"mcp_list", "mcp_call", "mcp_list_resources", "mcp_read_resource",
                                      "mcp_list_prompts", "mcp_get_prompt", "mcp_server_status"}));
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("mcp__"); }), 0);

  mcp::testing::ScriptedServer odd(json::parse(R"({"tools/list": [{"result": {"tools": [
      {"name": 5, "description": "numbered"}, "a text", {"name": "n", "description": 7},
      {"name": "e", "description": ""}, {"name": "bare"}, {"name": "nul", "inputSchema": null},
      {"name": "s", "description": "d", "inputSchema": {"type": "object", "properties": {"q": {"type": "string"}}}}]}}]})"));
  m.connect("odd", odd.client);
  const auto all = builtin_tool_definitions(false, &m.app);
  std::vector<std::string> entries;
  for (const auto& d : all)
    if (d.name.starts_with("mcp__"))
      entries.push_back(json{{"name", d.name}, {"description", d.description}, {"inputSchema", d.input_schema}}.dump());
  EXPECT_EQ(
      entries,
      (std::vector<std::string>{
          R"({"description":"Connected MCP tool","inputSchema":{"type":"object"},"name":"mcp__odd__n"})",
          R"({"description":"","inputSchema":{"type":"object"},"name":"mcp__odd__e"})",
          R"({"description":"Connected MCP tool","inputSchema":{"type":"object"},"name":"mcp__odd__bare"})",
          R"({"description":"Connected MCP tool","inputSchema":null,"name":"mcp__odd__nul"})",
          R"({"description":"d","inputSchema":{"properties":{"q":{"type":"string"}},"type":"object"},"name":"mcp__odd__s"})"}));
  EXPECT_TRUE(all[all.size() - entries.size() - 1].name.rfind("mcp__", 0) != 0);
  // Every entry is one the dispatcher runs.
  for (const auto& d : all) EXPECT_TRUE(is_dispatched_tool(d.name)) << d.name;
}

// ---- a server that goes away ---------------------------------------------------------------

TEST(McpTools, AServerThatExitsMidCallGivesAFailedResult) {
  McpApp m;
  mcp::testing::ScriptedServer dying(json::parse(R"({"tools/call": [{"stderr": 1, "delay": 0.2, "exit": 3}]})"));
  m.connect("dying", dying.client);
  const auto started = std::chrono::steady_clock::now();
  auto r = m.run("mcp_call", {{"server", "dying"}, {"tool", "t"}, {"arguments", json::array({1})}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(r.success);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->starts_with("MCP `tools/call` failed: ")) << *r.error;
  EXPECT_NE(r.error->find("server process exited"), std::string::npos) << *r.error;
  // The arguments went out unchanged, whatever their type.
  auto received = dying.received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back()["params"], json::parse(R"({"arguments":[1],"name":"t"})"));
  // The failure is the server's last error.
  auto status = m.run("mcp_server_status", json::object());
  ASSERT_TRUE(status.success);
  EXPECT_EQ(status.result["servers"][0]["lastError"], *r.error);
}

}  // namespace
}  // namespace torvanel::harness
