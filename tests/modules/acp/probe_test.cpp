// The probe and the sign-in against the SDK agent, the raw agent and the program's own agent
// mode: what they report, what they send, that no process stays behind, and the private
// working folder of their sessions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "acp_fixture.hpp"
#include "modules/acp/probe/probe.hpp"
#include "server_fixture.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::acp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shortens the waits so that the cases with a silent agent end in seconds.
AcpProbeLimits short_limits() {
  AcpProbeLimits limits;
  // The value shows up in an expected message, "timed out after 2s", so the two must change
  // together.
  limits.connect.initialize_timeout_secs = 2;
  limits.probe_session_secs = 1;  // stands in for the 10 s
  limits.sign_in_session_secs = 5;
  limits.authenticate_secs = 5;
  return limits;
}

// Scripts the raw agent through its environment: init is its answer to initialize, answers maps a
// method to its reply, and silent names the method left unanswered. The agent's id in the results
// is "raw".
AcpAgentEntry raw(const fs::path& log, json init, json answers = json::object(), std::string silent = "") {
  AcpAgentEntry e = fixture::raw_agent("answers", log);
  e.env["ACP_RAW_INIT"] = init.dump();
  e.env["ACP_RAW_ANSWERS"] = answers.dump();
  e.env["ACP_RAW_SILENT"] = silent;
  return e;
}

// The members are built in the order written, so dir must stay above log, which takes its path
// from it.
struct AcpProbe : ::testing::Test {
  testing::TempHome home;
  testing::TempDir dir;
  fs::path log = dir.path() / "agent.log";
  // Runs after the test body's locals are destroyed but before the fixture's members, so helpers
  // declared inside a test must have ended their processes too.
  void TearDown() override {
    // Nothing a probe started is left.
    const auto until = std::chrono::steady_clock::now() + 5s;
    // A child may take a moment to be gone after the call returns, so this polls every 20 ms for
    // up to 5 s instead of failing at once.
    while (process_has_children(::getpid()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_has_children(::getpid()));
  }
};

// Entries whose id is empty, not a string or missing are dropped, and " key " is trimmed. For the
// rest, a missing name falls back to the id, a blank description and an empty args list are left
// out, and the number in args is skipped. A type of 7 becomes "agent", while an empty string is
// kept as sent.
TEST_F(AcpProbe, AuthMethodsAreReadStrictly) {
  json methods = json::array({
      {{"id", " key "}},
      {{"id", ""}},
      {{"id", 5}},
      {{"name", "none"}},
      {{"id", "b"}, {"name", "Bee"}, {"description", " "}, {"type", 7}, {"args", json::array({"a", 1, "b"})}},
      {{"id", "c"}, {"description", "C!"}, {"type", ""}, {"args", json::array()}},
  });
  // The error on session/new is what turns needsAuth on; its message comes back with
  // "auth_required: " in front.
  auto result =
      probe_agent_blocking(raw(log, {{"protocolVersion", 1}, {"authMethods", methods}, {"agentInfo", nullptr}},
                               {{"session/new", {{"error", {{"code", -32000}, {"message", "sign in first"}}}}}}),
                           short_limits());
  // Compares the dumped text, so the order of the fields and the absence of optional ones are
  // checked as well.
  EXPECT_EQ(
      write_probe_result(result).dump(),
      R"({"ok":false,"agentId":"raw","needsAuth":true,"authMethods":[{"id":"key","name":"key","type":"agent"},)"
      R"({"id":"b","name":"Bee","type":"agent","args":["a","b"]},{"id":"c","name":"c","description":"C!","type":""}],)"
      R"("error":"auth_required: sign in first"})");
}

TEST_F(AcpProbe, OutcomesOfTheHandshakeAndTheSession) {
  struct Case {
    std::string name;
    json init;
    json answers;
    std::string silent;
    std::string expected;
  };
  // Only a handshake or session that clearly fails makes a probe fail. A session/new still
  // unanswered after 1 s counts as ok, and so does an empty sessionId, but a reply without one is
  // an error. Versions -1 and 1.5 are left out of the result without failing it.
  const std::vector<Case> cases = {
      {"ok",
       {{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", true}}}},
       {{"session/new", {{"result", {{"sessionId", "s"}}}}}},
       "",
       R"({"ok":true,"agentId":"raw","protocolVersion":1,"capabilities":{"loadSession":true},"needsAuth":false,"authMethods":[]})"},
      {"slow session",
       {{"protocolVersion", -1}},
       json::object(),
       "session/new",
       R"({"ok":true,"agentId":"raw","needsAuth":false,"authMethods":[]})"},
      {"fractional version",
       {{"protocolVersion", 1.5}},
       {{"session/new", {{"result", {{"sessionId", ""}}}}}},
       "",
       R"({"ok":true,"agentId":"raw","needsAuth":false,"authMethods":[]})"},
      {"no session id",
       {{"protocolVersion", 1}},
       json::object(),
       "",
       R"({"ok":false,"agentId":"raw","needsAuth":false,"authMethods":[],"error":"ACP session/new returned no sessionId"})"},
      {"silent initialize", json::object(), json::object(), "initialize",
       R"({"ok":false,"agentId":"raw","needsAuth":false,"authMethods":[],"error":"ACP `initialize` timed out after 2s"})"},
  };
  for (const auto& c : cases) {
    auto result = probe_agent_blocking(raw(log, c.init, c.answers, c.silent), short_limits());
    EXPECT_EQ(write_probe_result(result).dump(), c.expected) << c.name;
  }
}

TEST_F(AcpProbe, TheSdkAgentIsProbedAndSignedIn) {
  auto probed = probe_agent_blocking(fixture::sdk_agent("fx", json::object(), log), short_limits());
  EXPECT_TRUE(probed.ok) << probed.error.value_or("");
  EXPECT_EQ(probed.protocol_version, 1u);
  // Clears the probe's entries, so that the order checked below holds the sign-in's messages
  // alone.
  fs::remove(log);
  auto signed_in = authenticate_agent_blocking(fixture::sdk_agent("fx", json::object(), log), "key", short_limits());
  EXPECT_TRUE(signed_in.ok) << signed_in.error.value_or("");
  auto methods = fixture::received(log);
  std::vector<std::string> order;
  // Entries without a method are skipped; reading the key from a const json that lacks it would be
  // undefined.
  for (const auto& m : methods)
    if (m.contains("method")) order.push_back(m["method"]);
  // Signing in goes on to open a session after authenticate, so success means more than the agent
  // accepting the method.
  EXPECT_EQ(order, (std::vector<std::string>{"initialize", "authenticate", "session/new"}));
  EXPECT_EQ(fixture::with_method(log, "authenticate")[0]["params"], json({{"methodId", "key"}}));
  EXPECT_EQ(fixture::with_method(log, "session/new")[0]["params"]["cwd"], acp_probe_cwd());
}

TEST_F(AcpProbe, CommandsCheckTheirArgumentsBeforeStartingAnything) {
  testing::StdioCall torvanel;
  auto agent = fixture::sdk_agent("fx", json::object(), log);
  json entry = {{"id", agent.id},           {"name", agent.name}, {"description", "d"},
                {"command", agent.command}, {"args", agent.args}, {"env", agent.env}};
  // The entry has to be saved first, as the commands below find the agent by its id.
  ASSERT_TRUE(torvanel.call("acp_save_agent", {{"entry", entry}}).contains("result"));
  // A bad argument is reported inside a normal result with ok false, not as a failed call.
  EXPECT_EQ(torvanel.call("acp_authenticate", {{"agentId", "fx"}, {"methodId", "  "}})["result"],
            json::parse(R"({"ok":false,"agentId":"fx","needsAuth":false,"authMethods":[],)"
                        R"("error":"An authentication method id is required."})"));
  EXPECT_FALSE(fs::exists(log));  // never started
  // The method id is empty here too, yet the agent error is the one returned: the agent is looked
  // up before the method id is checked.
  for (const auto* command : {"acp_authenticate", "acp_probe_agent"})
    EXPECT_EQ(torvanel.call(command, {{"agentId", "nope"}, {"methodId", ""}})["result"]["error"],
              "Unknown ACP agent id");
  auto signed_in = torvanel.call("acp_authenticate", {{"agentId", "fx"}, {"methodId", " key "}});
  EXPECT_EQ(signed_in["result"]["ok"], true) << signed_in.dump();
  EXPECT_EQ(fixture::with_method(log, "authenticate")[0]["params"], json({{"methodId", "key"}}));
}

// The built-in agent is the program's own agent mode (under torvanel-call, the tool's).
TEST_F(AcpProbe, OurClientOnOurAgent) {
  testing::FakeProvider fake;
  // The reply must be queued before the turn starts, since the agent asks the provider during it.
  fake.reply_with(testing::stream_reply(false, "self text"));
  testing::StdioCall torvanel;
  EXPECT_EQ(
      torvanel.call("acp_probe_agent", {{"agentId", "torvanel-self"}})["result"],
      json::parse(
          R"({"ok":true,"agentId":"torvanel-self","protocolVersion":1,"agentInfo":{"name":"torvanel","title":"Torvanel",)"
          R"("version":"0.1.0"},"capabilities":{"loadSession":true,"promptCapabilities":{"embeddedContext":true,"image":true}},)"
          R"("needsAuth":false,"authMethods":[]})"));
  // Supplies the model id and settings that lead the turn to the fake provider.
  json meta = fixture::fake_meta(fake);
  auto turn = torvanel.call_with_channels("acp_start_turn", {{"request",
                                                              {{"sessionId", "c"},
                                                               {"agentId", "torvanel-self"},
                                                               {"prompt", "hi"},
                                                               {"modelId", meta["modelId"]},
                                                               {"localSettings", meta["localSettings"]}}}});
  ASSERT_TRUE(turn.line.contains("result")) << turn.line;
  // Stops here if there are no events, because front() and back() need at least one.
  ASSERT_FALSE(turn.channel.empty());
  EXPECT_EQ(turn.channel.front()["type"], "acp-session-ready");
  EXPECT_EQ(turn.channel.front()["acpSessionId"], "acp-1") << turn.channel.front();
  // The text may arrive in several deltas, so they are joined before comparing.
  std::string text;
  for (const auto& e : turn.channel)
    if (e.value("type", "") == "text-delta") text += e["delta"].get<std::string>();
  EXPECT_EQ(text, "self text");
  EXPECT_EQ(turn.channel.back()["type"], "finish");

  // The same request without modelId and localSettings: the configuration error has to arrive as
  // an event on the channel.
  auto bare = torvanel.call_with_channels(
      "acp_start_turn", {{"request", {{"sessionId", "d"}, {"agentId", "torvanel-self"}, {"prompt", "hi"}}}});
  bool error_seen = false;
  for (const auto& e : bare.channel)
    if (e.dump() == R"({"errorText":"OpenAI-compatible base URL is not configured.","type":"error"})")
      error_seen = true;
  EXPECT_TRUE(error_seen) << bare.line;
}

TEST_F(AcpProbe, TheWorkingFolderIsPrivate) {
  // A fresh runtime folder keeps the expected path predictable and apart from any real one.
  testing::TempDir runtime;
  testing::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
  const std::string own = acp_probe_cwd();
  EXPECT_EQ(own, (runtime.path() / "torvanel-acp-probe").string());
  struct stat st {};
  // lstat looks at the entry itself, so a link here would not pass on the strength of its target.
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
  // clear too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Another user's folder, or a link, in its place is not used.
  fs::remove(own);
  fs::create_directory(own);
  ::chmod(own.c_str(), 0700);
  // Giving a folder to another user needs root, so this part is skipped for ordinary users.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    const std::string other = acp_probe_cwd();
    EXPECT_NE(other, own);
    // The replacement has to meet the same conditions as the usual folder: our own user and mode
    // 0700.
    ASSERT_EQ(::lstat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    fs::remove(other);
  }
  fs::remove(own);
  testing::TempDir elsewhere;
  ::chmod(elsewhere.path().c_str(), 0700);
  // The target is ours and has mode 0700, so owner and mode checks on it would pass; only noticing
  // the link itself leads to another folder.
  fs::create_directory_symlink(elsewhere.path(), own);
  const std::string not_link = acp_probe_cwd();
  EXPECT_NE(not_link, own);
  fs::remove(not_link);
}

}  // namespace
}  // namespace torvanel::acp
