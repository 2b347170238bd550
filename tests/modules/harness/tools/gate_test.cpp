// The tool call gate with spy tools: each step's refusal, the bot's selection, the approval
// answers and what they save, the wait's end, redaction and spills of what comes back, and the
// repeated-call reminder.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app_dirs.hpp"
#include "host/invocation.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/permissions/rules.hpp"
#include "modules/harness/tools/gate.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

using namespace std::chrono_literals;

// What the spy tools saw and what they answer.
struct Spy {
  // Taken by spy_tool, because some tests run calls on threads of their own. The tests set
  // `answer` and `error` without it, at moments when no call is in flight.
  std::mutex mutex;
  std::vector<std::string> calls;  // "<name as called> <call id>"
  json answer = "ok";
  // When set, it wins over `answer`: the spy then returns a failure with this text.
  std::optional<std::string> error;
};
// One spy serves the whole process, since the routes hold plain function pointers that cannot
// carry a test's own object. What one test leaves in it would reach the next, so Fixture resets
// it.
Spy& spy() {
  static Spy s;
  return s;
}

ToolExecutionResult spy_tool(const ToolCall& call, ToolCallContext&) {
  std::lock_guard lock(spy().mutex);
  spy().calls.push_back(fmt::format("{} {}", call.name, call.call_id));
  ToolExecutionResult r = tool_success(spy().answer);
  if (spy().error) r = tool_failure(*spy().error);
  return r;
}

// Named on its own because the table needs it twice: as an entry and as the tool behind the
// `spy_write` alias.
constexpr ToolRoute kWriteFile = tool_route("write_file", &spy_tool);
constexpr ToolRoute kRunCommand = tool_route("run_command", &spy_tool);
constexpr std::array kSpyRoutes = {
    kWriteFile,
    kRunCommand,
    alias_route("spy_write", kWriteFile),  // an alias only this table knows
    tool_route("read_file", &spy_tool),
    tool_route("list_dir", &spy_tool),
    tool_route("grep_search", &spy_tool),
    tool_route("todo_read", &spy_tool),
};
const ToolTable kSpyTable{kSpyRoutes, nullptr};

// Collects the parts the gate sends, from whichever thread a call runs on, and lets a test block
// until a given number has arrived.
struct Sink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<json> parts;
  // The returned function holds a pointer to this Sink, so the Sink must outlive each context that
  // was given it.
  ToolEventSink fn() {
    return [this](const json& part) {
      std::lock_guard lock(mutex);
      parts.push_back(part);
      changed.notify_all();
    };
  }
  // Counts from one: wait_for(2) returns parts[1]. A part that arrived before the wait began is
  // found too, since the predicate looks at the size. After ten seconds the expectation fails and
  // a null json comes back, so the test does not hang.
  json wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return parts.size() >= n; }));
    return parts.size() >= n ? parts[n - 1] : json();
  }
};

// `home` is the first member, so the temporary home exists before the app and the state are built
// and goes away after them.
struct Fixture {
  testing::TempHome home;
  host::AppContext app;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  Sink sink;
  ToolGateSeams seams;
  Fixture() {
    // The app gets the same state object the contexts use, so a command called with `app` can find
    // a waiter that a gate call opened.
    EXPECT_TRUE(app.states.manage(state));
    seams.table = &kSpyTable;
    // One redaction test returns a result large enough to spill, which needs the spill store set
    // up.
    init_spill_dir(*state->spills);
    // The spy outlives the fixture, so its calls, answer and error are put back here. Tests that
    // expect a count of exactly 0 or 1 depend on this.
    std::lock_guard lock(spy().mutex);
    spy().calls.clear();
    spy().answer = "ok";
    spy().error.reset();
  }
  // Contexts of one fixture share the state's stores and the session "s1", so calls made through
  // different contexts land in the same repeat tracker entry. Pass `with_sink` as false to get a
  // context that cannot ask for approval.
  ToolCallContext context(PermissionMode mode = PermissionMode::Full, bool with_sink = true) {
    ToolCallContext ctx;
    ctx.session_id = "s1";
    ctx.harness = *state;
    ctx.permission_mode = mode;
    if (with_sink) ctx.event_sink = sink.fn();
    return ctx;
  }
  std::size_t spy_calls() {
    std::lock_guard lock(spy().mutex);
    return spy().calls.size();
  }
  // Number of approvals still open. Zero after a call shows that the gate removed its waiter,
  // whichever way the call ended.
  std::size_t waiting() {
    std::lock_guard lock(state->ui_waiters->mutex);
    return state->ui_waiters->by_id.size();
  }
  std::vector<PermissionRule> rules() { return load_permission_rules(app_dirs::data_dir() / kRulesFileName).rules; }
  // Answers every approval at once with `answer`.
  void answer_with(json answer) {
    // Stands in for the blocking wait and does not touch the waiter. The answer is captured by
    // value because the function is used after answer_with has returned. A filled optional means
    // an answer came; an empty one means the time ran out.
    seams.wait = [answer](UiWaiter&, std::chrono::milliseconds, const CancelToken&) {
      return std::optional<json>(answer);
    };
  }
};

// The call id is the same for each call, which is why the tests can expect fixed texts such as
// "read_file-call_1".
ToolExecutionResult run(Fixture& f, ToolCallContext& ctx, std::string_view tool, const json& args) {
  return execute_tool_call("call_1", tool, args, ctx, f.seams);
}

// Stands in for the bot store. An id it does not know gives nullopt, which the gate reports as a
// bot that no longer exists.
std::optional<bots::BotToolSelection> test_bot(std::string_view id) {
  using bots::BotToolScope;
  // The scope names only read_file; grep_search passes through the separate second list, and
  // list_dir is in neither, so it is refused.
  if (id == "reader")
    return bots::BotToolSelection{BotToolScope{std::vector<std::string>{"native:read_file"}, std::nullopt},
                                  {"native:grep_search"}};
  // write_file is matched by the wildcard and also stands in the second list, yet the deny entry
  // must beat both.
  if (id == "deny-wins")
    return bots::BotToolSelection{
        BotToolScope{std::vector<std::string>{"native:*"}, std::vector<std::string>{"native:write_file"}},
        {"native:write_file"}};
  if (id == "open") return bots::BotToolSelection{};
  return std::nullopt;
}

TEST(ToolGate, EachStepRefusesInOrderWithoutRunningOrCounting) {
  Fixture f;
  f.seams.find_bot = &test_bot;
  // The rule names write_file while the case that meets it calls `spy_write`, so it can only match
  // if the gate resolves the alias before it looks at the rules.
  ASSERT_TRUE(save_permission_rules(app_dirs::data_dir() / kRulesFileName,
                                    {PermissionRule{"write_file", "denied.txt", RuleAction::Deny, 1}}));
  struct Case {
    std::string name;
    std::optional<std::string> bot;
    PermissionMode mode;
    bool sink;
    std::string tool;
    json args;
    std::string error;  // empty: the spy runs
  };
  // The order matters at the end of the test: "a bot without a scope" must stay the last case that
  // runs the spy, because the tracker is checked for its write_file call on "a". The four cases
  // after it are all refusals.
  const std::vector<Case> cases = {
      {"unparsable arguments",
       {},
       PermissionMode::Full,
       true,
       "read_file",
       {{"_parse_error", "unexpected end"}, {"path", "a"}},
       "Invalid tool arguments: unexpected end"},
      {"a parse error that is no text passes",
       {},
       PermissionMode::Full,
       true,
       "read_file",
       {{"_parse_error", 5}, {"path", "a"}},
       ""},
      {"pre-check",
       {},
       PermissionMode::Full,
       true,
       "read_file",
       {{"path", "/w/.env"}},
       "Refused: \".env\" matches a sensitive-file pattern."},
      {"an alias is pre-checked as its tool",
       {},
       PermissionMode::Full,
       true,
       "spy_write",
       {{"path", "/w/.env"}},
       "Refused: \".env\" matches a sensitive-file pattern."},
      {"bot allows its tool", "reader", PermissionMode::Full, true, "read_file", {{"path", "a"}}, ""},
      {"bot's always-allowed entry", "reader", PermissionMode::Full, true, "grep_search", {{"query", "x"}}, ""},
      {"bot refuses what it does not allow",
       "reader",
       PermissionMode::Full,
       true,
       "list_dir",
       {{"path", "a"}},
       "The bot's tool selection does not allow `list_dir`."},
      {"deny wins over allow",
       "deny-wins",
       PermissionMode::Full,
       true,
       "write_file",
       {{"path", "a"}},
       "The bot's tool selection does not allow `write_file`."},
      {"an alias meets the bot as its tool",
       "deny-wins",
       PermissionMode::Full,
       true,
       "spy_write",
       {{"path", "a"}},
       "The bot's tool selection does not allow `write_file`."},
      {"a bot without a scope", "open", PermissionMode::Full, true, "write_file", {{"path", "a"}}, ""},
      {"a deleted bot",
       "ghost",
       PermissionMode::Full,
       true,
       "read_file",
       {{"path", "a"}},
       "This bot no longer exists."},
      {"a saved deny rule, through an alias too",
       {},
       PermissionMode::Full,
       true,
       "spy_write",
       {{"path", "denied.txt"}},
       "Blocked by a saved deny rule."},
      {"no approval stream",
       {},
       PermissionMode::Ask,
       false,
       "write_file",
       {{"path", "notes.txt"}},
       "Permission required to run `write_file` on `notes.txt` (interactive approval stream unavailable)."},
      {"an alias is asked about as its tool",
       {},
       PermissionMode::Ask,
       false,
       "spy_write",
       {{"file_path", "n.txt"}},
       "Permission required to run `write_file` on `n.txt` (interactive approval stream unavailable)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the spy's count grows through the table and each case is
    // compared with the count just before it.
    const std::size_t before = f.spy_calls();
    auto ctx = f.context(c.mode, c.sink);
    ctx.bot_id = c.bot;
    auto r = run(f, ctx, c.tool, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r.success) << r.error.value_or("");
      EXPECT_EQ(f.spy_calls(), before + 1);
      continue;
    }
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.result.is_null());
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.reminder);
    EXPECT_EQ(f.spy_calls(), before);
    // The Ask cases without a sink must be refused at once and not leave an open waiter behind.
    EXPECT_EQ(f.waiting(), 0u);
  }
  // Without a bot store every bot id is refused.
  auto ctx = f.context();
  ctx.bot_id = "reader";
  // Only the copy loses its store. "reader" is a bot that test_bot knows and read_file is a tool
  // it allows, so the refusal can come only from the missing store.
  ToolGateSeams no_store = f.seams;
  no_store.find_bot = nullptr;
  EXPECT_EQ(execute_tool_call("c", "read_file", {{"path", "a"}}, ctx, no_store).error, "This bot no longer exists.");
  // The last call that ran is the tracker's entry; no refusal replaced it.
  std::lock_guard lock(f.state->tool_repeats->mutex);
  // The tracker holds one entry per session, and a call with other arguments overwrites it. A
  // counted refusal would therefore show up here in place of this entry.
  EXPECT_EQ(f.state->tool_repeats->by_session.at("s1").tool, "write_file");
  EXPECT_EQ(f.state->tool_repeats->by_session.at("s1").arguments, R"({"path":"a"})");
}

TEST(ToolGate, ApprovalAnswers) {
  struct Case {
    std::string name;
    json answer;
    bool runs;
    std::string approval;  // what the session approvals hold afterwards
  };
  // The accepted words come in camel case and with hyphens. Whatever is not recognised, be it a
  // number, a bare string, an unknown word or an empty object, counts as a denial.
  const std::vector<Case> cases = {
      {"approved", {{"resolution", "approved"}}, true, ""},
      {"allowOnce", {{"resolution", "allowOnce"}}, true, ""},
      {"resolution decides over decision", {{"resolution", "allow-once"}, {"decision", "deny"}}, true, ""},
      {"decision when there is no resolution", {{"decision", "allowSession"}}, true, "write_file:notes.txt"},
      {"allow-session", {{"resolution", "allow-session"}}, true, "write_file:notes.txt"},
      {"a number", {{"resolution", 1}}, false, ""},
      {"a bare string", "approved", false, ""},
      {"an unknown word", {{"resolution", "sure"}}, false, ""},
      {"an empty object", json::object(), false, ""},
      {"deny", {{"resolution", "deny"}}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case, so that a session approval granted in one case cannot answer the
    // next one unasked.
    Fixture f;
    // Fixes the next waiter number, so that the request id below is exactly "approval-7".
    f.state->ui_waiter_ids->store(7);
    f.answer_with(c.answer);
    auto ctx = f.context(PermissionMode::Ask);
    auto r = run(f, ctx, "spy_write", {{"path", "notes.txt"}, {"content", "x"}});
    ASSERT_EQ(f.sink.parts.size(), 1u);
    // The call came in as `spy_write`, but the user is shown the tool's own name. The keys appear
    // in sorted order, which makes a comparison of the whole text possible.
    EXPECT_EQ(f.sink.parts[0].dump(),
              R"({"callId":"call_1","input":{"content":"x","path":"notes.txt"},"requestId":"approval-7",)"
              R"("target":"notes.txt","toolName":"write_file","type":"tool-approval-request"})");
    EXPECT_EQ(r.success, c.runs);
    EXPECT_EQ(f.spy_calls(), c.runs ? 1u : 0u);
    if (!c.runs) {
      EXPECT_EQ(r.error, "Permission denied by user.");
    }
    EXPECT_EQ(ctx.session_approvals->granted.size(), c.approval.empty() ? 0u : 1u);
    if (!c.approval.empty()) {
      EXPECT_EQ(*ctx.session_approvals->granted.begin(), c.approval);
      // The session approval lets the same call run unasked.
      EXPECT_TRUE(run(f, ctx, "write_file", {{"path", "notes.txt"}}).success);
      EXPECT_EQ(f.sink.parts.size(), 1u);
    }
    EXPECT_EQ(f.waiting(), 0u);
    // None of these answers may write to the rules file; only the "always" answers do that.
    EXPECT_TRUE(f.rules().empty());
  }
}

TEST(ToolGate, AlwaysAllowSavesOneExactRule) {
  Fixture f;
  // Two calls of the same tool and target wait together, and both are answered "always".
  std::mutex mutex;
  std::condition_variable both;
  int waiting = 0;
  // Each call waits here until the other has arrived, so both have asked before either answer is
  // saved. Without this the first rule could be on disk early enough to answer the second call,
  // and the double save would go untested. The ten-second limit keeps a lost call from blocking
  // the join.
  f.seams.wait = [&](UiWaiter&, std::chrono::milliseconds, const CancelToken&) {
    std::unique_lock lock(mutex);
    ++waiting;
    both.notify_all();
    both.wait_for(lock, 10s, [&] { return waiting == 2; });
    return std::optional<json>(json{{"resolution", "allowAlways"}});
  };
  auto first = f.context(PermissionMode::Ask), second = f.context(PermissionMode::Ask);
  ToolExecutionResult a, b;
  std::thread one([&] { a = run(f, first, "run_command", {{"command", "rm -f *.o"}}); });
  std::thread two([&] { b = run(f, second, "run_command", {{"command", "rm -f *.o"}}); });
  one.join();
  two.join();
  EXPECT_TRUE(a.success && b.success);
  // A call with no subject saves the empty pattern, never a blanket "*".
  f.answer_with({{"resolution", "allow-always"}});
  auto ctx = f.context(PermissionMode::Ask);
  EXPECT_TRUE(run(f, ctx, "write_file", json::object()).success);
  auto rules = f.rules();
  // Three "always" answers give two rules: the two equal run_command answers are stored once.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].tool, "run_command");
  // The star of the command is escaped when it is saved. As a bare wildcard, "rm -f *.o" would
  // also cover "rm -f a.o", which has to be asked about again below.
  EXPECT_EQ(rules[0].pattern, "rm -f \\*.o");
  EXPECT_EQ(rules[1].tool, "write_file");
  EXPECT_EQ(rules[1].pattern, "");
  EXPECT_EQ(rules[1].action, RuleAction::Allow);
  // The rules answer the same calls now; they cover no other command and no other path.
  const std::size_t asked = f.sink.parts.size();
  EXPECT_TRUE(run(f, ctx, "run_command", {{"command", "rm -f *.o"}}).success);
  EXPECT_TRUE(run(f, ctx, "write_file", json::object()).success);
  EXPECT_EQ(f.sink.parts.size(), asked);
  f.answer_with({{"resolution", "deny"}});
  EXPECT_FALSE(run(f, ctx, "run_command", {{"command", "rm -f a.o"}}).success);
  EXPECT_FALSE(run(f, ctx, "write_file", {{"path", "other.txt"}}).success);
  // Both calls were asked about, so the saved rules matched neither; a refusal for another reason
  // would leave the number of requests unchanged.
  EXPECT_EQ(f.sink.parts.size(), asked + 2);
  EXPECT_EQ(f.rules().size(), 2u);
}

TEST(ToolGate, AnswerThroughTheResolveCommand) {
  Fixture f;
  auto ctx = f.context(PermissionMode::Ask);
  ToolExecutionResult r;
  // No wait is replaced here, so the call blocks in the gate's own wait and needs a thread while
  // the test answers it.
  std::thread call([&] { r = execute_tool_call("call_9", "write_file", {{"path", "a.txt"}}, ctx, f.seams); });
  // The request id is known only from the part the gate sends, so the answer has to wait for that
  // part.
  json request = f.sink.wait_for(1);
  auto rows = commands();
  auto answered =
      testing::call_command(rows, "harness_resolve_ui_waiter",
                            {{"requestId", request["requestId"]}, {"payload", {{"resolution", "allowAlways"}}}}, f.app);
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the whole process.
  call.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, true);
  EXPECT_TRUE(r.success);
  ASSERT_EQ(f.rules().size(), 1u);
  EXPECT_EQ(f.rules()[0].pattern, "a.txt");
  EXPECT_EQ(f.waiting(), 0u);
}

TEST(ToolGate, TheWaitEndsAtItsLimitOrOnCancelAndLeavesNoWaiter) {
  Fixture f;
  std::chrono::milliseconds limit{};
  std::string waiter_session;
  // Looks at the waiter while it is still registered. Taking the store's mutex here works only as
  // long as the gate does not hold it during the wait.
  f.seams.wait = [&](UiWaiter&, std::chrono::milliseconds l, const CancelToken&) {
    limit = l;
    std::lock_guard lock(f.state->ui_waiters->mutex);
    for (const auto& [id, slot] : f.state->ui_waiters->by_id) waiter_session = slot->session_id;
    return std::optional<json>();  // the time passed
  };
  auto ctx = f.context(PermissionMode::Ask);
  auto r = run(f, ctx, "write_file", {{"path", "a"}});
  EXPECT_EQ(limit, 300s);
  EXPECT_EQ(waiter_session, "s1");
  // Running out of time gives the same text as a denial, unlike the cancel below.
  EXPECT_EQ(r.error, "Permission denied by user.");
  EXPECT_EQ(f.waiting(), 0u);
  // An answer that comes too late finds no waiter and is reported as not delivered.
  EXPECT_EQ(deliver_ui_waiter_response(*f.state->ui_waiters, f.sink.parts.at(0)["requestId"].get<std::string>(),
                                       {{"resolution", "approved"}}),
            false);

  // Brings back the gate's own wait, since a replaced one would not notice the cancel. The spy
  // table has to be set again with it.
  f.seams = ToolGateSeams{};
  f.seams.table = &kSpyTable;
  auto cancelled = f.context(PermissionMode::Ask);
  std::thread call([&] { r = run(f, cancelled, "write_file", {{"path", "a"}}); });
  // The first request came from the call that timed out, so the second part is the one to wait
  // for. Cancelling after it makes sure the gate has already asked.
  f.sink.wait_for(2);
  cancelled.cancel.cancel();
  call.join();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Turn cancelled.");
  EXPECT_EQ(f.waiting(), 0u);
  EXPECT_EQ(f.spy_calls(), 0u);
}

TEST(ToolGate, TheDurationCountsTheWait) {
  Fixture f;
  f.seams.wait = [](UiWaiter&, std::chrono::milliseconds, const CancelToken&) {
    std::this_thread::sleep_for(30ms);
    return std::optional<json>(json{{"resolution", "approved"}});
  };
  auto ctx = f.context(PermissionMode::Ask);
  auto r = run(f, ctx, "write_file", {{"path", "a"}});
  EXPECT_TRUE(r.success);
  EXPECT_GE(r.duration_ms, 30u);
}

TEST(ToolGate, UnreadableRulesAreAskedEvenWithoutEnforcement) {
  Fixture f;
  testing::write_text(app_dirs::data_dir() / kRulesFileName, "{damaged");
  f.answer_with({{"resolution", "allowAlways"}});
  auto ctx = f.context(PermissionMode::Full);
  // With full permission and no enforcement nothing else here would lead to a question, so the one
  // request is due to the damaged rules file.
  ctx.approvals_enforced = false;
  EXPECT_TRUE(run(f, ctx, "read_file", {{"path", "a"}}).success);
  EXPECT_EQ(f.sink.parts.size(), 1u);
  // The answer ran the call but did not set the damaged file aside.
  EXPECT_EQ(testing::read_text(app_dirs::data_dir() / kRulesFileName), "{damaged");
}

TEST(ToolGate, EverythingThatComesBackIsRedacted) {
  Fixture f;
  auto ctx = f.context();
  const std::string key = "sk-proj-ABCDEFGHIJKLMNOPQRSTUV";
  // Covers a secret inside a longer text and a token inside an array. The last entry shows that a
  // key named "password" alone does not cause redaction, because its value has no secret form.
  spy().answer = {{"note", "password: hunter2"}, {"items", {key, 3, nullptr}}, {"password", "kept key"}};
  auto r = run(f, ctx, "read_file", {{"path", "a"}});
  EXPECT_EQ(r.result.dump(), R"({"items":["[REDACTED]",3,null],"note":"password: [REDACTED]","password":"kept key"})");

  // The same text is treated differently by tool: for run_command each exported value here is
  // hidden, while for read_file DB_PASS stays and only the API key is hidden.
  spy().answer = "export DB_PASS=pw1\nexport OPENAI_API_KEY=abc\n";
  EXPECT_EQ(run(f, ctx, "run_command", {{"command", "env"}}).result,
            "export DB_PASS=[REDACTED]\nexport OPENAI_API_KEY=[REDACTED]\n");
  EXPECT_EQ(run(f, ctx, "read_file", {{"path", "env"}}).result,
            "export DB_PASS=pw1\nexport OPENAI_API_KEY=[REDACTED]\n");

  spy().error = "upstream said Authorization: Bearer abc123";
  auto failed = run(f, ctx, "read_file", {{"path", "b"}});
  EXPECT_EQ(failed.error, "upstream said Authorization: Bearer [REDACTED]");
  // The spy prefers its error over its answer, so the calls below would keep failing without this.
  spy().error.reset();

  spy().answer = nullptr;
  EXPECT_TRUE(run(f, ctx, "read_file", {{"path", "c"}}).result.is_null());

  // The key sits at the very end, behind 20000 characters. It must be redacted in the preview and
  // appear nowhere in the object that replaces the large result.
  spy().answer = {{"content", std::string(20000, 'q') + " " + key}};
  auto big = run(f, ctx, "read_file", {{"path", "d"}});
  ASSERT_TRUE(big.result.is_object());
  EXPECT_EQ(big.result["spilled"], true);
  EXPECT_EQ(big.result["spillId"], "read_file-call_1");
  EXPECT_NE(big.result["preview"].get<std::string>().find("[REDACTED]"), std::string::npos);
  EXPECT_EQ(big.result.dump().find(key), std::string::npos);
}

TEST(ToolGate, RepeatedCallsGetReminders) {
  Fixture f;
  auto ctx = f.context();
  const std::string long_text(600, 'p');
  const json args = {{"path", long_text}};
  // The dumped arguments are 611 characters long: 9 for the opening up to the value, 600 for the
  // text and 2 to close. The reminder shows the first 500, that is 491 times "p", followed by the
  // dots.
  const std::string cut = json(args).dump().substr(0, 500) + "...";
  auto detail = [&](int n) { return fmt::format(fmt::runtime(kRepeatedCallDetail), "read_file", n, cut); };
  std::vector<std::optional<std::string>> seen;
  for (int i = 1; i <= 9; ++i) {
    seen.push_back(run(f, ctx, "read_file", args).reminder);
    // Placed between the second and third call: if either of these two touched the entry, the
    // third call would no longer get its reminder.
    if (i == 2) {
      EXPECT_TRUE(run(f, ctx, "todo_read", json::object()).success);            // neither counted nor a reset
      EXPECT_FALSE(run(f, ctx, "read_file", {{"_parse_error", "x"}}).success);  // a refusal is not counted
    }
  }
  // Entry i - 1 belongs to call i: the third call gets the short reminder, the fifth and eighth
  // get the detailed one with their count, and the others get none.
  const std::vector<std::optional<std::string>> expected = {
      std::nullopt, std::nullopt, std::string(kRepeatedCallReminder),
      std::nullopt, detail(5),    std::nullopt,
      std::nullopt, detail(8),    std::nullopt};
  EXPECT_EQ(seen, expected);
  // Another tool replaces the entry; the same arguments in another key order count as the same.
  EXPECT_FALSE(run(f, ctx, "list_dir", {{"path", "x"}, {"depth", 1}}).reminder);
  EXPECT_FALSE(run(f, ctx, "list_dir", {{"depth", 1}, {"path", "x"}}).reminder);
  EXPECT_EQ(run(f, ctx, "list_dir", {{"path", "x"}, {"depth", 1}}).reminder, std::string(kRepeatedCallReminder));
  // Each session counts its own calls.
  auto other = f.context();
  // The same call already stands at three in "s1", so a shared count would not start from one
  // here.
  other.session_id = "s2";
  EXPECT_FALSE(run(f, other, "list_dir", {{"path", "x"}, {"depth", 1}}).reminder);
}

}  // namespace
}  // namespace torvanel::harness
