// The tools the page runs: the request on the turn's stream or as an application event, the
// answer through harness_resolve_ui_waiter, the time limits, cancellation, and how an
// answer becomes the call's result.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/headless/headless_host.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/tools/ui_tools.hpp"
#include "support/command_call.hpp"

namespace torvanel::harness {
namespace {

using namespace std::chrono_literals;

// Requests as the page would see them, whichever way they travel.
struct Requests {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<json> seen;
  // Called from the thread that runs the tool, while the test's thread waits in wait_for.
  void add(json r) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(r));
    changed.notify_all();
  }
  // Returns the nth request, counted from 1, once that many have come. After 10 s without it the
  // test is marked as failed and null is returned, so a lost request does not hang the run.
  json wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return seen.size() >= n; }));
    return seen.size() >= n ? seen[n - 1] : json();
  }
};

struct Fixture {
  host::AppContext app;
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  Requests requests;
  Fixture() { EXPECT_TRUE(app.states.manage(state)); }

  // Without a sink the context has no way to reach the page, since no application is set here
  // either. The sink refers to this fixture, so the context must not outlive it.
  ToolCallContext context(bool with_sink = true) {
    ToolCallContext ctx;
    ctx.session_id = "s1";
    ctx.harness = *state;
    if (with_sink) ctx.event_sink = [this](const json& part) { requests.add(part); };
    return ctx;
  }
  // The page's answer, through the command as the page sends it.
  std::string resolve(const json& request_id, json payload) {
    // The answer is returned as text: "true" when a waiting call took it, "false" when no call
    // waits under that id, and "error: ..." when the command itself failed.
    auto rows = commands();
    auto r = testing::call_command(rows, "harness_resolve_ui_waiter",
                                   {{"requestId", request_id}, {"payload", std::move(payload)}}, app);
    return r ? r->dump() : "error: " + r.error();
  }
  // The number of calls still waiting for an answer; 0 after a call shows that it removed its
  // waiter.
  std::size_t waiting() {
    std::lock_guard lock(state->ui_waiters->mutex);
    return state->ui_waiters->by_id.size();
  }
};

// Runs a tool directly, past the dispatcher. It blocks until the call is answered, times out or is
// cancelled, so tests that answer by hand run it on a thread of its own.
ToolExecutionResult call(ToolCallContext& ctx, std::string_view tool, const json& input,
                         const UiToolSeams& seams = {}) {
  ToolCall c{"call-7", tool, input, std::chrono::steady_clock::now()};
  return run_ui_tool(c, ctx, seams);
}

TEST(UiTools, TheRequestGoesToTheSinkAndTheAnswerComesBack) {
  Fixture f;
  // The counter holds the next number to give out, so this call becomes "uitool-41".
  f.state->ui_waiter_ids->store(41);
  auto ctx = f.context();
  ctx.workspace_root = "/w";
  ToolExecutionResult result;
  std::thread tool([&] { result = call(ctx, "lsp", json::array({"hover", 3})); });
  json request = f.requests.wait_for(1);
  // The exact text is compared; its keys are in alphabetical order because this JSON type sorts
  // them.
  EXPECT_EQ(request.dump(), R"({"callId":"call-7","input":["hover",3],"requestId":"uitool-41","sessionId":"s1",)"
                            R"("toolName":"lsp","type":"ui-tool-request","workspaceRoot":"/w"})");
  EXPECT_EQ(f.resolve("uitool-40", 1), "false");  // another id never completes this call
  EXPECT_EQ(f.resolve("uitool-41", {{"result", {{"items", 2}}}}), "true");
  // The result is written by the other thread and may be read only after the join.
  tool.join();
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.result, (json{{"items", 2}}));
  EXPECT_FALSE(result.error);
  EXPECT_EQ(f.resolve("uitool-41", 2), "false");  // answered once
  EXPECT_EQ(f.waiting(), 0u);
}

// Without a sink, or with one whose reader cannot run the page's tools (a remote or scheduled
// run's subscribers), the request goes to the windows as an application event.
TEST(UiTools, WithoutAnAnsweringSinkTheRequestIsAnApplicationEvent) {
  for (const bool with_sink : {false, true}) {
    SCOPED_TRACE(with_sink ? "a sink that cannot answer" : "no sink");
    Fixture f;
    // The host and the event list are made anew in each pass, so an event from the first cannot
    // satisfy the second.
    host::HeadlessHost host;
    f.app.host = &host;
    Requests events;
    host.set_event_sink([&](std::string_view event, const ordered_json& payload) {
      // The ordered payload is turned into the sorted JSON type, so the comparison below does not
      // depend on the order of its keys.
      events.add({{"event", event}, {"payload", json(payload)}});
    });
    auto ctx = f.context(with_sink);
    // In the second pass a sink is present but marked as unable to answer, so the request has to
    // go around it.
    ctx.sink_answers_ui_tools = !with_sink;
    ctx.app = &f.app;
    ToolExecutionResult result;
    std::thread tool([&] { result = call(ctx, "ask_user", {{"question", "Which?"}}); });
    json seen = events.wait_for(1);
    EXPECT_EQ(seen["event"], "harness:ui-tool-request");
    json payload = seen["payload"];
    // The payload has the same fields as a request on a sink. The workspace root is null, not
    // missing, because the context names none.
    EXPECT_EQ(payload, (json{{"type", "ui-tool-request"},
                             {"requestId", "uitool-1"},
                             {"callId", "call-7"},
                             {"toolName", "ask_user"},
                             {"sessionId", "s1"},
                             {"workspaceRoot", nullptr},
                             {"input", {{"question", "Which?"}}}}));
    EXPECT_EQ(f.resolve(payload["requestId"], "Use the first."), "true");
    tool.join();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.result, "Use the first.");
    EXPECT_FALSE(result.error);
    std::lock_guard lock(f.requests.mutex);
    // In the pass with a sink this shows that the request was not sent both ways.
    EXPECT_TRUE(f.requests.seen.empty());
  }
}

TEST(UiTools, NoSinkAndNoApplicationMeansNoBridge) {
  Fixture f;
  auto ctx = f.context(false);
  // With nobody to ask, the call fails at once on the test's own thread; had it waited for an
  // answer, the test would stall here.
  auto r = call(ctx, "gui_control", json::object());
  EXPECT_EQ(jsonrecord::write(r).dump(),
            R"({"success":false,"result":null,"error":"UI tool `gui_control` requires an active GUI session bridge.",)"
            R"("durationMs":0})");
  EXPECT_EQ(f.waiting(), 0u);
}

TEST(UiTools, AnswersBecomeResults) {
  struct Case {
    const char* what;
    json answer;
    bool success;
    json result;
    std::optional<std::string> error;
  };
  const json failed = {{"success", false}, {"error", "x"}};
  const json no_keys = {{"a", 1}};
  // When the answer has a `result` key, even a null one, that value is the result; otherwise the
  // whole answer is. Success is assumed unless `success` is the boolean false, so the text "false"
  // still succeeds. An `error` counts only when it is text, and it is kept even beside success
  // true.
  const std::vector<Case> cases = {
      {"a failure with its message keeps the whole object", failed, false, failed, "x"},
      {"a failure with a result", {{"success", false}, {"error", "x"}, {"result", 5}}, false, 5, "x"},
      {"a null result is a result", {{"result", nullptr}}, true, nullptr, {}},
      {"no known keys: the whole object", no_keys, true, no_keys, {}},
      {"an error that is not text is ignored", {{"error", {{"code", 3}}}, {"result", 1}}, true, 1, {}},
      {"only a boolean false fails", {{"success", "false"}, {"result", 2}}, true, 2, {}},
      {"success true with an error keeps both",
       {{"success", true}, {"error", "odd"}},
       true,
       json{{"success", true}, {"error", "odd"}},
       "odd"},
      {"a plain text answer", "yes", true, "yes", {}},
      {"a list", json::array({1}), true, json::array({1}), {}},
      {"null", nullptr, true, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = ui_tool_answer_result(c.answer);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.reminder);
  }
}

// A clock that jumps: the page answers `after` into the wait, if the wait lasts that long.
UiToolSeams answered_after(Fixture& f, std::chrono::seconds after, std::chrono::milliseconds* limit_seen) {
  // Stands in for the real wait, so no test time passes. A limit shorter than `after` returns
  // nothing, as a timeout would: 60 s against 90 s. Otherwise the answer is delivered through the
  // command first, and a wait of 0 ms picks it up.
  return UiToolSeams{[&f, after, limit_seen](UiWaiter& waiter, std::chrono::milliseconds limit, const CancelToken&) {
    *limit_seen = limit;
    if (limit < after) return std::optional<json>();
    EXPECT_EQ(f.resolve(f.requests.wait_for(1)["requestId"], {{"result", "late"}}), "true");
    return waiter.wait(0ms);
  }};
}

TEST(UiTools, TimeLimits) {
  struct Case {
    std::string_view tool;
    std::chrono::milliseconds limit;
    bool answered;  // an answer 90 s in
  };
  // Adding an MCP server waits on the user's approval of its command, as a question does.
  for (auto c : {Case{"ask_user", 600s, true}, Case{"mcp_add_server", 600s, true}, Case{"gui_control", 60s, false},
                 Case{"execute_sql", 60s, false}}) {
    SCOPED_TRACE(c.tool);
    Fixture f;
    auto ctx = f.context();
    std::chrono::milliseconds limit{0};
    // The seam writes the limit it was given into `limit`, so the chosen time is checked as well
    // as its effect.
    auto r = call(ctx, c.tool, json::object(), answered_after(f, 90s, &limit));
    EXPECT_EQ(limit, c.limit);
    EXPECT_EQ(f.waiting(), 0u);
    if (c.answered) {
      EXPECT_TRUE(r.success);
      EXPECT_EQ(r.result, "late");
    } else {
      EXPECT_EQ(r.error, "UI tool `" + std::string(c.tool) + "` timed out or was cancelled.");
      EXPECT_EQ(r.result, nullptr);
      // The late answer finds nothing.
      EXPECT_EQ(f.resolve(f.requests.wait_for(1)["requestId"], 1), "false");
    }
  }
}

TEST(UiTools, ACancelledWaitEndsAndLeavesNoWaiter) {
  Fixture f;
  auto ctx = f.context();
  ToolExecutionResult result;
  std::thread tool([&] { result = call(ctx, "ask_user", json::object()); });
  // Waiting for the request makes sure that the cancel meets a call already in progress and not
  // one that has yet to start.
  json request = f.requests.wait_for(1);
  EXPECT_EQ(f.waiting(), 1u);
  ctx.cancel.cancel();
  tool.join();
  EXPECT_EQ(result.error, "UI tool `ask_user` timed out or was cancelled.");
  EXPECT_EQ(f.waiting(), 0u);
  EXPECT_EQ(f.resolve(request["requestId"], "too late"), "false");

  // Already cancelled: the request still goes out, the call ends at once.
  auto again = call(ctx, "lsp", json::object());
  EXPECT_EQ(again.error, "UI tool `lsp` timed out or was cancelled.");
  EXPECT_EQ(f.waiting(), 0u);
}

TEST(UiTools, TwoCallsInFlightKeepTheirOwnAnswers) {
  Fixture f;
  auto ctx = f.context();
  ToolExecutionResult first, second;
  std::thread a([&] { first = call(ctx, "blackboard_read", json::object()); });
  // The second call starts only after the first request has been seen, which fixes which request
  // belongs to which call.
  json first_request = f.requests.wait_for(1);
  std::thread b([&] { second = call(ctx, "blackboard_write", json::object()); });
  json second_request = f.requests.wait_for(2);
  EXPECT_NE(first_request["requestId"], second_request["requestId"]);
  // The answers are given in reverse order, so handing them out in order of arrival would give
  // each call the wrong one.
  EXPECT_EQ(f.resolve(second_request["requestId"], "for b"), "true");
  b.join();
  EXPECT_EQ(second.result, "for b");
  EXPECT_EQ(f.waiting(), 1u);  // the first still waits
  EXPECT_EQ(f.resolve(first_request["requestId"], "for a"), "true");
  a.join();
  EXPECT_EQ(first.result, "for a");
}

// These calls enter through dispatch_tool, which has to recognise the names as page tools and pass
// call id and input on unchanged.
TEST(UiTools, RoutedByTheDispatcher) {
  for (std::string_view name : {"search_visual_assets", "mcp_add_server"}) {
    SCOPED_TRACE(name);
    Fixture f;
    auto ctx = f.context();
    ToolExecutionResult result;
    std::thread tool([&] {
      result = dispatch_tool("call-9", name, {{"q", "cat"}}, ctx, std::chrono::steady_clock::now());
    });
    json request = f.requests.wait_for(1);
    EXPECT_EQ(request["toolName"], name);
    EXPECT_EQ(request["callId"], "call-9");
    EXPECT_EQ(request["input"], json({{"q", "cat"}}));
    // A failure reported by the page must come back through the dispatcher as a failed call with
    // the page's own message.
    EXPECT_EQ(f.resolve(request["requestId"], {{"success", false}, {"error", "no index"}}), "true");
    tool.join();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "no index");
  }
}

}  // namespace
}  // namespace torvanel::harness
