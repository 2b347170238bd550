// The program's own loopback MCP server: its lifecycle through the command rows, the guards
// and the exact answer bytes over raw sockets, the head limits, tool calls through the gate
// (a table of stand-in tools and the product's own file tools), and the exit step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "modules/mcp_server/local_server_support.hpp"
#include "modules/mcp_server/request.hpp"
#include "support/run_program.hpp"

namespace torvanel::mcp {
namespace {

using namespace testing;
using harness::ToolCall;
using harness::ToolCallContext;
using harness::ToolExecutionResult;

std::uint16_t port_of(const json& status) { return status.at("port").get<std::uint16_t>(); }
std::string auth(const json& status) {
  return "Authorization: Bearer " + status.at("token").get<std::string>() + "\r\n";
}

// ---- lifecycle ----------------------------------------------------------------------------

TEST(LocalMcpServer, LifecycleThroughTheCommands) {
  LocalServerApp app;
  EXPECT_EQ(app.bytes("mcp_local_server_stop"), R"({"running":false})");
  EXPECT_EQ(app.bytes("mcp_local_server_status"), R"({"running":false})");

  auto none = app.call("mcp_local_server_start").value();
  const std::regex token_form("^tvl_mcp_[0-9a-f]{16}_[0-9a-f]{16}$");
  EXPECT_TRUE(std::regex_match(none.at("token").get<std::string>(), token_form)) << none.dump();
  EXPECT_EQ(none.at("url"), "http://127.0.0.1:" + std::to_string(port_of(none)) + "/mcp");
  // Declared order, no workspaceRoot without a root.
  EXPECT_EQ(app.bytes("mcp_local_server_status"), R"({"running":true,"url":")" + none.at("url").get<std::string>() +
                                                      R"(","token":")" + none.at("token").get<std::string>() +
                                                      R"(","port":)" + std::to_string(port_of(none)) + "}");

  // No root, then "": two different roots, so a restart.
  auto empty = app.call("mcp_local_server_start", {{"workspaceRoot", ""}}).value();
  EXPECT_NE(port_of(empty), port_of(none));
  EXPECT_NE(empty.at("token"), none.at("token"));
  EXPECT_EQ(empty.at("workspaceRoot"), "");

  auto a = app.call("mcp_local_server_start", {{"workspaceRoot", "/tmp/a"}}).value();
  auto a_again = app.call("mcp_local_server_start", {{"workspaceRoot", "/tmp/a"}}).value();
  EXPECT_EQ(a, a_again);
  auto b = app.call("mcp_local_server_start", {{"workspaceRoot", "/tmp/b"}}).value();
  EXPECT_NE(port_of(b), port_of(a));
  EXPECT_NE(b.at("token"), a.at("token"));
  EXPECT_EQ(http_exchange(port_of(a), post(auth(a), R"({"id":1,"method":"ping"})")), "refused");
  EXPECT_EQ(body_of(http_exchange(port_of(b), post(auth(b), R"({"id":1,"method":"ping"})"))),
            R"({"id":1,"jsonrpc":"2.0","result":{}})");

  // Listening on 127.0.0.1 only.
  std::string listeners;
  if (FILE* ss = ::popen("ss -ltnH", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, ss)) listeners += line;
    ::pclose(ss);
  }
  const std::string port = ":" + std::to_string(port_of(b)) + " ";
  std::size_t found = 0;
  for (std::size_t at = listeners.find(port); at != std::string::npos; at = listeners.find(port, at + 1)) {
    ++found;
    auto line_start = listeners.rfind('\n', at);
    auto line = listeners.substr(line_start == std::string::npos ? 0 : line_start, at - line_start);
    EXPECT_NE(line.find("127.0.0.1"), std::string::npos) << line;
  }
  EXPECT_EQ(found, 1u) << listeners;

  EXPECT_EQ(app.bytes("mcp_local_server_stop"), R"({"running":false})");
  EXPECT_EQ(http_exchange(port_of(b), post(auth(b), R"({"id":1,"method":"ping"})")), "refused");
}

TEST(LocalMcpServer, OverlappingStartsGiveOneServer) {
  LocalServerApp app;
  std::vector<std::future<json>> starts;
  for (int i = 0; i < 8; ++i)
    starts.push_back(std::async(std::launch::async, [&] { return app.start(std::string("/tmp/same")); }));
  std::set<std::string> tokens;
  for (auto& s : starts) tokens.insert(s.get().at("token").get<std::string>());
  EXPECT_EQ(tokens.size(), 1u);
}

// ---- guards and answers ---------------------------------------------------------------------

TEST(LocalMcpServer, GuardsAndAnswersAsBytes) {
  LocalServerApp app;
  auto status = app.start(std::nullopt);
  const auto port = port_of(status);
  const std::string token = status.at("token");
  const std::string a = auth(status);
  const std::string ping = R"({"id":7,"method":"ping","jsonrpc":"2.0"})";
  const std::string empty_ok;
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  const std::string pong = R"({"id":7,"jsonrpc":"2.0","result":{}})";
  const std::string twelve = R"({"id":7,"method":"ping"})";
  const std::string big_body = std::string(kLocalMcpMaxBody - 1, ' ') + "1";
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"GET", "GET /mcp HTTP/1.1\r\n" + a + "\r\n", answer_bytes(405, "Method Not Allowed", "")},
      {"trailing slash", "POST /mcp/ HTTP/1.1\r\n" + a + "Content-Length: 0\r\n\r\n",
       answer_bytes(404, "Not Found", "")},
      {"query", "POST /mcp?x=1 HTTP/1.1\r\n" + a + "\r\n", answer_bytes(404, "Not Found", "")},
      {"one word", "POST\r\n" + a + "\r\n", answer_bytes(400, "Bad Request", "")},
      {"origin without token", post("Origin: http://example.com\r\n", ping),
       answer_bytes(403, "Forbidden", R"({"error":"Browser Origin header rejected"})")},
      {"origin with token", post(a + "origin: null\r\n", ping),
       answer_bytes(403, "Forbidden", R"({"error":"Browser Origin header rejected"})")},
      {"LOCALHOST", post(a + "Host: LOCALHOST:1234\r\n", ping), answer_bytes(200, "OK", pong)},
      {"v6 loopback", post(a + "Host: [::1]:5\r\n", ping), answer_bytes(200, "OK", pong)},
      {"127.0.0.1", post(a + "Host: 127.0.0.1\r\n", ping), answer_bytes(200, "OK", pong)},
      {"127.0.0.2", post(a + "Host: 127.0.0.2\r\n", ping),
       answer_bytes(403, "Forbidden", R"({"error":"Non-loopback Host rejected"})")},
      {"foreign name", post(a + "Host: evil.example:80\r\n", ping),
       answer_bytes(403, "Forbidden", R"({"error":"Non-loopback Host rejected"})")},
      {"no host", post(a, ping), answer_bytes(200, "OK", pong)},
      {"no token", post("", ping), answer_bytes(401, "Unauthorized", R"({"error":"Invalid or missing bearer token"})")},
      {"BEARER", post("Authorization: BEARER " + token + "\r\n", ping),
       answer_bytes(401, "Unauthorized", R"({"error":"Invalid or missing bearer token"})")},
      {"bearer", post("authorization:   bearer " + token + "  \r\n", ping), answer_bytes(200, "OK", pong)},
      {"one byte short", post("Authorization: Bearer " + token.substr(0, token.size() - 1) + "\r\n", ping),
       answer_bytes(401, "Unauthorized", R"({"error":"Invalid or missing bearer token"})")},
      {"other token", post("Authorization: Bearer tvl_mcp_0000000000000000_0000000000000000\r\n", ping),
       answer_bytes(401, "Unauthorized", R"({"error":"Invalid or missing bearer token"})")},
      {"line without colon skipped", post(a + "garbage line\r\n", ping), answer_bytes(200, "OK", pong)},
      {"plus length", "POST /mcp HTTP/1.1\r\n" + a + "content-length: +12\r\n\r\n" + twelve.substr(0, 12) + "junk",
       answer_bytes(400, "Bad Request", parse_error)},
      {"plus length whole",
       "POST /mcp HTTP/1.1\r\n" + a + "content-length: +" + std::to_string(twelve.size()) + "\r\n\r\n" + twelve +
           "trailing bytes never read",
       answer_bytes(200, "OK", pong)},
      {"length x", "POST /mcp HTTP/1.1\r\n" + a + "content-length: x\r\n\r\n" + ping,
       answer_bytes(400, "Bad Request", parse_error)},
      {"no length", "POST /mcp HTTP/1.1\r\n" + a + "\r\n" + ping, answer_bytes(400, "Bad Request", parse_error)},
      {"largest body", post(a, big_body), answer_bytes(202, "Accepted", "")},
      {"too large", "POST /mcp HTTP/1.1\r\n" + a + "Content-Length: 4194305\r\n\r\n",
       answer_bytes(413, "Payload Too Large", "")},
      {"array", post(a, R"([{"id":1,"method":"ping"}])"), answer_bytes(202, "Accepted", "")},
      {"notification", post(a, R"({"method":"ping"})"), answer_bytes(202, "Accepted", "")},
      {"initialized with id", post(a, R"({"id":1,"method":"notifications/initialized"})"),
       answer_bytes(202, "Accepted", "")},
      {"ping null id", post(a, R"({"id":null,"method":"ping"})"),
       answer_bytes(200, "OK", R"({"id":null,"jsonrpc":"2.0","result":{}})")},
      {"string id", post(a, R"({"id":"x","method":"prompts/list"})"),
       answer_bytes(200, "OK", R"({"id":"x","jsonrpc":"2.0","result":{"prompts":[]}})")},
      {"resources/list", post(a, R"({"id":2,"method":"resources/list"})"),
       answer_bytes(200, "OK", R"({"id":2,"jsonrpc":"2.0","result":{"resources":[]}})")},
      {"unknown method", post(a, R"({"id":3,"method":"resources/x"})"),
       answer_bytes(200, "OK",
                    R"({"error":{"code":-32601,"message":"Method not found: resources/x"},"id":3,"jsonrpc":"2.0"})")},
      {"method not a string", post(a, R"({"id":3,"method":5})"),
       answer_bytes(200, "OK", R"({"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"})")},
      {"initialize", post(a, R"({"id":1,"method":"initialize","params":5})"),
       answer_bytes(
           200, "OK",
           R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"prompts":{"listChanged":false},"resources":{"subscribe":false},"tools":{"listChanged":false}},"protocolVersion":"2025-06-18","serverInfo":{"name":"torvanel-local-mcp","version":"0.1.0"}}})")},
      {"tool not exposed", post(a, R"({"id":4,"method":"tools/call","params":{"name":"write_file","arguments":{}}})"),
       answer_bytes(
           200, "OK",
           R"({"error":{"code":-32601,"message":"Tool 'write_file' is not exposed by local MCP"},"id":4,"jsonrpc":"2.0"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(http_exchange(port, c.request), c.answer) << c.name;
}

TEST(LocalMcpServer, ClosesOverlongOrSlowHeadsWithoutAnAnswer) {
  LocalServerApp app;
  auto options = std::make_shared<LocalMcpServerOptions>();
  options->request_time = std::chrono::milliseconds(500);
  auto status = app.start(std::nullopt, options);
  const auto port = port_of(status);
  const std::string a = auth(status);
  // With the Authorization and Content-Length lines of post(): 101 and 100 header lines.
  std::string many_headers;
  for (int i = 0; i < 99; ++i) many_headers += "X-H: " + std::to_string(i) + "\r\n";
  std::string hundred_headers;
  for (int i = 0; i < 98; ++i) hundred_headers += "X-H: " + std::to_string(i) + "\r\n";
  const std::string ping = R"({"id":1,"method":"ping"})";
  const std::string pong = answer_bytes(200, "OK", R"({"id":1,"jsonrpc":"2.0","result":{}})");
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"header line of 8193 bytes", post(a + "X-Long: " + std::string(8193 - 8, 'a') + "\r\n", ping), ""},
      {"header line of 8192 bytes", post(a + "X-Long: " + std::string(8192 - 8, 'a') + "\r\n", ping), pong},
      {"101 header lines", post(a + many_headers, ping), ""},
      {"100 header lines", post(a + hundred_headers, ping), pong},
      {"request line too long", "POST /" + std::string(9000, 'm') + " HTTP/1.1\r\n\r\n", ""},
      {"invalid UTF-8 header", post(a + "X-Bad: \xff\xfe\r\n", ping), ""},
      {"nothing sent", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http_exchange(port, c.request), c.answer) << c.name;

  // Half a request line, then silence: closed at the head's deadline; others are served.
  int slow = connect_loopback(port);
  ASSERT_GE(slow, 0);
  send_all(slow, "POST /m");
  EXPECT_EQ(http_exchange(port, post(a, ping)), pong);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(slow), "");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
  ::close(slow);
  EXPECT_EQ(http_exchange(port, post(a, ping)), pong);
}

// ---- tool calls through the gate ------------------------------------------------------------

struct Seen {
  std::mutex mutex;
  std::vector<std::string> names;
  std::optional<std::string> session, root;
  bool app_null = false, approvals = true;
  harness::SandboxMode sandbox = harness::SandboxMode::DangerFullAccess;
  harness::PermissionMode permission = harness::PermissionMode::Full;
  json arguments;
};
Seen g_seen;
std::promise<void>* g_release = nullptr;
std::promise<void>* g_entered = nullptr;

void note(const ToolCall& call, ToolCallContext& ctx) {
  std::lock_guard lock(g_seen.mutex);
  g_seen.names.emplace_back(call.name);
  g_seen.session = ctx.session_id;
  g_seen.root = ctx.workspace_root;
  g_seen.app_null = ctx.app == nullptr;
  g_seen.approvals = ctx.approvals_enforced;
  g_seen.sandbox = ctx.sandbox_mode;
  g_seen.permission = ctx.permission_mode;
  g_seen.arguments = call.arguments;
}
ToolExecutionResult string_tool(const ToolCall& call, ToolCallContext& ctx) {
  note(call, ctx);
  return harness::tool_success("abc");
}
ToolExecutionResult object_tool(const ToolCall& call, ToolCallContext& ctx) {
  note(call, ctx);
  return harness::tool_success(json{{"z", 1}, {"a", json::array({true, nullptr})}});
}
ToolExecutionResult failing_tool(const ToolCall& call, ToolCallContext& ctx) {
  note(call, ctx);
  return harness::tool_failure("it broke");
}
ToolExecutionResult silent_failure(const ToolCall& call, ToolCallContext& ctx) {
  note(call, ctx);
  return ToolExecutionResult{false, nullptr, std::nullopt};
}
ToolExecutionResult blocking_tool(const ToolCall& call, ToolCallContext& ctx) {
  note(call, ctx);
  g_entered->set_value();
  g_release->get_future().wait();
  return harness::tool_success("finished");
}

constexpr std::array<harness::ToolRoute, 6> kStandIns{{
    harness::tool_route("repo_map", string_tool),
    harness::tool_route("list_dir", object_tool),
    harness::tool_route("grep_search", failing_tool),
    harness::tool_route("torvgrep", silent_failure),
    harness::tool_route("find_by_name", string_tool),
    harness::tool_route("read_file", blocking_tool),
}};
const harness::ToolTable kStandInTable{kStandIns, nullptr};

std::shared_ptr<LocalMcpServerOptions> stand_in_gate(const LocalServerApp& app) {
  auto options = std::make_shared<LocalMcpServerOptions>();
  options->seams.table = &kStandInTable;
  options->seams.rules_file = app.home.home() / "no-rules.json";
  return options;
}

std::string tool_call(const std::string& name, const json& arguments = json::object()) {
  return json{
      {"id", 9}, {"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}}
      .dump();
}

TEST(LocalMcpServer, ToolCallsGoThroughTheGateAsTheLocalSession) {
  LocalServerApp app;
  auto status = app.start(std::string("/tmp/ws-root"), stand_in_gate(app));
  const auto port = port_of(status);
  const std::string a = auth(status);
  auto text_result = [](std::string text, bool error) {
    return answer_bytes(
        200, "OK",
        json{{"id", 9},
             {"jsonrpc", "2.0"},
             {"result", {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", error}}}}
            .dump());
  };
  struct Case {
    std::string tool;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"repo_map", text_result("abc", false)},
      {"list_dir", text_result("{\n  \"a\": [\n    true,\n    null\n  ],\n  \"z\": 1\n}", false)},
      {"grep_search", text_result("it broke", true)},
      {"torvgrep", text_result("Tool error", true)},
      {"find_by_name", text_result("abc", false)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http_exchange(port, post(a, tool_call(c.tool, {{"query", "q"}}))), c.answer) << c.tool;

  std::lock_guard lock(g_seen.mutex);
  EXPECT_EQ(g_seen.names,
            (std::vector<std::string>{"repo_map", "list_dir", "grep_search", "torvgrep", "find_by_name"}));
  EXPECT_EQ(g_seen.session, "local-mcp-server");
  EXPECT_EQ(g_seen.root, "/tmp/ws-root");
  EXPECT_TRUE(g_seen.app_null);
  EXPECT_FALSE(g_seen.approvals);
  EXPECT_EQ(g_seen.sandbox, harness::SandboxMode::ReadOnly);
  EXPECT_EQ(g_seen.permission, harness::PermissionMode::ApproveSafe);
  EXPECT_EQ(g_seen.arguments, json({{"query", "q"}}));
  g_seen.names.clear();
}

TEST(LocalMcpServer, StopClosesThePortWhileARunningCallStillGetsItsAnswer) {
  LocalServerApp app;
  std::promise<void> release, entered;
  g_release = &release;
  g_entered = &entered;
  auto status = app.start(std::string("/tmp/ws-root"), stand_in_gate(app));
  const auto port = port_of(status);
  auto pending =
      std::async(std::launch::async, [&] { return http_exchange(port, post(auth(status), tool_call("read_file"))); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Meanwhile other requests are served: the waiting call holds no run-time thread.
  EXPECT_EQ(body_of(http_exchange(port, post(auth(status), R"({"id":1,"method":"ping"})"))),
            R"({"id":1,"jsonrpc":"2.0","result":{}})");
  stop_local_mcp_server(*app.registry);
  EXPECT_EQ(http_exchange(port, post(auth(status), R"({"id":1,"method":"ping"})")), "refused");
  EXPECT_EQ(local_mcp_server_status(*app.registry).dump(), R"({"running":false})");
  release.set_value();
  EXPECT_NE(pending.get().find(R"("text":"finished")"), std::string::npos);
  g_release = g_entered = nullptr;
}

// The product's own tools: the catalogue, a fixture file read, and paths outside the
// authorised roots refused by the path policy, with and without a workspace root.
TEST(LocalMcpServer, ProductToolsStayInsideTheAuthorisedRoots) {
  LocalServerApp app;
  ::torvanel::testing::TempDir dir;
  const auto root = dir.path() / "ws";
  std::filesystem::create_directories(root);
  dir.write("ws/notes.txt", "alpha\nbeta\n");
  dir.write("outside", "secret-outside\n");

  auto list = [&](const json& status) {
    auto body =
        json::parse(body_of(http_exchange(port_of(status), post(auth(status), R"({"id":1,"method":"tools/list"})"))));
    std::vector<std::string> names;
    for (auto& t : body.at("result").at("tools")) names.push_back(t.at("name"));
    return names;
  };
  auto call = [&](const json& status, const json& arguments) {
    auto body = body_of(http_exchange(port_of(status), post(auth(status), tool_call("read_file", arguments))));
    return json::parse(body).at("result");
  };

  auto without = app.start(std::nullopt);
  EXPECT_EQ(list(without), std::vector<std::string>{"repo_map"});
  struct Refusal {
    std::string path;
    std::string text;  // a piece of the path policy's refusal
  };
  const std::string outside = (dir.path() / "outside").string();
  auto refuses = [&](const json& status, const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
      auto r = call(status, {{"path", c.path}});
      EXPECT_TRUE(r.at("isError").get<bool>()) << c.path << r.dump();
      EXPECT_NE(r.at("content").at(0).at("text").get<std::string>().find(c.text), std::string::npos) << r.dump();
      EXPECT_EQ(r.dump().find("secret-outside"), std::string::npos) << c.path;
    }
  };
  refuses(without, {{"/etc/hostname", "inside a protected directory"},
                    {outside, "an active workspace root is required"},
                    {"../outside", "requires an active workspace root"}});

  auto empty = app.start(std::string(""));
  EXPECT_EQ(list(empty), (std::vector<std::string>{"repo_map", "read_file", "list_dir", "grep_search"}));

  auto with = app.start(root.string());
  auto read = call(with, {{"path", "notes.txt"}});
  EXPECT_FALSE(read.at("isError").get<bool>()) << read.dump();
  EXPECT_NE(read.at("content").at(0).at("text").get<std::string>().find("beta"), std::string::npos) << read.dump();
  refuses(with, {{"/etc/hostname", "inside a protected directory"},
                 {"../outside", "escapes active workspace"},
                 {outside, "escapes active workspace"}});
}

// The refused reads above open nothing, and the token reaches no log line: the same tests in
// a child under strace, its opens and its output read afterwards.
TEST(LocalMcpServer, RefusedReadsOpenNothingAndTheTokenIsNeverLogged) {
  if (std::getenv("TORVANEL_LOCAL_MCP_CHILD")) GTEST_SKIP() << "the child run";
  if (::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
  ::torvanel::testing::TempDir dir;
  const auto trace = dir.path() / "trace";
  // The leak checker cannot run under ptrace: a sanitizer build's child runs without it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string child_asan =
      "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  auto run = ::torvanel::testing::run_program(
      {"/usr/bin/env", "strace", "-f", "-e", "trace=open,openat,openat2", "-o", trace.string(), "/usr/bin/env",
       "TORVANEL_LOCAL_MCP_CHILD=1", child_asan, std::filesystem::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=LocalMcpServer.ProductToolsStayInsideTheAuthorisedRoots:LocalMcpServer."
       "LifecycleThroughTheCommands"},
      "", 120000);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 2 tests"), std::string::npos) << run.out;
  EXPECT_EQ((run.out + run.err).find("tvl_mcp_"), std::string::npos);
  std::ifstream in(trace);
  std::size_t opens = 0;
  for (std::string line; std::getline(in, line);) {
    ++opens;
    EXPECT_EQ(line.find("/etc/hostname"), std::string::npos) << line;
    if (line.find("/outside\"") != std::string::npos) {
      EXPECT_NE(line.find("O_WRONLY"), std::string::npos) << line;
    }
  }
  EXPECT_GT(opens, 0u);
}

}  // namespace
}  // namespace torvanel::mcp
