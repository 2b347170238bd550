// The registry through torvanel-call --stdio, one process across requests as the page uses it:
// a connection lives between calls, and the program's end leaves no server process behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/process.hpp"
#include "modules/mcp/mcp_test_support.hpp"
#include "support/line_reader.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::mcp {
namespace {

using ::torvanel::testing::LineReader;

struct CallSession {
  ChildProcess child;
  LineReader out;
  std::int64_t next_id = 1;

  static CallSession start() {
    auto child = spawn_process(build_program_command(::torvanel::testing::built_program("torvanel-call"), {"--stdio"}),
                               ChildStdio{Stdio::Pipe, Stdio::Pipe, Stdio::Null})
                     .value();
    LineReader out(std::move(child.stdout_pipe()));
    return CallSession{std::move(child), std::move(out)};
  }
  // The answer line of one request: {"id", "result"} or {"id", "error"}.
  json ask(std::string_view command, const json& args) {
    const std::string line = json{{"id", next_id++}, {"command", command}, {"args", args}}.dump() + "\n";
    EXPECT_EQ(::write(child.stdin_pipe().get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    auto answer = out.next(std::chrono::seconds(30));
    return answer ? parse_json(*answer).value() : json("no answer");
  }
};

TEST(McpRegistryCall, ConnectionsLiveAcrossRequestsAndEndWithTheProgram) {
  ::torvanel::testing::TempHome home;
  ::torvanel::testing::TempDir dir;
  auto script = dir.write("script.json", "{}");
  const json connect = {{"serverName", "s"},
                        {"command", " python3 "},
                        {"args", {testing::kScriptPeer, "serve", script.string(), (dir.path() / "log").string()}}};
  auto session = CallSession::start();
  EXPECT_EQ(session.ask("mcp_connect", connect), json({{"id", 1}, {"result", json::object()}}));
  auto listed = session.ask("mcp_server_statuses", json::object());
  ASSERT_EQ(listed["result"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["result"][0]["target"],
            "python3 " + testing::kScriptPeer + " serve " + script.string() + " " + (dir.path() / "log").string());
  EXPECT_EQ(session.ask("mcp_ping", {{"serverName", "s"}})["result"], true);
  EXPECT_EQ(session.ask("mcp_call_tool", {{"serverName", "s"}, {"toolName", "t"}})["error"],
            "command mcp_call_tool missing required key arguments");

  std::vector<pid_t> servers;
  for (const auto& p : list_processes())
    if (p.ppid == session.child.pid() && p.pgid == p.pid && is_alive(p)) servers.push_back(p.pid);
  ASSERT_EQ(servers.size(), 1u);
  session.child.stdin_pipe().reset();
  ASSERT_TRUE(session.child.wait());
  // The program's exit signals the server's group; on a loaded machine the group may take a
  // moment to go after the signal.
  auto group_alive = [&] {
    for (const auto& p : list_processes())
      if (p.pgid == servers[0] && is_alive(p)) return true;
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (group_alive() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(group_alive());
}

}  // namespace
}  // namespace torvanel::mcp
