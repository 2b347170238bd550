// The agent connection against real agents: the handshake the SDK agent logs, a silent agent
// and a missing program, and the raw agent's answers, ids, requests and exit; the permission
// answers by mode, kind and options, with the questions waiting without threads; the lane's
// sink and the wait for a run's cancel signal; and the exit clean-up.
#include <gtest/gtest.h>

#include <dirent.h>

#include <future>
#include <mutex>
#include <set>

#include "acp_fixture.hpp"
#include "modules/acp/client/client.hpp"
#include "modules/acp/permission/permission.hpp"
#include "modules/acp/registry/registry.hpp"
#include "modules/acp/turn/turn.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::acp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::PermissionMode;

// A working agent gets time to start on a loaded machine (node loads the SDK first); a silent
// one is given up on sooner, but not before node has started and said who it is.
AcpLimits short_limits(std::uint64_t initialize_secs = 15) {
  // Whole seconds for each step of a connection. The initialize limit is the parameter because the
  // tests of agents that don't answer must wait it out in full.
  AcpLimits limits;
  limits.initialize_timeout_secs = initialize_secs;
  limits.session_timeout_secs = 5;
  limits.prompt_timeout_secs = 20;
  return limits;
}

// The agent process writes what it receives to this log, and the tests read it back to see the
// exchange from the agent's side. The path is built from dir, which therefore has to be declared
// first.
struct AcpConnect : ::testing::Test {
  testing::TempDir dir;
  fs::path log = dir.path() / "agent.log";
};

TEST_F(AcpConnect, InitializeIsRequestOneWithTheClientsInfoAndIdsCountOn) {
  auto connected = acp_client_connect(fixture::sdk_agent("a", json::object(), log), std::nullopt, short_limits());
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(connected->initialize["protocolVersion"], 1);
  auto created =
      acp_client_request(*connected->client, "session/new", {{"cwd", "."}, {"mcpServers", json::array()}}, 5);
  ASSERT_TRUE(created) << created.error();
  auto lines = fixture::received(log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0]["id"], 1);
  EXPECT_EQ(lines[0]["method"], "initialize");
  // dump() writes object keys in sorted order, so the parameters can be compared as one exact
  // string.
  EXPECT_EQ(lines[0]["params"].dump(),
            R"({"clientCapabilities":{},"clientInfo":{"name":"torvanel","version":"0.1.0"},"protocolVersion":1})");
  // Ids come from one counter for the connection: the handshake took 1, so the first request after
  // it gets 2.
  EXPECT_EQ(lines[1]["id"], 2);
  EXPECT_EQ(lines[1]["method"], "session/new");
}

TEST_F(AcpConnect, AnAgentThatDoesNotComeUpIsStoppedAndExplained) {
  // The limit of 4 seconds returns in the error text. It must be long enough for the agent to log
  // its pid, which the check after it needs.
  auto silent = acp_client_connect(fixture::sdk_agent("s", {{"silent", true}}, log), std::nullopt, short_limits(4));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "ACP `initialize` timed out after 4s");
  auto notes = fixture::notes(log);
  ASSERT_FALSE(notes.empty());
  // Giving up on an agent has to end its whole process group; otherwise each failed connection
  // would leave processes behind.
  EXPECT_TRUE(fixture::group_gone(notes[0]["pid"].get<pid_t>()));

  // A string id "1" is not request 1: the initialize waits in vain.
  auto odd = acp_client_connect(fixture::raw_agent("string-id", log), std::nullopt, short_limits(1));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "ACP `initialize` timed out after 1s");

  // A working agent with its command swapped for a program that doesn't exist. The name is changed
  // as well, because the message should quote the agent's name.
  auto missing = fixture::raw_agent("answers", log);
  missing.command = "nope";
  missing.name = "Name";
  auto launched = acp_client_connect(missing, std::nullopt, short_limits());
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(),
            "failed to launch ACP agent `Name`: program 'nope' could not be started: No such file or directory (os "
            "error 2)");
}

TEST_F(AcpConnect, RawAgentAnswersAreWordedAsTheClientSaysThem) {
  auto connected = acp_client_connect(fixture::raw_agent("answers", log), std::nullopt, short_limits());
  ASSERT_TRUE(connected) << connected.error();
  auto& client = *connected->client;
  struct Case {
    std::string method;
    std::string error;  // "" : the result
    json result;
  };
  // The auth code adds the "auth_required: " prefix, and a missing message falls back to "ACP
  // agent error". A code sent as a float isn't taken for the auth code, so its message stands
  // alone. "other" succeeds with null as its result.
  const std::vector<Case> cases = {
      {"auth", "auth_required: msg", nullptr},
      {"auth-bare", "auth_required: ACP agent error", nullptr},
      {"float-code", "msg", nullptr},
      {"null-error", "ACP agent error", nullptr},
      {"other", "", nullptr},
  };
  for (const auto& c : cases) {
    auto answer = acp_client_request(client, c.method, json::object(), 5);
    if (c.error.empty()) {
      // A null result is still a success, so success is checked on the answer itself before its
      // value is compared.
      ASSERT_TRUE(answer) << c.method << ": " << answer.error();
      EXPECT_EQ(*answer, c.result) << c.method;
    } else {
      ASSERT_FALSE(answer) << c.method;
      EXPECT_EQ(answer.error(), c.error) << c.method;
    }
  }
}

TEST_F(AcpConnect, AgentRequestsAreRefusedAndStrayUpdatesDropped) {
  auto connected = acp_client_connect(fixture::raw_agent("requests", log), std::nullopt, short_limits());
  ASSERT_TRUE(connected) << connected.error();
  auto& client = *connected->client;
  // This first "go" runs with no turn set, so whatever the agent sends on its own has no one to go
  // to. The request must still get its answer.
  auto answer = acp_client_request(client, "go", json::object(), 5);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "done");
  // The same messages while a turn is registered: only the notification reaches it.
  std::vector<json> parts;
  // The turn's "42" returns in the id of the text part, "acp-txt-42".
  client.set_active_turn(AcpActiveTurn{"42", "Raw", [&](const json& e) { parts.push_back(e); }, [](const json&) {},
                                       nullptr, PermissionMode::Ask});
  ASSERT_TRUE(acp_client_request(client, "go", json::object(), 5));
  // The callback holds a reference to the local parts, so the turn is cleared before the list is
  // inspected and long before it goes out of scope.
  client.clear_active_turn();
  ASSERT_EQ(parts.size(), 1u) << json(parts);
  EXPECT_EQ(parts[0]["type"], "text-delta");
  EXPECT_EQ(parts[0]["id"], "acp-txt-42");
  // The refusals are read from the agent's log, which another process writes, so the test waits
  // for the line instead of reading once.
  auto refusal = [&](const json& id) {
    return fixture::wait_for_line(log, [&](const json& m) { return m.contains("error") && m["id"] == id; });
  };
  ASSERT_TRUE(refusal(7));
  // A message whose id is null is refused as well, with the null sent back, and isn't treated as a
  // notification.
  ASSERT_TRUE(refusal(nullptr));
  for (const auto& m : fixture::received(log)) {
    if (!m.contains("error")) continue;
    // "go" was sent twice, so a refusal can be in the log more than once, and every one found is
    // checked.
    if (m["id"] == 7)
      EXPECT_EQ(
          m.dump(),
          R"({"error":{"code":-32601,"message":"Unsupported ACP client method 'fs/read_text_file'"},"id":7,"jsonrpc":"2.0"})");
    else EXPECT_EQ(m["error"]["message"], "Unsupported ACP client method 'session/update'");
  }
  // Refusing the agent's requests must not end the connection.
  EXPECT_FALSE(client.closed);
}

TEST_F(AcpConnect, AnAgentThatExitsFailsEveryWaitingRequestAtOnce) {
  auto connected = acp_client_connect(fixture::raw_agent("exit-on-two", log), std::nullopt, short_limits());
  ASSERT_TRUE(connected) << connected.error();
  auto client = connected->client;
  const auto started = std::chrono::steady_clock::now();
  // A request blocks until it is answered, so the first one runs on another thread while this one
  // sends the second.
  auto first = std::async(std::launch::async, [&] { return acp_client_request(*client, "one", json::object(), 30); });
  // Waiting until the agent has logged "one" makes sure that request is pending when "two" makes
  // the agent exit.
  ASSERT_TRUE(fixture::wait_for_line(log, [](const json& m) { return m.value("method", "") == "one"; }));
  auto second = acp_client_request(*client, "two", json::object(), 30);
  auto one = first.get();
  ASSERT_FALSE(one);
  ASSERT_FALSE(second);
  EXPECT_EQ(one.error(), "ACP agent exited");
  EXPECT_EQ(second.error(), "ACP agent exited");
  // Each request could wait 30 seconds, so finishing within 10 shows that the exit ended them and
  // not their time limits.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(client->closed);
  // The output ends as the process does; its exit may be seen a moment later.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (client->is_alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(client->is_alive());
}

// ---- permission questions ---------------------------------------------------------------

struct AcpPermissions : AcpConnect {
  // Declared first, so they outlive the questions the registry answers as it goes.
  std::mutex mutex;
  // Filled by the turn's callbacks under the mutex: events are what the user would see, answers
  // what would be sent to the agent.
  std::vector<json> answers, events;
  std::shared_ptr<AcpClient> client;
  std::shared_ptr<AcpRegistry> registry = acp_registry_new();

  void SetUp() override {
    auto connected = acp_client_connect(fixture::raw_agent("answers", log), std::nullopt, short_limits());
    ASSERT_TRUE(connected) << connected.error();
    client = connected->client;
  }
  // The turn holds the registry, whose questions answer through this fixture's callbacks, and
  // the client can outlive the fixture on its reader thread: the turn goes first, so the
  // registry answers what still waits while the fixture is there.
  void TearDown() override {
    // SetUp may have stopped before a client was made, and TearDown still runs then.
    if (client) client->clear_active_turn();
  }
  // Installs a turn in place of the previous one. Without a registry there is nowhere to keep a
  // question waiting, which is the case the with_registry flag exists for.
  void turn(PermissionMode mode, bool with_registry = true) {
    client->set_active_turn(AcpActiveTurn{"1", "Bot",
                                          [this](const json& e) {
                                            std::lock_guard lock(mutex);
                                            events.push_back(e);
                                          },
                                          [this](const json& m) {
                                            std::lock_guard lock(mutex);
                                            answers.push_back(m);
                                          },
                                          with_registry ? registry : nullptr, mode});
  }
  // Gives just the result part of the newest answer, without its id, or null when nothing has been
  // answered.
  json last_answer() {
    std::lock_guard lock(mutex);
    return answers.empty() ? json() : answers.back()["result"];
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

// Ids are json rather than strings, so a case can offer an option with a number as its id.
json options(std::initializer_list<std::pair<const char*, json>> kinds) {
  json out = json::array();
  for (const auto& [kind, id] : kinds) out.push_back({{"kind", kind}, {"optionId", id}});
  return out;
}

// The reply has an outcome object inside an outcome key, and the inner one names the option
// chosen.
json selected(const std::string& id) { return {{"outcome", {{"outcome", "selected"}, {"optionId", id}}}}; }
const json kCancelled = {{"outcome", {{"outcome", "cancelled"}}}};

TEST_F(AcpPermissions, ModesKindsAndOptionsDecideTheAnswer) {
  const json both = options({{"allow_once", "a1"}, {"allow_always", "a2"}, {"reject_once", "r1"}});
  struct Case {
    PermissionMode mode;
    json kind;  // null: none given
    json options;
    bool asks;     // an event is sent and the answer waits
    bool allow;    // the user's answer when it asks
    json outcome;  // what the agent receives
  };
  // Full allows everything, ApproveSafe allows a read and asks about an edit or a missing kind,
  // and Ask asks even about a read. Allowing prefers allow_once to allow_always. With no usable
  // option the answer is cancelled, also in Full mode.
  const std::vector<Case> cases = {
      {PermissionMode::Full, "edit", both, false, true, selected("a1")},
      {PermissionMode::Full, "edit", options({{"allow_always", "a2"}, {"reject_once", "r1"}}), false, true,
       selected("a2")},
      {PermissionMode::Full, "edit", options({{"reject_once", "r1"}}), false, true, kCancelled},
      {PermissionMode::ApproveSafe, "read", both, false, true, selected("a1")},
      {PermissionMode::ApproveSafe, "edit", both, true, true, selected("a1")},
      {PermissionMode::ApproveSafe, nullptr, both, true, false, selected("r1")},
      {PermissionMode::Ask, "read", both, true, true, selected("a1")},
      // Refusing with only reject_once besides an allow option selects it; no reject option
      // cancels; an allow option without a string id cancels.
      {PermissionMode::Ask, "edit", options({{"allow_always", "a2"}, {"reject_once", "r1"}}), true, false,
       selected("r1")},
      {PermissionMode::Ask, "edit", options({{"allow_once", "a1"}}), true, false, kCancelled},
      {PermissionMode::Ask, "edit", options({{"allow_once", 5}, {"allow_always", "a2"}}), true, true, kCancelled},
      {PermissionMode::Full, "edit", "not a list", false, true, kCancelled},
  };
  // Each case adds exactly one answer, so n serves both as the request id and as the number of
  // answers expected before the case.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    turn(c.mode);
    json tool = {{"title", "T"}};
    // A null kind leaves the key out altogether, which is how an agent gives none.
    if (!c.kind.is_null()) tool["kind"] = c.kind;
    const auto before = event_count();
    acp_handle_permission_request(*client, n, {{"options", c.options}, {"toolCall", tool}});
    if (c.asks) {
      ASSERT_EQ(event_count(), before + 1);
      EXPECT_EQ(answers.size(), static_cast<std::size_t>(n));  // nothing answered yet
      // The registry makes its own id for the question. It travels in the event, and the user's
      // reply has to quote it, not the agent's request id.
      const std::string id = events.back()["requestId"];
      EXPECT_TRUE(registry->resolve_permission(id, c.allow));
      // Resolving a question takes it out of the registry, so a second reply finds nothing and
      // can't answer the agent twice.
      EXPECT_FALSE(registry->resolve_permission(id, c.allow));
    } else {
      EXPECT_EQ(event_count(), before);
    }
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ(answers.back()["id"], n);
    EXPECT_EQ(last_answer(), c.outcome);
    ++n;
  }
}

TEST_F(AcpPermissions, QuestionsNameTheirTargetAndEchoTheRequestId) {
  turn(PermissionMode::Ask);
  struct Case {
    json tool;
    std::string target;
    std::string message;
  };
  // The target is the path or command from the raw input, or else the first location's path. An
  // empty command gives no target, and the message then falls back to the trimmed title, or to
  // "tool (other)" when there is nothing to name.
  const std::vector<Case> cases = {
      {{{"kind", "edit"}, {"rawInput", {{"path", "src/a.cpp"}}}}, "src/a.cpp", "Bot wants to modify `src/a.cpp`."},
      {{{"kind", "execute"}, {"rawInput", {{"command", "make"}}}}, "make", "Bot wants to run `make`."},
      {{{"kind", "execute"}, {"title", "  Build it "}, {"rawInput", {{"command", ""}}}},
       "",
       "Bot wants to use Build it."},
      {{{"kind", "delete"}, {"locations", {{{"path", "old.txt"}}}}}, "old.txt", "Bot wants to modify `old.txt`."},
      {json::object(), "", "Bot requested permission for tool (other)."},
  };
  for (const auto& c : cases) {
    // Every question reuses the id "req-x". They can wait side by side because the registry tells
    // them apart by its own requestId.
    acp_handle_permission_request(*client, "req-x", {{"options", json::array()}, {"toolCall", c.tool}});
    EXPECT_EQ(events.back()["target"], c.target) << c.tool;
    EXPECT_EQ(events.back()["message"], c.message) << c.tool;
    EXPECT_EQ(events.back()["type"], "acp-permission-request");
  }
  // Answering one leaves the others waiting; the string id comes back as it was.
  EXPECT_EQ(registry->pending_permission_count(), cases.size());
  EXPECT_TRUE(registry->resolve_permission(events[2]["requestId"].get<std::string>(), true));
  EXPECT_EQ(registry->pending_permission_count(), cases.size() - 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["id"], "req-x");

  // Without a registry, or without a turn, the agent is refused at once.
  turn(PermissionMode::Ask, false);
  acp_handle_permission_request(*client, 40, {{"options", options({{"reject_once", "r1"}})}});
  EXPECT_EQ(last_answer(), selected("r1"));
  client->clear_active_turn();
  // With the turn gone there is no callback to collect the answer, so it goes to the agent itself
  // and is looked for in the agent's log.
  acp_handle_permission_request(*client, 41, {{"options", options({{"reject_once", "r1"}})}});
  ASSERT_TRUE(fixture::wait_for_line(log, [](const json& m) { return m.value("id", json()) == 41; }));
  for (const auto& m : fixture::received(log))
    if (m.value("id", json()) == 41) {
      EXPECT_EQ(m["result"], selected("r1"));
    }
}

// Linux lists one entry per thread under /proc/self/task; the dot entries are skipped. If the
// folder can't be opened the count is 0.
std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

TEST_F(AcpPermissions, AThousandWaitingQuestionsHoldNoThreadsAndDistinctIds) {
  turn(PermissionMode::Ask);
  const auto threads_before = thread_count();
  // No options are given, which doesn't matter here because none of these questions is answered
  // during the test.
  for (int i = 0; i < 1000; ++i) acp_handle_permission_request(*client, i, {{"toolCall", {{"kind", "edit"}}}});
  std::set<std::string> ids;
  for (const auto& e : events) ids.insert(e["requestId"].get<std::string>());
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(registry->pending_permission_count(), 1000u);
  // One extra thread is tolerated, far from the thousand that one thread per question would take.
  EXPECT_LE(thread_count(), threads_before + 1);
  EXPECT_TRUE(answers.empty());
}

// ---- the lanes' pieces ------------------------------------------------------------------

TEST(AcpLane, SinkSetsTheChildsSessionAndForwardsToolProgressOnly) {
  auto children = std::make_shared<harness::SubagentRegistry>();
  harness::ChildSessionRecord record;
  record.id = "child-1";
  // An old time, so that any update by the sink can be seen.
  record.updated_at = "2000-01-01T00:00:00.000Z";
  children->children["child-1"] = record;
  std::vector<json> parent;
  auto sink = acp_lane_sink("child-1", children, [&](const json& e) { parent.push_back(e); });
  // A session id of just spaces is ignored and the record stays without one.
  sink({{"type", "acp-session-ready"}, {"acpSessionId", "   "}});
  EXPECT_FALSE(children->children["child-1"].acp_session_id);
  sink({{"type", "acp-session-ready"}, {"acpSessionId", " s-9 "}});
  // The spaces matter for the blank check alone: an accepted id is stored as it came, untrimmed.
  EXPECT_EQ(children->children["child-1"].acp_session_id, " s-9 ");
  EXPECT_NE(children->children["child-1"].updated_at, "2000-01-01T00:00:00.000Z");
  // The new time has the same 24-character form as the old one, with milliseconds and a Z.
  EXPECT_EQ(children->children["child-1"].updated_at.size(), 24u);
  sink({{"type", "text-delta"}, {"id", "acp-txt-1"}, {"delta", "hi"}});
  sink({{"type", "tool-input-available"}, {"toolCallId", "c"}, {"toolName", "read_file"}, {"input", json::object()}});
  // The text part stayed in the child's lane. The tool call reached the parent as a progress event
  // that names the tool but leaves out its input.
  ASSERT_EQ(parent.size(), 1u);
  EXPECT_EQ(parent[0], (json{{"type", "subagent"},
                             {"phase", "progress"},
                             {"subagentId", "child-1"},
                             {"childSessionId", "child-1"},
                             {"tool", "read_file"}}));
  EXPECT_TRUE(parent.size() == 1);
}

TEST(AcpLane, WaitTurnCancelledCompletesOnTrueOnlyAndNeverAfterTheSenderHasGone) {
  auto signal = std::make_shared<WatchValue<bool>>(false);
  // The task waits 50 ms so that the caller can read the version before the value is set; a change
  // made earlier would count as seen. Destroying the returned future waits for the task, so each
  // block ends with its set done.
  auto set_later = [&](bool value) {
    return std::async(std::launch::async, [signal, value] {
      std::this_thread::sleep_for(50ms);
      signal->set(value);
    });
  };
  {
    auto f = set_later(false);
    // Setting false does change the version, but the wait goes on and ends at its 400 ms limit.
    EXPECT_FALSE(wait_turn_cancelled(*signal, signal->version(), 400ms));
  }
  {
    auto f = set_later(true);
    EXPECT_TRUE(wait_turn_cancelled(*signal, signal->version(), 5s));
  }
  // A value already seen does not count.
  EXPECT_FALSE(wait_turn_cancelled(*signal, signal->version(), 100ms));

  int fired = 0;
  // The signal already holds true from the block above, and a new watch doesn't fire for that. It
  // waits for a later change.
  TurnCancelWatch watch(signal, [&] { ++fired; });
  signal->set(false);
  EXPECT_EQ(fired, 0);
  signal->set(true);
  signal->set(true);
  // Two changes to true call the callback once, so a run can't be cancelled twice by one watch.
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(watch.fired());

  auto closing = std::make_shared<WatchValue<bool>>(false);
  int late = 0;
  TurnCancelWatch after(closing, [&] { ++late; });
  auto f = std::async(std::launch::async, [closing] {
    std::this_thread::sleep_for(50ms);
    closing->close();
    closing->set(true);  // nothing follows the sender's end
  });
  const auto started = std::chrono::steady_clock::now();
  // The signal closes after about 50 ms, yet the wait neither reports a cancel nor returns early.
  EXPECT_FALSE(wait_turn_cancelled(*closing, closing->version(), 500ms));
  // The bound is a little under the 500 ms limit to leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);  // pending to the end
  // Joins the task before the checks, so the set after the close has already been tried when
  // `late` is read.
  f.get();
  EXPECT_EQ(late, 0);
  EXPECT_FALSE(closing->get());
  // Unlike wait_turn_cancelled, wait_next tells its caller that the sender has gone.
  EXPECT_EQ(closing->wait_next(closing->version(), 1s).state, WatchValue<bool>::Wait::Closed);
}

}  // namespace
}  // namespace torvanel::acp
