// The turn commands against the SDK agent, called as the dispatcher calls them behind a
// headless host that keeps every channel message: the events of a turn and its answer, the
// reuse and replacement of connections and sessions, the working folder, the built-in
// agent's model, the stop reasons, cancel and configuration, a permission asked of the user,
// the exit clean-up; and one turn through torvanel-call with its channel lines.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "acp_fixture.hpp"
#include "core/runtime.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/acp/area.hpp"
#include "modules/acp/client/client.hpp"
#include "support/command_call.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::acp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Calls the commands in process, with a registry and a host that the test can look into. Turns may
// run on threads of their own, so channel messages are gathered under a mutex and waited for
// through the condition variable.
struct AcpTurns : ::testing::Test {
  static constexpr auto kRows = commands();
  testing::TempHome home;
  testing::TempDir dir;
  // Built from dir, so it must stay declared after it. Every agent of a test writes to this one
  // log, and counts taken from it cover them all.
  fs::path log = dir.path() / "agent.log";
  host::HeadlessHost host;
  host::AppContext ctx;
  std::shared_ptr<AcpRegistry> registry = acp_registry_new();
  // Guards channels alone. next_channel needs no lock because only the test's own thread draws
  // numbers from it.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint64_t, std::vector<json>> channels;
  std::uint64_t next_channel = 1;

  AcpTurns() {
    ctx.host = &host;
    ctx.runtime = &Runtime::shared();
    // The commands find the registry through the context, while the fixture keeps its own pointer
    // to inspect the same connections.
    EXPECT_TRUE(ctx.states.manage(registry));
    AcpLimits limits;
    limits.initialize_timeout_secs = 10;
    limits.session_timeout_secs = 10;
    limits.prompt_timeout_secs = 30;
    registry->set_limits(limits);
    // Messages may come from a thread other than the test's, hence the lock. A payload that is not
    // JSON would make std::get throw. The conversion from ordered_json to json sorts the keys, so
    // events compare equal whatever order they were written in.
    host.set_channel_sink([this](const std::string&, std::uint64_t id, const host::ChannelPayload& payload) {
      std::lock_guard lock(mutex);
      channels[id].push_back(json(std::get<ordered_json>(payload)));
      changed.notify_all();
    });
  }
  // Runs before any member is destroyed, so agents are stopped while the host, the mutex and
  // channels, which the sink uses through this, still exist.
  ~AcpTurns() override { acp_close_all_clients(*registry); }

  void agent(const std::string& id, json script) {
    // A failed assertion here ends only this helper; the test itself goes on and fails later at
    // its turn.
    auto saved = registry->save_acp_agent(fixture::sdk_agent(id, script, log));
    ASSERT_TRUE(saved) << saved.error();
  }
  Result<json> call(std::string_view name, json args) {
    return testing::call_command(kRows, name, std::move(args), ctx);
  }

  struct Turn {
    Result<json> answer;
    std::vector<json> events;
  };
  json request(const std::string& agent_id, json extra = json::object(), const std::string& session = "chat-1") {
    json r = {{"sessionId", session}, {"agentId", agent_id}, {"prompt", "hello"}};
    // Keys in extra replace the defaults: {"prompt", "again"} takes the place of "hello", while a
    // key such as workspaceRoot is added.
    r.update(extra);
    return r;
  }
  Turn run(json req) {
    const auto channel = next_channel++;
    // The command returns only when the turn is over, so the events copied below are taken to be
    // complete. A turn that needs an answer or a cancel on its way has to go through start
    // instead.
    Turn t{call("acp_start_turn", {{"request", std::move(req)}, {"onEvent", host::channel_reference(channel)}}), {}};
    std::lock_guard lock(mutex);
    t.events = channels[channel];
    return t;
  }
  // Starts a turn on its own thread; its channel id comes back for waiting on its events.
  std::pair<std::future<Result<json>>, std::uint64_t> start(json req) {
    const auto channel = next_channel++;
    auto args = json{{"request", std::move(req)}, {"onEvent", host::channel_reference(channel)}};
    // args is copied into the task, which outlives this call. The future's destructor waits for
    // the task, so a test that leaves early still blocks until its turn has ended.
    return {std::async(std::launch::async, [this, args] { return call("acp_start_turn", args); }), channel};
  }
  bool wait_event(std::uint64_t channel, const std::string& type, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait, so an event that came earlier counts too. The
    // lock is held while it runs, which is why it reads channels directly: events_of would lock
    // the same mutex again.
    return changed.wait_for(lock, limit, [&] {
      for (const auto& e : channels[channel])
        if (e["type"] == type) return true;
      return false;
    });
  }
  std::vector<json> events_of(std::uint64_t channel) {
    std::lock_guard lock(mutex);
    return channels[channel];
  }
  std::vector<std::string> types(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["type"]);
    return out;
  }
  // Each agent process leaves one note with its pid, so the size is the number of processes ever
  // started, dead ones included.
  std::vector<pid_t> pids() {
    std::vector<pid_t> out;
    for (const auto& n : fixture::notes(log))
      if (n.contains("pid")) out.push_back(n["pid"]);
    return out;
  }
};

TEST_F(AcpTurns, AFirstTurnStreamsItsPartsAndASecondResumesOnTheSameAgent) {
  agent("fx", {{"toolCall", true}});
  auto first = run(request("fx"));
  ASSERT_TRUE(first.answer) << first.answer.error();
  // A turn's answer is the agent's session id, which the caller passes back as acpSessionId to go
  // on with that session.
  EXPECT_EQ(*first.answer, "sess-1");
  EXPECT_EQ(types(first.events),
            (std::vector<std::string>{"acp-session-ready", "text-delta", "tool-input-available", "finish"}));
  EXPECT_EQ(first.events[0]["acpSessionId"], "sess-1");
  const std::string text_id = first.events[1]["id"];
  EXPECT_TRUE(text_id.starts_with("acp-txt-")) << text_id;
  // The prefix "acp-txt-" is eight characters long and a number follows. The bound fits the
  // current Unix time in milliseconds; the same time in seconds would be a thousand times too
  // small.
  EXPECT_GT(std::stoll(text_id.substr(8)), 1'600'000'000'000LL);
  EXPECT_EQ(first.events[1]["delta"], "hello");
  EXPECT_EQ(first.events[3], (json{{"type", "finish"}, {"finishReason", "end_turn"}}));

  // The blanks around the id are trimmed, as the logged session/load shows. Because an id is
  // given, the session is loaded on the live connection and no second session/new is sent.
  auto second = run(request("fx", {{"acpSessionId", "  sess-1 "}}));
  ASSERT_TRUE(second.answer) << second.answer.error();
  EXPECT_EQ(*second.answer, "sess-1");
  EXPECT_EQ(pids().size(), 1u);  // no second process
  auto loads = fixture::with_method(log, "session/load");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["params"]["sessionId"], "sess-1");
  EXPECT_EQ(fixture::with_method(log, "session/new").size(), 1u);

  // The agent died between turns: a new one is started.
  auto client = registry->get_acp_client("chat-1::fx");
  ASSERT_TRUE(client);
  client->kill();
  auto third = run(request("fx"));
  ASSERT_TRUE(third.answer) << third.answer.error();
  // The dead connection is noticed when the next turn starts and is replaced without an error
  // reaching the caller.
  EXPECT_EQ(pids().size(), 2u);
  EXPECT_NE(registry->get_acp_client("chat-1::fx"), client);
}

TEST_F(AcpTurns, SessionsFoldersAndAgentsThatAreMissing) {
  // This agent turns down session/load, so the turn falls back to session/new. The caller learns
  // of the change through the answer and the first event, which both say "fresh" and not "old".
  agent("refuse", {{"loadSession", "refuse"}, {"sessionId", "fresh"}});
  auto fallback = run(request("refuse", {{"acpSessionId", "old"}, {"workspaceRoot", "  "}}));
  ASSERT_TRUE(fallback.answer) << fallback.answer.error();
  EXPECT_EQ(*fallback.answer, "fresh");
  EXPECT_EQ(fallback.events.at(0)["acpSessionId"], "fresh");
  EXPECT_EQ(fixture::with_method(log, "session/load").size(), 1u);
  auto created = fixture::with_method(log, "session/new");
  ASSERT_EQ(created.size(), 1u);
  // The params are compared whole: a workspace root of blanks becomes ".", and the list of MCP
  // servers is sent even when empty.
  EXPECT_EQ(created[0]["params"], (json{{"cwd", "."}, {"mcpServers", json::array()}}));

  agent("empty", {{"noSessionId", true}});
  auto none = run(request("empty"));
  ASSERT_FALSE(none.answer);
  EXPECT_EQ(none.answer.error(), "ACP session/new returned no sessionId");
  // The failure comes before the ready event, so nothing at all is put on the channel.
  EXPECT_TRUE(none.events.empty());

  auto unknown = run(request("x"));
  ASSERT_FALSE(unknown.answer);
  EXPECT_EQ(unknown.answer.error(), "Unknown ACP agent 'x'");

  agent("off", json::object());
  // Disabling an agent does not block a turn that names it; the turn below still succeeds.
  ASSERT_TRUE(registry->set_acp_agent_enabled("off", false));
  auto disabled = run(request("off", {{"workspaceRoot", dir.path().string()}}));
  ASSERT_TRUE(disabled.answer) << disabled.answer.error();
  // The log is shared with the agents above, so the newest entry is the one that belongs to this
  // turn.
  EXPECT_EQ(fixture::with_method(log, "session/new").back()["params"]["cwd"], dir.path().string());
}

TEST_F(AcpTurns, TheBuiltInAgentAloneReceivesTheModelWithoutAKey) {
  // The endpoint record carries an apiKey on purpose, to show that it is taken out on the way to
  // the agent.
  const json settings = {
      {"ollamaModelId", "llama"},
      {"customEndpoints", {{{"id", "e"}, {"name", "E"}, {"baseURL", "http://h"}, {"modelId", "m"}, {"apiKey", "k"}}}}};
  const json model = {{"modelId", "gpt-x"}, {"provider", "openai"}, {"localSettings", settings}};
  // Saving the fixture under the built-in id makes it receive what the built-in agent would, and
  // its log shows the params.
  agent(std::string(kBuiltinAgentId), json::object());
  ASSERT_TRUE(run(request(std::string(kBuiltinAgentId), model)).answer);
  auto created = fixture::with_method(log, "session/new");
  ASSERT_EQ(created.size(), 1u);
  const json meta = created[0]["params"]["_meta"];
  EXPECT_EQ(meta["modelId"], "gpt-x");
  EXPECT_EQ(meta["provider"], "openai");
  EXPECT_EQ(meta["localSettings"]["ollamaModelId"], "llama");
  EXPECT_EQ(meta["localSettings"]["customEndpoints"][0]["modelId"], "m");
  // Searching the dumped request finds the key name at any depth, not only in the endpoint record.
  EXPECT_EQ(created[0].dump().find("apiKey"), std::string::npos);

  agent("other", json::object());
  ASSERT_TRUE(run(request("other", model)).answer);
  created = fixture::with_method(log, "session/new");
  ASSERT_EQ(created.size(), 2u);
  // The same model fields were in this request, so it is the agent's id that decides whether they
  // are passed on.
  EXPECT_FALSE(created[1]["params"].contains("_meta"));
}

TEST_F(AcpTurns, StopReasonsCloseTheStream) {
  struct Case {
    json script;
    json last;  // the closing event
    std::optional<std::string> error;
  };
  // A null reason is reported as end_turn. A cancel has an event of its own instead of finish and
  // is still a success. Only the agent's death is an error, and its text appears both in the event
  // and in the answer.
  const std::vector<Case> cases = {
      {{{"stopReason", "max_tokens"}}, {{"type", "finish"}, {"finishReason", "max_tokens"}}, std::nullopt},
      {{{"stopReason", nullptr}}, {{"type", "finish"}, {"finishReason", "end_turn"}}, std::nullopt},
      {{{"stopReason", "cancelled"}}, {{"type", "session.cancelled"}}, std::nullopt},
      {{{"exitMidPrompt", true}}, {{"type", "error"}, {"errorText", "ACP agent exited"}}, "ACP agent exited"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // An id of its own gives each case its own connection, chat-1::stop0, chat-1::stop1 and so on,
    // so the agent that exits cannot disturb another case.
    const std::string id = "stop" + std::to_string(n++);
    agent(id, c.script);
    auto turn = run(request(id));
    ASSERT_FALSE(turn.events.empty()) << c.script;
    EXPECT_EQ(turn.events.back(), c.last) << c.script;
    int closings = 0;
    for (const auto& e : turn.events)
      if (e["type"] == "finish" || e["type"] == "session.cancelled" || e["type"] == "error") ++closings;
    // Together with the check of the last event this means that nothing follows the closing event
    // and that it is not sent twice.
    EXPECT_EQ(closings, 1) << c.script;
    if (c.error) {
      ASSERT_FALSE(turn.answer);
      EXPECT_EQ(turn.answer.error(), *c.error);
    } else {
      EXPECT_TRUE(turn.answer) << c.script;
    }
  }
}

TEST_F(AcpTurns, CancelAndConfigurationReachTheRunningAgent) {
  const json ids = {{"sessionId", "chat-1"}, {"agentId", "fx"}, {"acpSessionId", "sess-1"}};
  // Without a connection a cancel answers false, as there is nothing to stop, while setting an
  // option is an error.
  auto cancel = call("acp_cancel_turn", ids);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(*cancel, false);
  json config = ids;
  config["configId"] = "mode";
  config["value"] = "b";
  auto early = call("acp_set_config_option", config);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "No active ACP client session");

  // With this script the prompt stays open until a cancel arrives, which gives the calls below a
  // running turn to act on.
  agent("fx", {{"waitCancel", true}});
  auto [turn, channel] = start(request("fx"));
  // Once this event is out the session exists on the connection; calls made sooner could still
  // meet the error seen above.
  ASSERT_TRUE(wait_event(channel, "acp-session-ready"));
  // The option is set while the prompt is unanswered, so the connection has to carry a second
  // request beside it.
  auto configured = call("acp_set_config_option", config);
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_EQ(*configured, (json{{"configOptions",
                                {{{"id", "mode"},
                                  {"name", "Mode"},
                                  {"type", "select"},
                                  {"currentValue", "b"},
                                  {"options", json::array()}}}}}));
  const auto asked = std::chrono::steady_clock::now();
  cancel = call("acp_cancel_turn", ids);
  ASSERT_TRUE(cancel) << cancel.error();
  EXPECT_EQ(*cancel, true);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  auto answer = turn.get();
  // A cancelled turn still answers with a value; only its last event tells that it was cut short.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(events_of(channel).back(), (json{{"type", "session.cancelled"}}));
  auto cancels = fixture::with_method(log, "session/cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["params"], (json{{"sessionId", "sess-1"}}));
  // No id means that the cancel went out as a notification, which the agent does not answer.
  EXPECT_FALSE(cancels[0].contains("id"));
}

TEST_F(AcpTurns, ASecondTurnOnARunningConnectionTakesOverItsUpdates) {
  agent("fx", {{"waitCancel", true}});
  auto [first, channel_a] = start(request("fx"));
  // The first delta must have arrived before the second turn starts. From then on updates go to
  // the newer channel, and a late "hello" would show up there.
  ASSERT_TRUE(wait_event(channel_a, "text-delta"));
  auto client = registry->get_acp_client("chat-1::fx");
  auto [second, channel_b] = start(request("fx", {{"prompt", "again"}, {"acpSessionId", "sess-1"}}));
  ASSERT_TRUE(wait_event(channel_b, "text-delta"));
  EXPECT_EQ(registry->get_acp_client("chat-1::fx"), client);  // one connection serves both
  EXPECT_EQ(pids().size(), 1u);
  // One cancel is enough for both turns, since both run on the session sess-1.
  ASSERT_TRUE(call("acp_cancel_turn", {{"sessionId", "chat-1"}, {"agentId", "fx"}, {"acpSessionId", "sess-1"}}));
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  auto deltas = [&](std::uint64_t channel) {
    std::vector<std::string> out;
    for (const auto& e : events_of(channel))
      if (e["type"] == "text-delta") out.push_back(e["delta"]);
    return out;
  };
  EXPECT_EQ(deltas(channel_a), std::vector<std::string>{"hello"});
  EXPECT_EQ(deltas(channel_b), std::vector<std::string>{"again"});
  EXPECT_EQ(events_of(channel_a).back()["type"], "session.cancelled");
  EXPECT_EQ(events_of(channel_b).back()["type"], "session.cancelled");
  EXPECT_FALSE(client->active_turn());  // the first to end emptied the slot for both
}

TEST_F(AcpTurns, APermissionAskedOfTheUserReachesTheAgent) {
  agent(
      "fx",
      {{"permission",
        {{"toolCall", {{"toolCallId", "c1"}, {"title", "Write"}, {"kind", "edit"}, {"rawInput", {{"path", "a.txt"}}}}},
         {"options",
          {{{"optionId", "yes"}, {"name", "Yes"}, {"kind", "allow_once"}},
           {{"optionId", "no"}, {"name", "No"}, {"kind", "reject_once"}}}}}}});
  auto [turn, channel] = start(request("fx", {{"permissionMode", "ask"}}));
  ASSERT_TRUE(wait_event(channel, "acp-permission-request"));
  json question;
  for (const auto& e : events_of(channel))
    if (e["type"] == "acp-permission-request") question = e;
  // The sentence is built from the agent's name, the kind "edit", which reads "modify", and the
  // path in rawInput; the title "Write" is not used.
  EXPECT_EQ(question["message"], "Fixture fx wants to modify `a.txt`.");
  auto resolved = call("acp_resolve_permission", {{"requestId", question["requestId"]}, {"allow", true}});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, true);
  // A question can be answered once. The second reply finds it gone and gets false, and the
  // agent's note below shows that the first reply stood.
  resolved = call("acp_resolve_permission", {{"requestId", question["requestId"]}, {"allow", false}});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, false);
  ASSERT_TRUE(turn.get());
  bool seen = false;
  for (const auto& n : fixture::notes(log))
    if (n.contains("permission")) {
      // The user's plain yes is turned into the agent's own option: allow true picks the one of
      // kind allow_once, whose id is "yes".
      EXPECT_EQ(n["permission"], (json{{"outcome", {{"outcome", "selected"}, {"optionId", "yes"}}}}));
      seen = true;
    }
  // Without this the test would pass even if the agent had never noted an answer.
  EXPECT_TRUE(seen);
}

TEST_F(AcpTurns, ExitCleanUpStopsEveryAgentAndEndsATurnInFlight) {
  // The clean-up has to deal with two states, an agent in the middle of a turn and one that sits
  // idle after its turn.
  agent("fx", {{"waitCancel", true}});
  auto [a, channel_a] = start(request("fx", json::object(), "chat-a"));
  ASSERT_TRUE(wait_event(channel_a, "acp-session-ready"));
  agent("done", json::object());
  ASSERT_TRUE(run(request("done", json::object(), "chat-b")).answer);
  const auto started = pids();
  ASSERT_EQ(started.size(), 2u);

  acp_close_all_clients(*registry);
  // The waiting turn is released with an error, as if the agent had died by itself, and does not
  // hang.
  auto ended = a.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "ACP agent exited");
  EXPECT_EQ(events_of(channel_a).back(), (json{{"type", "error"}, {"errorText", "ACP agent exited"}}));
  // The check is on the whole process group, so children of an agent must be gone too. The
  // fixture's destructor closes the clients once more, which has to be harmless on an empty
  // registry.
  for (pid_t pid : started) EXPECT_TRUE(fixture::group_gone(pid)) << pid;
  EXPECT_FALSE(registry->get_acp_client("chat-a::fx"));
  EXPECT_FALSE(registry->get_acp_client("chat-b::done"));
}

TEST(AcpTurnsThroughTorvanelCall, ATurnAnswersWithItsChannelLines) {
  testing::TempHome home;
  testing::TempDir dir;
  const fs::path log = dir.path() / "agent.log";
  testing::StdioCall torvanel;
  json entry = json::object();
  auto agent = fixture::sdk_agent("fx", {{"thought", true}}, log);
  // The commands run in another process here, so the agent is saved through a command and not
  // through a registry in this one.
  entry = {{"id", agent.id},           {"name", agent.name}, {"description", "d"},
           {"command", agent.command}, {"args", agent.args}, {"env", agent.env}};
  ASSERT_TRUE(torvanel.call("acp_save_agent", {{"entry", entry}}).contains("result"));
  // The request names no onEvent; the helper supplies the channel and gathers its messages next to
  // the answer.
  auto answer = torvanel.call_with_channels("acp_start_turn",
                                            {{"request", {{"sessionId", "c"}, {"agentId", "fx"}, {"prompt", "ping"}}}});
  ASSERT_TRUE(answer.line.contains("result")) << answer.line;
  EXPECT_EQ(answer.line["result"], "sess-1");
  std::vector<std::string> kinds;
  for (const auto& m : answer.channel) kinds.push_back(m.value("type", ""));
  // The "thought" script adds one reasoning delta, which has to keep its place ahead of the text.
  EXPECT_EQ(kinds, (std::vector<std::string>{"acp-session-ready", "reasoning-delta", "text-delta", "finish"}));
  ASSERT_EQ(answer.channel.size(), 4u);
  EXPECT_EQ(answer.channel[1]["delta"], "ping");
  EXPECT_EQ(answer.channel[3]["finishReason"], "end_turn");
}

}  // namespace
}  // namespace torvanel::acp
