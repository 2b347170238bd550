// Real language servers, driven through torvanel-call --stdio as the page drives them.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "core/base64.hpp"
#include "core/process.hpp"
#include "lsp_harness.hpp"
#include "support/line_reader.hpp"
#include "support/run_program.hpp"

namespace torvanel::testing {
namespace {

namespace fs = std::filesystem;

std::string npm_server(const std::string& name) {
  return std::string(TORVANEL_SOURCE_DIR) + "/tests/modules/lsp/servers/node_modules/.bin/" + name;
}

// One torvanel-call --stdio: requests in, answers and channel messages out, in order.
class CallTool {
 public:
  // The pipes are moved out of the child, so this object decides when they close. stderr is
  // discarded. A failed start throws, which ends the test that declared the tool.
  CallTool() {
    ProcessSpec spec;
    spec.argv = {built_program("torvanel-call"), "--idle-ms", "200", "--stdio"};
    auto child = spawn_process(spec, {Stdio::Pipe, Stdio::Pipe, Stdio::Null});
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    in_ = std::move(child_->stdin_pipe());
    out_.emplace(std::move(child_->stdout_pipe()));
  }
  ~CallTool() {
    in_.reset();
    if (child_) (void)child_->kill_group(SIGKILL);
  }
  // A request is one line, and a short write counts as a failure. ASSERT returns from this
  // function only; the caller carries on and notices at its next wait.
  void send(std::int64_t id, const std::string& command, const json& args) {
    std::string line = dump_json(json{{"id", id}, {"command", command}, {"args", args}}) + "\n";
    ASSERT_EQ(::write(in_.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The next JSON line (log lines are skipped), or nullopt after the time.
  std::optional<json> next(std::chrono::milliseconds timeout = 30s) {
    // The deadline is set once, so skipped lines use up the time instead of starting it again.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto line =
          out_->next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      if (line->empty() || line->front() != '{') continue;
      if (auto parsed = parse_json(*line)) {
        // Parsed JSON no longer shows the order in which the keys were written, so the text is
        // kept for checks on the wire format.
        last_raw_ = *line;
        return *parsed;
      }
    }
    return std::nullopt;
  }
  // Waits for the answer to request `id`.
  std::optional<json> answer(std::int64_t id) {
    // Channel lines that arrive before the answer are dropped. The time limit applies to each
    // line, not to the whole wait.
    while (auto line = next())
      if (!line->contains("channel") && (*line)["id"] == id) return line;
    return std::nullopt;
  }

 private:
  std::optional<ChildProcess> child_;
  UniqueFd in_;
  std::optional<LineReader> out_;

 public:
  std::string last_raw_;  // the line next() answered last, as the tool wrote it
};

// A language server session through the tool: the JSON-RPC side of the page.
class Client {
 public:
  // Holds a reference, so the tool must outlive the client. Use one client per tool, because
  // spawn() uses the fixed request ids 1 and 2.
  explicit Client(CallTool& tool) : tool_(tool) {}
  bool spawn(const std::string& command, const std::vector<std::string>& args, const std::string& root) {
    // The root is authorised, and the answer awaited, before the spawn that names it. An answer
    // without "result" makes spawn() return false.
    tool_.send(1, "workspace_authorize", {{"path", root}});
    auto authorized = tool_.answer(1);
    if (!authorized || !authorized->contains("result")) return false;
    tool_.send(2, "lsp_spawn", {{"command", command}, {"args", args}, {"root", root}});
    auto spawned = tool_.answer(2);
    if (!spawned || !spawned->contains("result")) return false;
    id_ = (*spawned)["result"].get<std::uint32_t>();
    return true;
  }
  void notify(const std::string& method, json params) {
    // Does not wait for the tool's answer; request() and exit_notice() pass over that line later
    // because it has no "channel".
    tool_.send(++call_, "lsp_send",
               {{"id", id_}, {"message", dump_json(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}})}});
  }
  // Sends a request and waits for its response; whatever else the server sent is kept.
  std::optional<json> request(const std::string& method, json params) {
    // Two numberings run side by side: the first request made right after spawn() is JSON-RPC id 1
    // inside tool call 101.
    const int rpc = ++rpc_;
    json message{{"jsonrpc", "2.0"}, {"id", rpc}, {"method", method}};
    // A null stands for no parameters and leaves the key out, as "shutdown" needs.
    if (!params.is_null()) message["params"] = params;
    tool_.send(++call_, "lsp_send", {{"id", id_}, {"message", dump_json(message)}});
    while (auto line = tool_.next()) {
      if ((*line).value("channel", "") == "onExit") {
        // The notice has now been read from the pipe and will not come again, so it is stored for
        // exit_notice().
        exit_ = (*line)["message"];
        exit_raw_ = tool_.last_raw_;
        return std::nullopt;
      }
      if ((*line).value("channel", "") != "onMessage") continue;
      auto bytes = base64_decode((*line)["message"]["bytes"].get<std::string>());
      auto body = parse_json(std::string(bytes->begin(), bytes->end()));
      // The server numbers its own requests, so one of them may carry the same id as ours. Those
      // have a "method" and a response does not. Bodies that do not match are passed over.
      if (body && body->contains("id") && (*body)["id"] == rpc && !body->contains("method")) return *body;
    }
    return std::nullopt;
  }
  // Waits for the exit notice; answers whether any message came after it.
  std::optional<json> exit_notice() {
    // Returns at once if request() already met the notice. Otherwise it reads on, dropping other
    // lines, until the notice comes or next() gives up.
    while (!exit_) {
      auto line = tool_.next();
      if (!line) break;
      if ((*line).value("channel", "") == "onExit") {
        exit_ = (*line)["message"];
        exit_raw_ = tool_.last_raw_;
      }
    }
    return exit_;
  }
  std::string exit_raw_;

 private:
  CallTool& tool_;
  std::uint32_t id_ = 0;
  // Starts well above the ids 1 and 2 that spawn() uses, so the first later call is 101 and none
  // collides with them.
  std::int64_t call_ = 100;
  int rpc_ = 0;
  std::optional<json> exit_;
};

json initialize_params(const std::string& root) {
  return {{"processId", nullptr},
          {"rootUri", "file://" + root},
          {"capabilities", json::object()},
          {"workspaceFolders", {{{"uri", "file://" + root}, {"name", "fixture"}}}}};
}

TEST(LspRealServers, ClangdAnswersHoverAndExitsCleanly) {
  TempHome home;
  TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  dir.write("main.cpp", "int add(int a, int b) { return a + b; }\nint main() { return add(1, 2); }\n");
  dir.write("compile_commands.json",
            dump_json(json::array({{{"directory", root}, {"command", "c++ -c main.cpp"}, {"file", "main.cpp"}}})));
  // Declared after the home and the folder, so it is destroyed first and the tool is killed before
  // its directories are removed.
  CallTool tool;
  Client client(tool);
  ASSERT_TRUE(client.spawn("clangd", {}, root));
  auto init = client.request("initialize", initialize_params(root));
  ASSERT_TRUE(init);
  EXPECT_TRUE((*init)["result"].contains("capabilities"));
  // The protocol wants this only after the initialize response, which request() has waited for.
  client.notify("initialized", json::object());
  client.notify("textDocument/didOpen",
                {{"textDocument",
                  {{"uri", "file://" + root + "/main.cpp"},
                   {"languageId", "cpp"},
                   {"version", 1},
                   {"text", "int add(int a, int b) { return a + b; }\nint main() { return add(1, 2); }\n"}}}});
  auto hover = client.request("textDocument/hover", {{"textDocument", {{"uri", "file://" + root + "/main.cpp"}}},
                                                     {"position", {{"line", 1}, {"character", 21}}}});
  ASSERT_TRUE(hover);
  EXPECT_NE(dump_json((*hover)["result"]).find("int add(int a, int b)"), std::string::npos) << dump_json(*hover);
  // A server exits with code 0 only if "shutdown" came before "exit", so both steps are needed for
  // the code checked below.
  ASSERT_TRUE(client.request("shutdown", nullptr));
  client.notify("exit", nullptr);
  auto notice = client.exit_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["code"], 0);
  EXPECT_EQ((*notice)["reason"], nullptr);
  EXPECT_TRUE((*notice)["stderrTail"].is_string());
  // Looking up a missing key in the parsed notice also gives null, so only the raw text proves
  // that "reason" was written, and that the keys come in this order.
  const auto& raw = client.exit_raw_;
  EXPECT_NE(raw.find("\"message\":{\"code\":0,\"stderrTail\":"), std::string::npos) << raw;
  EXPECT_NE(raw.find(",\"reason\":null}"), std::string::npos) << raw;
}

// The page sends a didOpen and the hover after it without waiting for either answer: the
// server must see them in that order. The echo server answers each body as it reads it.
TEST(LspRealServers, MessagesSentWithoutWaitingArriveInTheirOrder) {
  TempHome home;
  TempDir dir;
  CallTool tool;
  Client client(tool);
  ASSERT_TRUE(client.spawn(fake_server(), {"echo"}, fs::canonical(dir.path()).string()));
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) client.notify("n", {{"seq", i}});
  std::vector<int> seen;
  while (static_cast<int>(seen.size()) < kCount) {
    auto line = tool.next();
    ASSERT_TRUE(line) << "after " << seen.size() << " echoes";
    // Answers to the lsp_send calls are mixed in with the echoes and are skipped.
    if ((*line).value("channel", "") != "onMessage") continue;
    auto bytes = base64_decode((*line)["message"]["bytes"].get<std::string>());
    auto body = parse_json(std::string(bytes->begin(), bytes->end()));
    ASSERT_TRUE(body);
    seen.push_back((*body)["params"]["seq"].get<int>());
  }
  // Comparing each value with its index also catches loss and repeats: 0, 1, 1 fails at index 2.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], i) << "echo " << i;
}

TEST(LspRealServers, NodeServersInitialize) {
  struct Server {
    std::string program;
    std::vector<std::string> args;
  };
  const Server servers[] = {
      {npm_server("typescript-language-server"), {"--stdio"}},
      {npm_server("pyright-langserver"), {"--stdio"}},
  };
  // Each server gets its own home, folder and tool, so nothing carries over from one to the next.
  for (const auto& s : servers) {
    SCOPED_TRACE(s.program);
    ASSERT_TRUE(fs::exists(s.program)) << "scripts/setup installs it";
    TempHome home;
    TempDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    dir.write("index.ts", "export const x: number = 1;\n");
    dir.write("main.py", "x: int = 1\n");
    CallTool tool;
    Client client(tool);
    ASSERT_TRUE(client.spawn(s.program, s.args, root));
    auto init = client.request("initialize", initialize_params(root));
    ASSERT_TRUE(init);
    EXPECT_TRUE((*init)["result"].contains("capabilities")) << dump_json(*init);
  }
}

TEST(LspParentDeath, TheServerAndItsChildrenGoWithTheProgram) {
  // A separate program is needed because the test has to kill the servers' parent and still be
  // there to look.
  ProcessSpec spec;
  spec.argv = {std::string(TORVANEL_BUILD_DIR) + "/tests/lsp_parent_death", fake_server()};
  auto program = spawn_process(spec, {Stdio::Null, Stdio::Pipe, Stdio::Null});
  ASSERT_TRUE(program) << program.error();
  LineReader out(std::move(program->stdout_pipe()));
  auto line = out.next(20s);
  ASSERT_TRUE(line);
  pid_t server = 0, child = 0;
  ASSERT_EQ(std::sscanf(line->c_str(), "%d %d", &server, &child), 2) << *line;
  // Both must be seen alive first, or their absence later would prove nothing about the kill.
  ASSERT_TRUE(process_alive(server));
  ASSERT_TRUE(process_alive(child));
  // SIGKILL cannot be caught, so no destructor or handler in the program gets to stop the servers.
  ASSERT_TRUE(program->signal(SIGKILL));
  (void)program->wait();
  EXPECT_TRUE(wait_gone(server, 2s));
  EXPECT_TRUE(wait_gone(child, 2s));
}

}  // namespace
}  // namespace torvanel::testing
