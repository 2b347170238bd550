// The server registry and its commands against the scripted stdio peer, which logs what it
// receives: transport choice, status records, replacement, the last error, the cached lists,
// the re-listing of changed tools and closing everything.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "modules/mcp/client/operations.hpp"
#include "modules/mcp/registry_support.hpp"
#include "support/temp_home.hpp"

namespace torvanel::mcp {
namespace {

using testing::RegistryHarness;
using ::torvanel::testing::TempDir;

// Drives the MCP commands end to end against real child processes. A test scripts a list of
// replies per method, ScriptedProgram turns the script into an executable, RegistryHarness runs
// commands on a registry of its own, and the checks read the command answers, the status records
// and the log of what the server received. Replies of one method are used in order, and connecting
// already takes the first tools/list and resources/list reply, so the later entries of a script
// belong to later calls. This value is the initialize result a script gets unless it brings its
// own.
const json kInitialize = {{"protocolVersion", "2025-06-18"},
                          {"capabilities", json::object()},
                          {"serverInfo", {{"name", "scripted"}, {"version", "1"}}}};

// A scripted server as an executable of its own (so its command line is ours to choose),
// logging what it receives.
struct ScriptedProgram {
  // Holds the script, the program and the log. Two programs in one test have separate directories,
  // so the message counts of one server are not mixed with those of another.
  TempDir dir;
  std::filesystem::path program;
  std::filesystem::path log;

  // Takes a JSON object from method name to an array of replies. A reply carries a result or an
  // error, and may add effects such as stderr lines, a delay or an exit.
  explicit ScriptedProgram(json script) {
    // The defaults go in only where the test scripted nothing for the method, so a test about ping
    // alone still gets a server that completes its connect with one tool named t.
    if (!script.contains("initialize")) script["initialize"] = json::array({{{"result", kInitialize}}});
    if (!script.contains("tools/list"))
      script["tools/list"] = json::array({{{"result", {{"tools", json::array({{{"name", "t"}}})}}}}});
    // By default the server has no resources and says so with an error. The connect must still
    // succeed, and the status then shows a count of 0 and an empty list.
    if (!script.contains("resources/list"))
      script["resources/list"] = json::array({{{"error", {{"code", -32601}, {"message", "Method not found"}}}}});
    auto script_path = dir.write("script.json", script.dump());
    log = dir.path() / "received.jsonl";
    // With exec, python takes over the shell's process, so the pid the client started is the
    // scripted server itself and not a shell waiting for it. The single quotes keep paths with
    // spaces whole.
    program = dir.write("peer", "#!/bin/sh\nexec python3 '" + testing::kScriptPeer + "' serve '" +
                                    script_path.string() + "' '" + log.string() + "'\n");
    // The file is started directly as a program, so it needs the execute bit; owner_all replaces
    // the old mode with read, write and execute for the owner.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  // Names no transport, so the command alone must lead to stdio. The server name is separate from
  // the program, which lets one program be connected under several names.
  json connect_args(const std::string& name) const { return {{"serverName", name}, {"command", program.string()}}; }
  // Reads the log afresh on every call and keeps log order. Messages without a method, such as
  // replies to a server's request, count as having an empty one and match no named method.
  std::vector<json> received(std::string_view method) const {
    std::vector<json> out;
    for (auto& m : testing::json_lines(log))
      if (m.value("method", "") == method) out.push_back(m);
    return out;
  }
};

TEST(McpRegistry, RefusesAConnectWithoutATargetOfItsTransport) {
  RegistryHarness h;
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const std::string stdio = "Stdio MCP connection requires a non-empty `command`";
  const std::string http = "HTTP MCP connection requires a non-empty `url`";
  // A named transport decides before the targets do: `prog` with transport http is refused for its
  // missing url. Without one, a blank url does not select HTTP, so two blank targets get the stdio
  // text. The spelling `Streamable-HTTP` shows that case is ignored. A blank url and an absent one
  // fail differently in mcp_connect_http: the first is read and refused, the second stops at the
  // missing key.
  const Case cases[] = {
      {"mcp_connect", {{"serverName", "s"}}, stdio},
      {"mcp_connect", {{"serverName", "s"}, {"command", "  "}, {"url", " \t"}}, stdio},
      {"mcp_connect", {{"serverName", "s"}, {"command", "prog"}, {"transport", "http"}}, http},
      {"mcp_connect", {{"serverName", "s"}, {"url", "   "}, {"transport", "Streamable-HTTP"}}, http},
      {"mcp_connect_http", {{"serverName", "s"}, {"url", "  "}}, "MCP HTTP URL cannot be empty"},
      {"mcp_connect",
       {{"serverName", "s"}, {"command", "prog"}, {"headers", {{"a", 1}}}},
       "invalid args `headers` for command `mcp_connect`: "},
      {"mcp_connect_http", {{"serverName", "s"}}, "command mcp_connect_http missing required key url"},
  };
  for (const auto& c : cases) {
    auto answer = h.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    // Compared as a prefix because the text about the header value 1, which is not a string, goes
    // on with detail after the colon.
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.args.dump() << ": " << answer.error();
  }
  // None of the refused connects may leave an entry behind.
  EXPECT_EQ(h.call("mcp_server_statuses").value(), json::array());
}

TEST(McpRegistry, StatusRecordsInDeclaredOrderSortedByName) {
  RegistryHarness h;
  EXPECT_EQ(h.bytes("mcp_server_statuses"), "[]");
  // This server writes two lines to stderr along with its initialize reply and has one prompt,
  // which fills the optional parts of its status record.
  ScriptedProgram with_info(
      json{{"initialize", json::array({{{"result", kInitialize}, {"stderr", 2}}})},
           {"prompts/list", json::array({{{"result", {{"prompts", json::array({{{"name", "p"}}})}}}}})}});
  // Without serverInfo in the handshake the record must leave the key out altogether, not show it
  // as null.
  json bare_init = kInitialize;
  bare_init.erase("serverInfo");
  ScriptedProgram bare(json{{"initialize", json::array({{{"result", bare_init}}})}});

  auto connect = with_info.connect_args("b");
  // The blanks around the command must be trimmed: the program has to start, and the target
  // expected below is the bare path.
  connect["command"] = "  " + with_info.program.string() + " ";
  auto init = h.call("mcp_connect", connect);
  ASSERT_TRUE(init) << init.error();
  // The connect answers with the server's whole initialize result, not with a status record.
  EXPECT_EQ(*init, kInitialize);
  auto bare_args = bare.connect_args("a");
  // Two plain strings in braces make a JSON array here, not an object. The arguments appear in the
  // target after the program, joined by spaces.
  bare_args["args"] = {"x", "y"};
  bare_args["url"] = "  ";  // blank: still stdio
  ASSERT_TRUE(h.call("mcp_connect", bare_args));
  // Upper-case B sorts before lower-case a in byte order, so an order that ignored case would put
  // this record in the wrong place.
  ASSERT_TRUE(h.call("mcp_connect", bare.connect_args("B")));
  // The empty string is a valid server name and sorts before the others.
  ASSERT_TRUE(h.call("mcp_connect", bare.connect_args("")));

  // Stderr comes through a pipe of its own and may arrive after the handshake reply, so the test
  // waits for both lines. Index 3 is server b, after the empty name, B and a.
  ASSERT_TRUE(testing::eventually([&] { return h.call("mcp_server_statuses")->at(3)["stderrTail"].size() == 2; }));
  const std::string p = with_info.program.string();
  const std::string q = bare.program.string();
  // Builds the record as text, since comparing parsed objects would not notice a changed key
  // order. `prompts` is both the printed count and the switch for the list: "1" gives the one
  // prompt p, anything else an empty list.
  auto record = [](const std::string& name, const std::string& target, const std::string& prompts,
                   const std::string& tail_and_info) {
    return R"({"server":")" + name + R"(","transport":"stdio","target":")" + target +
           R"(","connected":true,"toolCount":1,"resourceCount":0,"promptCount":)" + prompts +
           R"(,"tools":[{"name":"t"}],"resources":[],"prompts":)" + (prompts == "1" ? R"([{"name":"p"}])" : "[]") +
           "," + tail_and_info + "}";
  };
  const std::string expected =
      "[" + record("", q, "0", R"("stderrTail":[])") + "," + record("B", q, "0", R"("stderrTail":[])") + "," +
      record("a", q + " x y", "0", R"("stderrTail":[])") + "," +
      record("b", p, "1", R"("serverInfo":{"name":"scripted","version":"1"},"stderrTail":["line 1","line 2"])") + "]";
  EXPECT_EQ(h.bytes("mcp_server_statuses"), expected);

  // Names are compared byte for byte.
  EXPECT_EQ(h.call("mcp_ping", {{"serverName", "A"}}).error(), "MCP server `A` is not connected");
  // An empty name is looked up like any other and is not taken for a missing argument.
  EXPECT_EQ(h.call("mcp_ping", {{"serverName", ""}}).value(), true);
}

TEST(McpRegistry, AReconnectReplacesTheOldServerOnlyAfterItsHandshake) {
  RegistryHarness h;
  ScriptedProgram first(json::object());
  // The late initialize reply opens a window in which the new process runs but has not finished
  // its handshake.
  ScriptedProgram slow(json{{"initialize", json::array({{{"result", kInitialize}, {"delay", 1.0}}})}});
  ASSERT_TRUE(h.call("mcp_connect", first.connect_args("s")));
  // Taken before the reconnect, because afterwards the name leads to the new client. The server
  // leads its own process group, so its pid also serves as the group id for group_alive.
  const pid_t old_pid = h.pid_of("s");

  // A reconnect that fails leaves the old server registered and answering.
  auto missing = h.call("mcp_connect", {{"serverName", "s"}, {"command", "nope"}});
  // This connect fails when starting the program; the refusing server below does start and then
  // rejects initialize. Both stages must leave the old entry alone.
  EXPECT_EQ(missing.error(), "program 'nope' could not be started: No such file or directory (os error 2)");
  ScriptedProgram refusing(json{{"initialize", json::array({{{"error", {{"code", -1}, {"message", "no"}}}}})}});
  EXPECT_FALSE(h.call("mcp_connect", refusing.connect_args("s")));
  EXPECT_EQ(h.call("mcp_ping", {{"serverName", "s"}}).value(), true);
  // The same pid shows that the old process was kept, not started again after the failure.
  EXPECT_EQ(h.pid_of("s"), old_pid);

  // The connect blocks until the handshake is over, so it runs on another thread. The future is
  // declared after `h` and `slow`, and its destructor waits for the thread, so the captured
  // references stay valid even if an assertion leaves the test early.
  auto replacing = std::async(std::launch::async, [&] { return h.call("mcp_connect", slow.connect_args("s")); });
  // 400 ms must fall inside the delayed reply: long enough for the connect to be under way, short
  // enough that the handshake is still open.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(testing::group_alive(old_pid)) << "killed before the new handshake";
  EXPECT_EQ(h.call("mcp_ping", {{"serverName", "s"}}).value(), true);
  ASSERT_TRUE(replacing.get());
  // Checked without polling: the old process group must be gone by the time the connect answers.
  EXPECT_FALSE(testing::group_alive(old_pid));
  EXPECT_NE(h.pid_of("s"), old_pid);
  EXPECT_EQ(h.call("mcp_server_statuses")->size(), 1u);
}

TEST(McpRegistry, ADeadServerStaysUntilDisconnected) {
  RegistryHarness h;
  // The first ping is answered; on the second the server exits with code 3 instead of replying.
  ScriptedProgram dying(json{{"ping", json::array({{{"result", json::object()}}, {{"exit", 3}}})}});
  ASSERT_TRUE(h.call("mcp_connect", dying.connect_args("d")));
  EXPECT_EQ(h.call("mcp_ping", {{"serverName", "d"}}).value(), true);
  auto failed = h.call("mcp_ping", {{"serverName", "d"}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("MCP `ping` failed: ")) << failed.error();
  // A call made after the exit must fail with the same kind of error, not hang or report the
  // server as not connected.
  auto again = h.call("mcp_ping", {{"serverName", "d"}});
  EXPECT_TRUE(again.error().starts_with("MCP `ping` failed: ")) << again.error();
  auto listed = h.call("mcp_server_statuses").value();
  ASSERT_EQ(listed.size(), 1u);
  // `connected` means that the name is registered. It does not follow the process, which has
  // exited by now.
  EXPECT_EQ(listed[0]["connected"], true);

  EXPECT_EQ(h.call("mcp_disconnect", {{"serverName", "d"}}).value(), nullptr);
  // Disconnecting a name that is already gone succeeds with null as well, so a caller may repeat
  // it.
  EXPECT_EQ(h.call("mcp_disconnect", {{"serverName", "d"}}).value(), nullptr);
  EXPECT_EQ(h.call("mcp_server_statuses").value(), json::array());
}

TEST(McpRegistry, AFailedToolCallIsTheLastErrorUntilARefresh) {
  RegistryHarness h;
  // Three outcomes in call order: a JSON-RPC error, a plain result, and a result that carries
  // isError.
  ScriptedProgram server(
      json{{"tools/call", json::array({{{"error", {{"code", -5}, {"message", "boom"}}}},
                                       {{"result", {{"content", json::array()}}}},
                                       {{"result", {{"content", json::array()}, {"isError", true}}}}})}});
  ASSERT_TRUE(h.call("mcp_connect", server.connect_args("s")));
  auto last_error = [&] { return h.call("mcp_server_statuses")->at(0).value("lastError", std::string("<none>")); };
  const json call = {{"serverName", "s"}, {"toolName", "t"}, {"arguments", {{"x", 1}}}};

  auto failed = h.call("mcp_call_tool", call);
  ASSERT_FALSE(failed);
  // The record keeps exactly the text the caller got.
  EXPECT_EQ(last_error(), failed.error());
  EXPECT_EQ(h.call("mcp_call_tool", call).value(), json({{"content", json::array()}}));
  EXPECT_EQ(last_error(), failed.error()) << "a success keeps it";
  auto refreshed = h.call("mcp_refresh_tools", {{"serverName", "s"}});
  ASSERT_TRUE(refreshed) << refreshed.error();
  // The refresh answers with the renewed record, in which the error is already cleared.
  EXPECT_FALSE(refreshed->contains("lastError"));
  EXPECT_EQ(last_error(), "<none>");
  // A tool that reports its own failure answered: a success for us.
  EXPECT_EQ(h.call("mcp_call_tool", call).value()["isError"], true);
  EXPECT_EQ(last_error(), "<none>");
  // Unknown servers fail before anything is sent.
  EXPECT_EQ(h.call("mcp_call_tool", {{"serverName", "x"}, {"toolName", "t"}, {"arguments", nullptr}}).error(),
            "MCP server `x` is not connected");
  EXPECT_EQ(h.call("mcp_refresh_tools", {{"serverName", "S"}}).error(), "MCP server `S` is not connected");
}

TEST(McpRegistry, ArgumentsAreSentAsGiven) {
  RegistryHarness h;
  ScriptedProgram server(json::object());
  ASSERT_TRUE(h.call("mcp_connect", server.connect_args("s")));

  // The key itself is required, although its value may be null: leaving it out is refused before
  // anything reaches the server, while an explicit null is sent on.
  EXPECT_EQ(h.call("mcp_call_tool", {{"serverName", "s"}, {"toolName", "t"}}).error(),
            "command mcp_call_tool missing required key arguments");
  EXPECT_TRUE(server.received("tools/call").empty());
  ASSERT_TRUE(h.call("mcp_call_tool", {{"serverName", "s"}, {"toolName", "t"}, {"arguments", nullptr}}));
  // An array is not the usual shape for tool arguments, but it is passed on unchanged; judging it
  // is left to the server.
  ASSERT_TRUE(h.call("mcp_call_tool", {{"serverName", "s"}, {"toolName", "t"}, {"arguments", {1, 2}}}));
  auto calls = server.received("tools/call");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["params"], json({{"name", "t"}, {"arguments", nullptr}}));
  EXPECT_EQ(calls[1]["params"], json({{"name", "t"}, {"arguments", {1, 2}}}));

  ASSERT_TRUE(h.call("mcp_get_prompt", {{"serverName", "s"}, {"name", "p"}}));
  ASSERT_TRUE(h.call("mcp_get_prompt", {{"serverName", "s"}, {"name", "p"}, {"arguments", nullptr}}));
  ASSERT_TRUE(h.call("mcp_get_prompt", {{"serverName", "s"}, {"name", "p"}, {"arguments", {{"k", "v"}}}}));
  // The agent's entry passes a null it was given.
  ASSERT_TRUE(run_mcp_operation(h.ctx, "prompts/get", "s", {{"name", "p"}, {"arguments", nullptr}}));
  auto gets = server.received("prompts/get");
  ASSERT_EQ(gets.size(), 4u);
  // For the prompt command, no arguments and null arguments mean the same, and the key is left out
  // of the request. The agent's entry keeps the null, which is why the fourth request differs from
  // the second.
  EXPECT_EQ(gets[0]["params"], json({{"name", "p"}}));
  EXPECT_EQ(gets[1]["params"], json({{"name", "p"}}));
  EXPECT_EQ(gets[2]["params"], json({{"name", "p"}, {"arguments", {{"k", "v"}}}}));
  EXPECT_EQ(gets[3]["params"], json({{"name", "p"}, {"arguments", nullptr}}));
}

TEST(McpRegistry, TheAgentEntryRefusesUnusableInputBeforeSending) {
  RegistryHarness h;
  ScriptedProgram server(json::object());
  ASSERT_TRUE(h.call("mcp_connect", server.connect_args("s")));
  // Counts the logged messages of all methods, handshake included, so a request of any kind sent
  // by mistake below would change the number.
  const auto sent_before = testing::json_lines(server.log).size();
  struct Case {
    const char* method;
    json args;
    const char* error;
  };
  // A required string must be present, be a string and, for the prompt name, not be empty;
  // arguments that are an array count as lacking it. Method names match by exact case, and
  // tools/list is not offered through this entry.
  const Case cases[] = {
      {"prompts/get", {{"name", ""}}, "mcp_get_prompt requires `name`."},
      {"prompts/get", json::array(), "mcp_get_prompt requires `name`."},
      {"resources/read", {{"uri", 5}}, "mcp_read_resource requires `uri`."},
      {"resources/read", json::object(), "mcp_read_resource requires `uri`."},
      {"tools/list", json::object(), "Unsupported MCP operation"},
      {"Prompts/list", json::object(), "Unsupported MCP operation"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_mcp_operation(h.ctx, c.method, "s", c.args).error(), c.error) << c.method;
  EXPECT_EQ(testing::json_lines(server.log).size(), sent_before);
  // With a valid operation the server name is what fails, so this error comes from the lookup.
  EXPECT_EQ(run_mcp_operation(h.ctx, "prompts/list", "S", json::object()).error(), "MCP server `S` is not connected");
}

TEST(McpRegistry, ListingsReplaceTheCachedListsOnlyOnSuccess) {
  RegistryHarness h;
  // The connect uses the first reply. The two list calls below get the error and then a result
  // without a `resources` key.
  ScriptedProgram server(
      json{{"resources/list", json::array({{{"result", {{"resources", json::array({{{"uri", "a"}}})}}}},
                                           {{"error", {{"code", -1}, {"message", "down"}}}},
                                           {{"result", {{"other", 1}}}}})}});
  ASSERT_TRUE(h.call("mcp_connect", server.connect_args("s")));
  auto resources = [&] { return h.call("mcp_server_statuses")->at(0)["resources"]; };
  EXPECT_EQ(resources(), json::array({{{"uri", "a"}}}));
  EXPECT_FALSE(h.call("mcp_list_resources", {{"serverName", "s"}}));
  EXPECT_EQ(resources(), json::array({{{"uri", "a"}}}));
  // The caller gets the odd result as it came, but for the cache the missing key counts as an
  // empty list: the call succeeded, so the old entry goes.
  EXPECT_EQ(h.call("mcp_list_resources", {{"serverName", "s"}}).value(), json({{"other", 1}}));
  EXPECT_EQ(resources(), json::array());
}

TEST(McpRegistry, AllToolsListsAChangedServerAgainOnce) {
  RegistryHarness h;
  EXPECT_EQ(h.bytes("mcp_all_tools"), "[]");
  const json changed = {{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}};
  // Answering a ping also sends the change notice, which lets the test trigger it at will. The
  // three tools/list replies serve the connect, the first re-list and the failing one.
  ScriptedProgram server(json{{"ping", json::array({{{"send", {changed}}, {"result", json::object()}}})},
                              {"tools/list", json::array({{{"result", {{"tools", json::array({{{"name", "one"}}})}}}},
                                                          {{"result", {{"tools", json::array({{{"name", "two"}}})}}}},
                                                          {{"error", {{"code", -1}, {"message", "down"}}}}})}});
  ScriptedProgram empty(json{{"tools/list", json::array({{{"result", {{"tools", json::array()}}}}})}});
  ASSERT_TRUE(h.call("mcp_connect", server.connect_args("s")));
  ASSERT_TRUE(h.call("mcp_connect", empty.connect_args("e")));
  // Returns the string "missing" for an absent server, so that it cannot be confused with a server
  // whose list is empty.
  auto tools_of = [](const json& all, const std::string& name) {
    for (const auto& s : all)
      if (s["server"] == name) return s["tools"];
    return json("missing");
  };
  auto all = h.call("mcp_all_tools").value();
  EXPECT_EQ(tools_of(all, "e"), json::array());
  EXPECT_EQ(tools_of(all, "s"), json::array({{{"name", "one"}}}));
  // The one request is from the connect; mcp_all_tools answered from the cache.
  EXPECT_EQ(server.received("tools/list").size(), 1u);

  ASSERT_TRUE(h.call("mcp_ping", {{"serverName", "s"}}));
  // The notice and the ping's reply are separate messages, so the test waits until the client has
  // marked its list as changed.
  ASSERT_TRUE(testing::eventually([&] { return lookup_client(*h.registry, "s").value()->tools_changed(); }));
  // Two callers meet the same mark at once and must share one re-list: one request from the
  // connect plus one makes 2, where a re-list for each would make 3.
  auto a = std::async(std::launch::async, [&] { return h.call("mcp_all_tools"); });
  auto b = std::async(std::launch::async, [&] { return h.call("mcp_all_tools"); });
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  EXPECT_EQ(server.received("tools/list").size(), 2u);
  EXPECT_EQ(tools_of(h.call("mcp_all_tools").value(), "s"), json::array({{{"name", "two"}}}));
  // The re-list cleared the mark, so a further call sends nothing.
  EXPECT_EQ(server.received("tools/list").size(), 2u);

  // A failing re-list keeps the previous list, without an error.
  ASSERT_TRUE(h.call("mcp_ping", {{"serverName", "s"}}));
  ASSERT_TRUE(testing::eventually([&] { return lookup_client(*h.registry, "s").value()->tools_changed(); }));
  auto kept = h.call("mcp_all_tools");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(tools_of(*kept, "s"), json::array({{{"name", "two"}}}));
  // The third request shows that the re-list was really tried, so the kept list is not simply an
  // unnoticed change.
  EXPECT_EQ(server.received("tools/list").size(), 3u);
}

TEST(McpRegistry, CloseAllLeavesNoServerProcess) {
  RegistryHarness h;
  ScriptedProgram one(json::object());
  ScriptedProgram two(json::object());
  ASSERT_TRUE(h.call("mcp_connect", one.connect_args("one")));
  ASSERT_TRUE(h.call("mcp_connect", two.connect_args("two")));
  // Read while the servers are registered, because the pid is found through the registry entry
  // that close_all removes.
  const pid_t a = h.pid_of("one");
  const pid_t b = h.pid_of("two");
  EXPECT_TRUE(testing::group_alive(a));
  close_all(*h.registry);
  // No polling here either: close_all must return only once the processes are gone. The harness
  // calls it again at the end, so closing an emptied registry has to be harmless.
  EXPECT_FALSE(testing::group_alive(a));
  EXPECT_FALSE(testing::group_alive(b));
  EXPECT_EQ(h.call("mcp_server_statuses").value(), json::array());
}

}  // namespace
}  // namespace torvanel::mcp
