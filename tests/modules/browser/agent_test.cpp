// The agent-browser client, its commands and engine, and browser_execute's entry (file-URL
// refusal, local-address probe, side-pane event, engine choice and latch) against stand-in
// tools. PATH holds only the stand-ins' folder, so no Chromium is found here: where the
// built-in engine runs, it answers that no browser is installed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "core/base64.hpp"
#include "core/fd.hpp"
#include "core/process.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/browser/agent_client.hpp"
#include "modules/browser/commands.hpp"
#include "modules/browser/launch.hpp"
#include "modules/browser/local_url.hpp"
#include "support/browser_env.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing_fixture::FakeTools;
using Runs = std::vector<std::vector<std::string>>;

const std::string kSession = "torvanel";

std::vector<std::string> step(std::vector<std::string> args) {
  std::vector<std::string> out{"--session", kSession};
  out.insert(out.end(), args.begin(), args.end());
  out.push_back("--json");
  return out;
}

// Entries left in a folder by steps (their private folders).
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  return out;
}

// A private PATH with only the stand-ins, a private home, step folders in a folder of the test's.
class AgentTool : public ::testing::Test {
 protected:
  AgentTool()
      : path_("PATH", tools_.bin().string()),
        runtime_("XDG_RUNTIME_DIR", runtime_dir_.path().string()),
        tool_var_(std::string(kAgentBrowserVar), std::nullopt),
        js_var_(std::string(kAgentBrowserJsVar), std::nullopt),
        browser_var_(std::string(kBrowserPathVar), std::nullopt) {}

  void TearDown() override {
    EXPECT_TRUE(leftovers(runtime_dir_.path()).empty()) << ::testing::PrintToString(leftovers(runtime_dir_.path()));
    EXPECT_TRUE(testing::processes_mentioning(tools_.bin().string()).empty()) << "a stand-in is still running";
  }

  AgentBrowserClient client(std::chrono::milliseconds timeout = 10s) const {
    return AgentBrowserClient{AgentBrowserProgram{(tools_.bin() / "agent-browser").string(), {}}, kSession, timeout};
  }

  testing::TempHome home_;
  FakeTools tools_;
  testing::TempDir runtime_dir_;
  ScopedEnv path_, runtime_, tool_var_, js_var_, browser_var_;
};

// ---- The process builder --------------------------------------------------------------------

TEST_F(AgentTool, ProgramBuilderPassesArgumentsByteForByteAndRefusesANul) {
  const fs::path echo = tools_.write("echo-args", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done");
  const std::vector<std::string> args{"&|>%\"", "", "trailing\\", "line\nfeed", "%PATH%"};
  auto run = run_process(build_program_command(echo.string(), args));
  ASSERT_TRUE(run) << run.error();
  std::string want;
  for (const auto& a : args) want += a + '\0';
  EXPECT_EQ(run->out, want);

  // A command-script name is run as itself; a bare name is found on the child's PATH only.
  tools_.write("tool.cmd", "printf direct");
  const fs::path elsewhere = runtime_dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  testing::write_text(elsewhere / "only-there", "#!/bin/sh\nprintf found\n");
  fs::permissions(elsewhere / "only-there", fs::perms::owner_all);
  auto cmd = run_process(build_program_command((tools_.bin() / "tool.cmd").string(), {}));
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->out, "direct");
  ProcessSpec bare = build_program_command("only-there", {});
  EXPECT_FALSE(run_process(bare)) << "not on our PATH";
  bare.env.set("PATH", elsewhere.string());
  auto found = run_process(bare);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->out, "found");
  fs::remove_all(elsewhere);

  const std::size_t before = tools_.run_count();
  auto nul = run_process(build_program_command(echo.string(), {std::string("a\0b", 3)}));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(spawn_process(build_program_command(echo.string(), {std::string("\0", 1)})));
  EXPECT_EQ(tools_.run_count(), before);
}

// ---- Envelopes and output tails -------------------------------------------------------------

TEST(AgentEnvelope, OnlyTheFirstBalancedObjectWithABooleanSuccessCounts) {
  struct Case {
    std::string text;
    std::optional<json> data;
  };
  const Case cases[] = {
      {"starting daemon\n{\"success\":true,\"data\":{\"x\":1}}\n", json{{"x", 1}}},
      {R"({"success":true,"data":{"s":"a } and \" {"}})", json{{"s", "a } and \" {"}}},
      {R"({"success":true})", json(nullptr)},
      {R"({"success":"true","data":1})", std::nullopt},
      {R"({"success":false,"error":"no"})", std::nullopt},
      {"log { unbalanced\n{\"success\":true,\"data\":1}", std::nullopt},
      {"[1] {\"success\":true,\"data\":2} tail", json(2)},
      {"{\"success\":tru", std::nullopt},
      {"no braces", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(success_envelope_data(c.text), c.data);
  }
  EXPECT_EQ(output_tail("  \n a\n\nb\r\nc\nd \n"), "\nb\nc\nd");
  EXPECT_EQ(output_tail("one"), "one");
  EXPECT_EQ(output_tail(" \t\n"), std::nullopt);
}

// ---- One step against stand-ins ---------------------------------------------------------------

TEST_F(AgentTool, StepsAnswerTheEnvelopeOrTheOutputTailAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::string body;
    std::chrono::milliseconds timeout;
    Result<json> want;
    std::chrono::milliseconds at_least{0};
  };
  const std::string six = "for i in 1 2 3 4 5 6; do echo \"err $i\" >&2; done; exit 1";
  // The stand-in's lingering sleep, named by this test process alone: other programs on a busy
  // machine can hold a number like it in their arguments.
  const std::string sleeper = fmt::format("98765.{}", ::getpid());
  const std::vector<Case> cases = {
      {"log line first", "echo 'daemon started'; echo '{\"success\":true,\"data\":{\"ok\":1}}'", 5s, json{{"ok", 1}}},
      {"brace in a string", "echo '{\"success\":true,\"data\":{\"t\":\"}\"}}'", 5s, json{{"t", "}"}}},
      {"success as text", "echo '{\"success\":\"true\",\"data\":1}'", 5s,
       fail("agent-browser: {\"success\":\"true\",\"data\":1}")},
      {"unbalanced log line", "echo 'loading {'; echo '{\"success\":true,\"data\":1}'", 5s,
       fail("agent-browser: loading {\n{\"success\":true,\"data\":1}")},
      {"failure envelope", "echo '{\"success\":false,\"error\":\"boom\"}'; exit 1", 5s,
       fail("agent-browser: {\"success\":false,\"error\":\"boom\"}")},
      {"six stderr lines", six, 5s, fail("agent-browser: err 3\nerr 4\nerr 5\nerr 6")},
      {"no output", "exit 3", 5s, fail("agent-browser: no output")},
      {"never answers", "exec sleep " + sleeper, 1000ms,
       fail("agent-browser: timed out after 1s (the browser daemon did not answer)"), 1000ms},
      {"answers, then lingers", "echo '{\"success\":true,\"data\":{\"late\":true}}'; exec sleep " + sleeper, 1000ms,
       json{{"late", true}}, 900ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools_.write("agent-browser", c.body);
    const auto start = std::chrono::steady_clock::now();
    Result<json> got = run_agent_browser(client(c.timeout), {"get", "url"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, c.want);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.at_least + 3s);
    EXPECT_TRUE(leftovers(runtime_dir_.path()).empty());
    for (const pid_t left : testing::processes_mentioning(sleeper))
      ADD_FAILURE() << "left running: " << left << " "
                    << fmt::format("{}", fmt::join(testing::process_arguments(left), " "));
  }
  EXPECT_EQ(tools_.runs().back(), step({"get", "url"}));
  // With XDG_RUNTIME_DIR unset the step's folder goes under the temporary folder.
  testing::TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  tools_.write("agent-browser",
               "d=$(ls -d \"$TMPDIR\"/torvanel-agent-browser-*); m=$(stat -c %a \"$d\"); "
               "echo \"{\\\"success\\\":true,\\\"data\\\":\\\"$m\\\"}\"");
  EXPECT_EQ(run_agent_browser(client(), {"x"}), json("700"));
  EXPECT_TRUE(leftovers(tmp.path()).empty());
}

TEST_F(AgentTool, ResolutionPrefersTheVariableThenPathThenNodeWithTheScript) {
  EXPECT_FALSE(resolve_agent_browser());
  const fs::path tool = tools_.answering(R"({"success":true,"data":{}})");
  {
    ScopedEnv named(std::string(kAgentBrowserVar), tools_.bin().string());  // a folder: passed over
    auto found = resolve_agent_browser();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, tool.string());
  }
  fs::remove(tool);
  const fs::path script = tools_.write("tool.js", "");
  testing::write_text(script,
                      "require('fs').writeFileSync(process.env.ARGV_LOG, JSON.stringify(process.argv.slice(1)));"
                      "console.log(JSON.stringify({success: true, data: {name: 'torvanel'}}));");
  ScopedEnv js(std::string(kAgentBrowserJsVar), script.string());
  EXPECT_FALSE(resolve_agent_browser()) << "node is not on PATH";
  fs::create_symlink(find_program("node", "/usr/local/bin:/usr/bin:/bin").value(), tools_.bin() / "node");
  auto via_node = resolve_agent_browser();
  ASSERT_TRUE(via_node);
  EXPECT_EQ(via_node->program, (tools_.bin() / "node").string());
  EXPECT_EQ(via_node->prefix, std::vector<std::string>{script.string()});
  const fs::path argv_log = home_.home() / "node-argv.json";
  ScopedEnv log_var("ARGV_LOG", argv_log.string());
  EXPECT_EQ(run_agent_browser(AgentBrowserClient{*via_node}, {"session"}), (json{{"name", "torvanel"}}));
  const json argv = json::parse(testing::read_text(argv_log));
  EXPECT_EQ(argv, (json{script.string(), "--session", "torvanel", "session", "--json"}));
}

// ---- The typed steps and the engine ---------------------------------------------------------------

// A stand-in that writes a tiny PNG wherever a screenshot step is told to.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "fake";
std::string screenshot_body() {
  return "for a in \"$@\"; do last=$prev; prev=$a; done; "
         "printf '\\211PNG\\r\\n\\032\\nfake' > \"$last\"; echo '{\"success\":true,\"data\":{\"path\":\"x\"}}'";
}

TEST_F(AgentTool, EngineActionsRunTheirStepsOrAnswerWithoutOne) {
  tools_.answering(R"({"success":true,"data":{"url":"http://a/","snapshot":"- button","refs":{},"origin":"o"}})");
  struct Case {
    std::string action;
    json params;
    std::optional<std::vector<std::string>> args;  // none: no step runs
    Result<json> want;
  };
  const json nothing = json::object();
  const std::vector<Case> cases = {
      {"tap",
       {{"selector", "#go"}},
       std::vector<std::string>{"click", "#go"},
       json{{"selector", "#go"}, {"url", "http://a/"}}},
      {"click", json::array(), std::nullopt, fail("click needs a selector")},
      {"type_text",
       {{"selector", "#q"}, {"text", "hi"}},
       std::vector<std::string>{"fill", "#q", "hi"},
       json{{"selector", "#q"}, {"text", "hi"}, {"clear", true}}},
      {"type",
       {{"selector", "#q"}, {"clearFirst", false}},
       std::vector<std::string>{"type", "#q", ""},
       json{{"selector", "#q"}, {"text", ""}, {"clear", false}}},
      {"waitFor",
       {{"selector", "#late"}},
       std::vector<std::string>{"wait", "#late"},
       json{{"selector", "#late"}, {"found", true}}},
      {"scroll",
       {{"direction", "down"}, {"amount", -5}},
       std::vector<std::string>{"scroll", "down", "600"},
       json{{"direction", "down"}, {"amount", 600}}},
      {"scroll",
       {{"amount", 2.5}},
       std::vector<std::string>{"scroll", "", "600"},
       json{{"direction", ""}, {"amount", 600}}},
      {"scroll",
       {{"amount", "x"}},
       std::vector<std::string>{"scroll", "", "600"},
       json{{"direction", ""}, {"amount", 600}}},
      {"scroll",
       {{"amount", 40}},
       std::vector<std::string>{"scroll", "", "40"},
       json{{"direction", ""}, {"amount", 40}}},
      {"snapshot", nothing, std::vector<std::string>{"snapshot", "-i"},
       json{{"snapshot", "- button"}, {"refs", json::object()}, {"url", "o"}}},
      {"snapshot",
       {{"interactiveOnly", true}},
       std::vector<std::string>{"snapshot", "-i"},
       json{{"snapshot", "- button"}, {"refs", json::object()}, {"url", "o"}}},
      {"snapshot",
       {{"interactiveOnly", false}},
       std::vector<std::string>{"snapshot"},
       json{{"snapshot", "- button"}, {"refs", json::object()}, {"url", "o"}}},
      {"extract", {{"selector", ""}}, std::nullopt, json{{"html", nullptr}, {"text", nullptr}}},
      {"back", 7, std::vector<std::string>{"back"}, json{{"url", "http://a/"}}},
      {"press_keys", {{"keys", "Enter"}}, std::vector<std::string>{"press", "Enter"}, json{{"key", "Enter"}}},
      {"navigate",
       {{"url", "http://a/"}},
       std::vector<std::string>{"open", "http://a/"},
       json{{"url", "http://a/"}, {"title", ""}}},
      {"find",
       {{"text", "Go"}},
       std::nullopt,
       fail("browser action 'find' has no agent-browser equivalent; the built-in CDP engine is required")},
      {"Click",
       {{"selector", "#go"}},
       std::nullopt,
       fail("browser action 'Click' has no agent-browser equivalent; the built-in CDP engine is required")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.params.dump());
    const std::size_t before = tools_.run_count();
    EXPECT_EQ(agent_browser_execute(client(), c.action, c.params), c.want);
    ASSERT_EQ(tools_.run_count(), before + (c.args ? 1 : 0));
    if (c.args) {
      EXPECT_EQ(tools_.runs().back(), step(*c.args));
    }
  }

  // capture is screenshot: the image comes back in Base64 and its folder is gone.
  tools_.write("agent-browser", screenshot_body());
  auto shot = agent_browser_execute(client(), "capture", {{"fullPage", true}});
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ((*shot)["base64"], base64_encode(kPng));
  EXPECT_EQ((*shot)["bytes"], kPng.size());
  EXPECT_EQ((*shot)["mime"], "image/png");
  const std::string path = (*shot)["path"];
  EXPECT_EQ(tools_.runs().back(), step({"screenshot", "--full", path}));
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
}

// ---- The browser_agent_* commands ---------------------------------------------------------------

class AgentCommands : public AgentTool {
 protected:
  AgentCommands() {
    EXPECT_TRUE(ctx_.states.manage(state_));
    EXPECT_TRUE(ctx_.states.manage(latch_));
  }
  Result<json> call(std::string_view name, json args = json::object()) {
    return testing::call_command(kBrowserCommands, name, std::move(args), ctx_);
  }
  host::Answer call_ordered(std::string_view name, json args = json::object()) {
    return testing::call_command_ordered(kBrowserCommands, name, std::move(args), ctx_);
  }

  std::shared_ptr<BrowserState> state_ = std::make_shared<BrowserState>();
  std::shared_ptr<EngineLatch> latch_ = std::make_shared<EngineLatch>();
  host::AppContext ctx_;
};

TEST_F(AgentCommands, TimeoutsAreAtLeastASecondAndOnlyWholeMilliseconds) {
  tools_.write("agent-browser", "exec sleep 100");
  for (int ms : {0, 500}) {
    SCOPED_TRACE(ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call("browser_agent_navigate", {{"url", "http://a/"}, {"timeoutMs", ms}}),
              fail("agent-browser: timed out after 1s (the browser daemon did not answer)"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  }
  const std::size_t runs = tools_.run_count();
  for (const json& bad : {json(-1), json(2.5)}) {
    SCOPED_TRACE(bad.dump());
    auto refused = call("browser_agent_evaluate", {{"js", "1"}, {"timeoutMs", bad}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid args `timeoutMs` for command `browser_agent_evaluate`"))
        << refused.error();
  }
  EXPECT_EQ(tools_.run_count(), runs);
}

TEST_F(AgentCommands, StatusCloseAndScreenshotAnswers) {
  auto missing = call_ordered("browser_agent_status");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->dump(), R"({"available":false})");
  EXPECT_EQ(call("browser_agent_navigate", {{"url", "http://a/"}}), fail(std::string(kAgentBrowserMissing)));

  const fs::path tool = tools_.write("agent-browser", "echo 'no daemon' >&2; exit 1");
  auto failing = call_ordered("browser_agent_status");
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->dump(),
            fmt::format(R"({{"available":true,"program":"{}","prefix":[],"session":"torvanel","daemon":null}})",
                        tool.string()));
  tools_.answering(R"({"success":true,"data":{"session":"torvanel"}})");
  EXPECT_EQ((*call("browser_agent_status"))["daemon"], "torvanel");
  EXPECT_EQ(tools_.runs().back(), step({"session"}));

  tools_.answering(R"({"success":true,"data":{"closed":1}})");
  latch_->set(LatchedEngine::Tool);
  EXPECT_EQ(call("browser_agent_close"), json(nullptr));
  EXPECT_EQ(tools_.runs().back(), step({"close", "--all"}));
  EXPECT_EQ(latch_->get(), LatchedEngine::None);

  EXPECT_EQ(call("browser_agent_type", {{"selector", "#q"}, {"text", "a b"}, {"clear", false}}),
            (json{{"selector", "#q"}, {"text", "a b"}, {"clear", false}}));
  EXPECT_EQ(tools_.runs().back(), step({"type", "#q", "a b"}));
  EXPECT_EQ(call("browser_agent_evaluate", {{"js", "1+1"}}), (json{{"result", nullptr}, {"url", nullptr}}));

  tools_.write("agent-browser", screenshot_body());
  auto shot = call("browser_agent_screenshot");
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ((*shot)["base64"], base64_encode(kPng));
  EXPECT_EQ((*shot)["fullPage"], false);
  EXPECT_EQ(tools_.runs().back(), step({"screenshot", (*shot)["path"]}));
  EXPECT_FALSE(fs::exists((*shot)["path"].get<std::string>()));
  // A file: page is never opened, by the tool either.
  const std::size_t runs = tools_.run_count();
  EXPECT_EQ(call("browser_agent_navigate", {{"url", "file:///etc/hostname"}}), fail(std::string(kFileUrlRefusal)));
  EXPECT_EQ(tools_.run_count(), runs);
}

// ---- browser_execute ----------------------------------------------------------------------------------

// A loopback port nothing listens on (bound, then let go), on the given family.
std::uint16_t closed_port(int family = AF_INET) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    size = sizeof *a;
  }
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), size), 0);
  EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &size), 0);
  return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                 : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

class Execute : public AgentCommands {
 protected:
  Execute() {
    ctx_.host = &host_;
    host_.set_event_sink([this](std::string_view event, const ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(json{{"event", event}, {"payload", json(payload)}, {"toolRunsBefore", tools_.run_count()}});
    });
  }
  Result<json> execute(const std::string& action, json params, json config = nullptr) {
    return call("browser_execute", {{"action", action}, {"params", std::move(params)}, {"config", std::move(config)}});
  }
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  host::HeadlessHost host_;
  std::mutex mutex_;
  std::vector<json> events_;
};

TEST_F(Execute, FileUrlsAreRefusedBeforeAnyEngine) {
  tools_.answering(R"({"success":true,"data":{}})");
  for (const char* url : {"file:///etc/hostname", "FILE:/etc/hostname", "view-source:file:///etc/hostname",
                          " \tfi\nle:///etc/hostname", "VIEW-SOURCE: view-source:File://localhost/etc/hostname"}) {
    for (const char* action : {"navigate", "new_tab"}) {
      for (const char* engine : {"auto", "cdp", "agent-browser"}) {
        SCOPED_TRACE(fmt::format("{} {} {}", action, url, engine));
        EXPECT_EQ(execute(action, {{"url", url}}, {{"engine", engine}}), fail(std::string(kFileUrlRefusal)));
      }
    }
    EXPECT_EQ(execute("navigate", {{"href", url}}, {{"engine", "cdp"}}), fail(std::string(kFileUrlRefusal)));
  }
  EXPECT_EQ(tools_.run_count(), 0u);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(is_file_url("https://example.com/file:/x"));
  EXPECT_FALSE(is_file_url("filesystem-like.example"));
}

TEST_F(Execute, ALocalAddressNothingServesIsRefusedBeforeAnyBrowser) {
  tools_.answering(R"({"success":true,"data":{}})");
  const std::uint16_t port = closed_port();
  const std::string url = fmt::format("http://127.0.0.1:{}/app", port);
  const auto nothing_listening = [&](const std::string& host, const std::string& address) {
    return fail(
        fmt::format("Nothing is listening on {}:{}, so `{}` cannot load. This is the address, not the "
                    "browser: check that the dev server for this workspace is running and is serving that "
                    "port (look at the `dev`/`serve` script in package.json, or a task that may still be "
                    "starting), then retry. No browser engine was launched.",
                    host, port, address));
  };
  EXPECT_EQ(execute("navigate", {{"url", url}}), nothing_listening("127.0.0.1", url));
  // With the side pane switched off, and whichever key names the address, the probe still
  // answers before any engine runs.
  const std::string localhost = fmt::format("http://localhost:{}/", port);
  struct Case {
    const char* action;
    json params;
    json config;
    std::string host, address;
  };
  const Case cases[] = {
      {"navigate", {{"url", url}, {"openInApp", false}, {"open_in_app", true}}, nullptr, "127.0.0.1", url},
      {"navigate", {{"url", url}, {"open_in_app", false}}, {{"engine", "agent-browser"}}, "127.0.0.1", url},
      {"navigate",
       {{"href", " " + localhost + "\n"}, {"openInApp", false}},
       {{"engine", "cdp"}},
       "localhost",
       localhost},
      {"new_tab", {{"url", url}, {"openInApp", false}}, {{"engine", "cdp"}}, "127.0.0.1", url},
      {"new_tab", {{"target", url}}, nullptr, "127.0.0.1", url},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.action, c.params.dump(), c.config.dump()));
    EXPECT_EQ(execute(c.action, c.params, c.config), nothing_listening(c.host, c.address));
  }
  EXPECT_EQ(tools_.run_count(), 0u);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(testing::processes_mentioning(browser_profile_dir().string()).empty());
}

TEST_F(Execute, AServedLocalPageOpensInTheSidePaneBeforeTheEngineNavigates) {
  tools_.answering(R"({"success":true,"data":{"url":"u","title":"t"}})");
  testing::TempDir site;
  site.write("index.html", "<title>site</title>");
  const std::uint16_t port = closed_port(AF_INET6);
  ProcessSpec spec = build_program_command(
      find_program("python3", "/root/.pyenv/shims:/usr/local/bin:/usr/bin:/bin").value().string(),
      {"-m", "http.server", std::to_string(port), "--bind", "::1", "--directory", site.path().string()});
  spec.env.set("PATH", "/usr/local/bin:/usr/bin:/bin");
  auto server = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(server) << server.error();
  const std::string url = fmt::format("http://[::1]:{}/", port);
  ASSERT_TRUE(testing::wait_until([&] { return !probe_local_url(url, 100ms); }, 20s)) << "http.server did not start";

  EXPECT_EQ(execute("navigate", {{"url", "  " + url + "\n"}}), (json{{"url", "u"}, {"title", "t"}}));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], (json{{"event", std::string(kSidePaneEvent)},
                               {"payload", {{"action", "open_browser"}, {"url", url}}},
                               {"toolRunsBefore", 0}}));
  EXPECT_EQ(tools_.runs().back(), step({"open", "  " + url + "\n"}));

  struct Case {
    json params;
    bool event;
  };
  const Case cases[] = {
      {{{"url", url}, {"openInApp", false}}, false},
      {{{"url", url}, {"openInApp", true}, {"open_in_app", false}}, true},
      {{{"url", url}, {"open_in_app", false}}, false},
      {{{"url", url}, {"openInApp", "no"}}, true},
      {{{"url", " \t "}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const std::size_t before = events().size();
    (void)execute("new_tab", c.params, {{"engine", "agent-browser"}});
    EXPECT_EQ(events().size(), before + (c.event ? 1 : 0));
  }
  // Only navigate and new_tab open the pane.
  const std::size_t before = events().size();
  (void)execute("eval", {{"url", url}, {"js", "1"}});
  EXPECT_EQ(events().size(), before);
  (void)server->signal(SIGKILL);
  (void)server->wait();
}

TEST(LocalUrlProbe, HostsAndPortsOfTheSidePaneAddresses) {
  struct Case {
    const char* url;
    std::optional<std::pair<std::string, std::uint16_t>> parsed;
  };
  const Case cases[] = {
      {"http://me:secret@127.0.0.1:8080/", {{"127.0.0.1", 8080}}},
      {"http://[::1]:5173/", {{"::1", 5173}}},
      {"http://localhost:99999/", {{"localhost", 80}}},
      {"HTTP://localhost/", {{"localhost", 80}}},
      {"ftp://127.0.0.1:21/", std::nullopt},
      {"https://app.localhost/", {{"app.localhost", 443}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_url_host_port(c.url);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.parsed->first);
    EXPECT_EQ(parsed->port, c.parsed->second);
  }
}

TEST_F(Execute, EngineChoiceAndFallback) {
  const std::string no_browser(kNoBrowserError);
  // No tool: auto runs the built-in engine and answers its error unchanged.
  EXPECT_EQ(execute("state", nullptr), fail(no_browser));
  EXPECT_EQ(execute("state", nullptr, {{"engine", "agent-browser"}}), fail(std::string(kAgentBrowserMissing)));
  EXPECT_EQ(latch_->get(), LatchedEngine::None);

  tools_.write("agent-browser", "echo 'daemon refused' >&2; exit 1");
  for (const json& config : {json(nullptr), json{{"engine", "Agent-Browser"}}, json{{"engine", 3}}, json("auto")}) {
    SCOPED_TRACE(config.dump());
    EXPECT_EQ(execute("back", nullptr, config),
              fail("both browser engines failed \u2014 agent-browser: agent-browser: daemon refused; built-in CDP: " +
                   no_browser));
  }
  EXPECT_EQ(tools_.run_count(), 4u);
  EXPECT_EQ(execute("back", nullptr, {{"engine", "agent-browser"}}), fail("agent-browser: daemon refused"));
  EXPECT_EQ(execute("back", nullptr, {{"engine", "cdp"}}), fail(no_browser));
  EXPECT_EQ(tools_.run_count(), 5u);
  EXPECT_EQ(latch_->get(), LatchedEngine::None);
}

TEST_F(Execute, TheFirstEngineToAnswerKeepsTheFlow) {
  tools_.answering(R"({"success":true,"data":{"url":"http://a/","title":"A"}})");
  EXPECT_EQ(execute("navigate", {{"url", "http://a/"}}), (json{{"url", "http://a/"}, {"title", "A"}}));
  EXPECT_EQ(latch_->get(), LatchedEngine::Tool);
  // find has no step in the tool: the flow's engine answers so, and no other browser starts.
  EXPECT_EQ(execute("find", {{"text", "Go"}}),
            fail("browser action 'find' has no agent-browser equivalent; the built-in CDP engine is required"));
  // An explicit engine neither reads nor moves the latch.
  EXPECT_EQ(execute("find", {{"text", "Go"}}, {{"engine", "cdp"}}), fail(std::string(kNoBrowserError)));
  EXPECT_EQ(latch_->get(), LatchedEngine::Tool);
  // The tool's close_tab ends the flow.
  EXPECT_TRUE(execute("close_tab", nullptr));
  EXPECT_EQ(tools_.runs().back(), step({"close", "--all"}));
  EXPECT_EQ(latch_->get(), LatchedEngine::None);

  EXPECT_TRUE(execute("back", nullptr));
  EXPECT_EQ(latch_->get(), LatchedEngine::Tool);
  const std::size_t before = tools_.run_count();
  EXPECT_EQ(call("browser_close"), json(nullptr));
  EXPECT_EQ(tools_.runs().back(), step({"close", "--all"}));
  EXPECT_EQ(tools_.run_count(), before + 1);
  EXPECT_EQ(latch_->get(), LatchedEngine::None);
  // A close the tool fails is only logged.
  tools_.write("agent-browser", "exit 1");
  EXPECT_EQ(call("browser_close"), json(nullptr));
}

TEST_F(Execute, StatusWithoutABrowserFollowsTheTool) {
  auto none = call_ordered("browser_status");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(),
            R"({"launched":false,"browser":null,"version":null,"installedBrowser":null,"browserPath":null,)"
            R"("cdpAvailable":false,"engine":"none","agentBrowser":{"available":false,"program":null}})");
  EXPECT_EQ(call("browser_close"), json(nullptr));
  const fs::path tool = tools_.answering(R"({"success":true,"data":{}})");
  auto with_tool = call("browser_status");
  ASSERT_TRUE(with_tool);
  EXPECT_EQ((*with_tool)["engine"], "agent-browser");
  EXPECT_EQ((*with_tool)["agentBrowser"], (json{{"available", true}, {"program", tool.string()}}));
}

}  // namespace
}  // namespace torvanel::browser
