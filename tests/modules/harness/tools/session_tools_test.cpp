// The checklist, title and side-pane tools: in process through the dispatcher, in a turn
// driven by the loopback fake provider through harness_start_turn (torvanel-call --stdio),
// and ide_sidepane through harness_execute_tool against a real local server
// (python3 -m http.server) and a closed loopback port.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "core/text.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/browser/local_url.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/tools/context.hpp"
#include "modules/harness/tools/direct_execution.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/harness/tools/sidepane_tool.hpp"
#include "modules/harness/tools/todo_tools.hpp"
#include "support/fake_provider.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/stdio_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

using namespace std::chrono_literals;

// Holds what a tool call needs and records what comes out of it, with turn parts and host events
// in separate lists so that a test can tell which way a tool reported. The sinks capture this and
// app points at host, so an instance must stay where it was built.
struct Tools {
  HarnessState harness;
  host::HeadlessHost host;
  host::AppContext app;
  std::vector<json> parts;   // what the turn's event sink received
  std::vector<json> events;  // what the host emitted to every listener

  Tools() {
    app.host = &host;
    // Converting the payload to json gives up its key order, so events can be compared with plain
    // json values.
    host.set_event_sink([this](std::string_view event, const ordered_json& payload) {
      events.push_back({{"event", event}, {"payload", json(payload)}});
    });
  }
  // Builds a new context for each call, always for session s1. Tests write through one context and
  // read through another, so a checklist has to live behind harness and not in the context. The
  // two switches leave out the event sink or the application.
  ToolCallContext context(bool sink = true, bool with_app = true) {
    ToolCallContext ctx;
    ctx.session_id = "s1";
    ctx.workspace_root = "/work/project";
    ctx.harness = harness;
    if (with_app) ctx.app = &app;
    if (sink) ctx.event_sink = [this](const json& part) { parts.push_back(part); };
    return ctx;
  }
  // Takes the context by value, so a caller can change its session or root for one call without
  // touching later ones.
  ToolExecutionResult run(std::string_view name, const json& args, ToolCallContext ctx) {
    return dispatch_tool("call-1", name, args, ctx, std::chrono::steady_clock::now());
  }
  ToolExecutionResult run(std::string_view name, const json& args) { return run(name, args, context()); }
};

TEST(TodoTools, WriteReplacesReadCopiesAndBadListsChangeNothing) {
  Tools t;
  // A row may be an object or an array in the order id, content, status, priority. The two forms
  // are mixed here, with a null priority in each form and an unknown member x.
  const json written = {{"todos",
                         {{{"id", "1"}, {"content", "Plan"}, {"status", "done"}, {"priority", nullptr}, {"x", 1}},
                          json::array({"2", "Build", "in_progress", "high"}),
                          json::array({"3", "Test", "pending", nullptr})}}};
  // The stored form is always an object: a null priority and the unknown x are gone, and the array
  // rows have gained names.
  const json listed = json::array({{{"content", "Plan"}, {"id", "1"}, {"status", "done"}},
                                   {{"content", "Build"}, {"id", "2"}, {"priority", "high"}, {"status", "in_progress"}},
                                   {{"content", "Test"}, {"id", "3"}, {"status", "pending"}}});
  auto w = t.run("todo_write", written);
  ASSERT_TRUE(w.success) << w.error.value_or("");
  EXPECT_EQ(w.result, (json{{"todos", listed}}));
  // One write sends one part, and that part carries the whole list, not only what changed.
  ASSERT_EQ(t.parts.size(), 1u);
  EXPECT_EQ(t.parts[0], (json{{"type", "todos-updated"}, {"sessionId", "s1"}, {"todos", listed}}));
  EXPECT_EQ(t.run("todo_read", json::object()).result, (json{{"todos", listed}}));

  // Every unreadable list fails with one text and leaves the checklist as it was.
  const json bad[] = {
      {{"todos", {{{"id", "9"}, {"content", "no status"}}}}},
      {{"todos", {{{"id", "9"}, {"content", "c"}, {"status", 1}}}}},
      {{"todos", {json::array({"9", "c", "s"})}}},
      {{"todos", {json::array({"9", "c", "s", nullptr, "extra"})}}},
      {{"todos", {"9"}}},
      {{"todos", {{"id", "9"}}}},
      json::object(),
      json::array({written["todos"]}),
  };
  // The eight lists fail for different reasons, among them a missing status, a status that is a
  // number and an object in place of the list. An array row must have exactly four entries: three
  // and five are both refused, so a missing priority has to be written as null there.
  for (const json& args : bad) {
    auto r = t.run("todo_write", args);
    EXPECT_FALSE(r.success) << args.dump();
    EXPECT_EQ(r.error, "todo_write requires `todos` array.") << args.dump();
  }
  // Still the one part from the good write: neither the refused writes nor the read sent anything.
  EXPECT_EQ(t.parts.size(), 1u);
  EXPECT_EQ(t.run("todo_read", json::object()).result, (json{{"todos", listed}}));

  // Lists are per session; without a sink the write still answers; an empty list clears.
  ToolCallContext other = t.context(false, false);
  other.session_id = "s2";
  // A session that has never written reads as an empty list, not as an error.
  EXPECT_EQ(t.run("todo_read", json::object(), other).result, (json{{"todos", json::array()}}));
  // This context is again for s1, so it is the first session's list that is emptied.
  EXPECT_TRUE(t.run("todo_write", {{"todos", json::array()}}, t.context(false, false)).success);
  // That write had no sink, so the recorded parts stay at one.
  EXPECT_EQ(t.parts.size(), 1u);
  EXPECT_EQ(t.run("todo_read", json::object()).result, (json{{"todos", json::array()}}));
}

TEST(SessionTitleTool, CollapsesCutsAndTrims) {
  // 80 characters with runs of white space; collapsed it is 64, and its 60th is a space.
  const std::string long_title =
      "Refactor   the   terminal   renderer" + std::string(7, ' ') + "and fix the   sidebar\u00A0\u00A0 layout x more";
  // Counts characters, not bytes: each no-break space takes two bytes in UTF-8, so size() would
  // give 82.
  ASSERT_EQ(utf8_scalar_count(long_title), 80u);
  const std::string collapsed = "Refactor the terminal renderer and fix the sidebar layout x more";
  // The collapsed text is plain ASCII, so 60 bytes are 60 characters.
  const std::string cut(collapsed.substr(0, 60));
  // Guards the point of the case: the cut must end on a space, so that a trim after the cut is
  // needed and leaves 59 characters. The order matters too, since cutting the raw text at 60 would
  // already stop at "sid".
  ASSERT_EQ(cut.back(), ' ');
  struct Case {
    json args;
    bool ok;
    std::string answer;  // the title, or the error
  };
  // A title of only white space, the no-break space included, and a title that is not a text are
  // refused with different messages. The accented title checks that characters beyond ASCII
  // survive.
  const Case cases[] = {
      {{{"title", long_title}}, true, std::string(trim_whitespace(cut))},
      {{{"title", "  \u00E9t\u00E9\tplans \n"}}, true, "\u00E9t\u00E9 plans"},
      {{{"title", " \t\u00A0 "}}, false, "update_session_title requires a non-empty `title`."},
      {{{"title", 42}}, false, "update_session_title requires a `title` string."},
      {json::object(), false, "update_session_title requires a `title` string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // A new instance for each case, so the number of parts belongs to that case alone.
    Tools t;
    auto r = t.run("update_session_title", c.args);
    ASSERT_EQ(r.success, c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error, c.answer);
      // A refused title is not announced.
      EXPECT_TRUE(t.parts.empty());
      continue;
    }
    // The answer and the part below must carry the same shortened title, or the caller and the
    // listener would show different ones.
    EXPECT_EQ(r.result, (json{{"sessionId", "s1"}, {"title", c.answer}}));
    ASSERT_EQ(t.parts.size(), 1u);
    EXPECT_EQ(t.parts[0], (json{{"type", "session-title-updated"}, {"sessionId", "s1"}, {"title", c.answer}}));
  }
}

TEST(SidepaneTool, ChecksItsActionsAndRaisesOneEvent) {
  Tools t;
  struct Refusal {
    json args;
    std::string error;
  };
  // A view of spaces and a path that is a number both count as missing. The action must be a text
  // inside an object, so an array holding the right word is refused as well.
  const Refusal refusals[] = {
      {{{"action", "open_panel"}, {"view", "   "}}, "ide_sidepane `open_panel` requires `view`."},
      {{{"action", "open_file"}}, "ide_sidepane `open_file` requires `path`."},
      {{{"action", "open_diff"}, {"path", 3}}, "ide_sidepane `open_diff` requires `path`."},
      {{{"action", 1}}, "ide_sidepane requires `action`."},
      {json::array({"open_file"}), "ide_sidepane requires `action`."},
  };
  for (const auto& c : refusals) {
    auto r = t.run("ide_sidepane", c.args);
    EXPECT_FALSE(r.success) << c.args.dump();
    EXPECT_EQ(r.error, c.error) << c.args.dump();
  }
  // The refusals share one instance, so this single check covers them all.
  EXPECT_TRUE(t.events.empty());
  // The arguments are complete here, which leaves the missing application as the only reason to
  // refuse.
  EXPECT_EQ(t.run("ide_sidepane", {{"action", "open_file"}, {"path", "a"}}, t.context(true, false)).error,
            "ide_sidepane requires an app handle.");

  // The path loses its outer white space, and a url of spaces becomes null.
  auto file = t.run("ide_sidepane", {{"action", "open_file"}, {"path", "  src/main.cpp \n"}, {"url", " "}});
  ASSERT_TRUE(file.success) << file.error.value_or("");
  // All five members are present even when unused, and repoRoot comes from the context, not from
  // the arguments.
  const json request = {{"action", "open_file"},
                        {"path", "src/main.cpp"},
                        {"repoRoot", "/work/project"},
                        {"url", nullptr},
                        {"view", nullptr}};
  EXPECT_EQ(file.result, (json{{"ok", true}, {"sidepane", request}}));
  // An action it does not know goes out as it is, its members null; a remote page is not probed.
  ToolCallContext no_root = t.context();
  // Without a workspace root the event's repoRoot is null, and the call still succeeds.
  no_root.workspace_root.reset();
  // The trailing space stays in the action, although path and view are trimmed.
  EXPECT_TRUE(t.run("ide_sidepane", {{"action", "Collapse "}}, no_root).success);
  EXPECT_TRUE(t.run("ide_sidepane", {{"action", "open_browser"}, {"url", "https://example.com/"}}).success);
  // One event for each of the three accepted calls, and none from the refusals before them.
  ASSERT_EQ(t.events.size(), 3u);
  // The listener gets the same object that the caller finds under sidepane.
  EXPECT_EQ(t.events[0], (json{{"event", "torvanel:ide-sidepane"}, {"payload", request}}));
  EXPECT_EQ(
      t.events[1]["payload"],
      (json{{"action", "Collapse "}, {"path", nullptr}, {"repoRoot", nullptr}, {"url", nullptr}, {"view", nullptr}}));
  EXPECT_TRUE(t.parts.empty());  // application events, not turn parts
}

TEST(LocalUrlProbe, ParsesHostsAndPortsAndTellsLocalFromRemote) {
  struct Case {
    const char* url;
    std::optional<std::pair<std::string, std::uint16_t>> parsed;
    // Read only for addresses that parse. In the other rows it has no effect, because the loop
    // moves on before using it.
    bool local;
  };
  const Case cases[] = {
      {"http://localhost:5173/app", {{"localhost", 5173}}, true},
      {" HTTPS://user:pw@Dev.LocalHost ", {{"Dev.LocalHost", 443}}, true},
      {"http://[::1]:8080/", {{"::1", 8080}}, true},
      {"http://127.1.2.3:+81?q", {{"127.1.2.3", 81}}, true},
      {"http://0.0.0.0:99999/", {{"0.0.0.0", 80}}, true},
      {"http://localhost:/", {{"localhost", 80}}, true},
      {"http://example.com:3000/", {{"example.com", 3000}}, false},
      {"http://128.0.0.1/", {{"128.0.0.1", 80}}, false},
      {"http://[::1/", std::nullopt, false},
      {"file:///tmp/x", std::nullopt, false},
      {"localhost:3000", std::nullopt, false},
      {"http:///path", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = browser::parse_url_host_port(c.url);
    // Stops at a mismatch, since the lines below read both values.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.parsed->first);
    EXPECT_EQ(parsed->port, c.parsed->second);
    EXPECT_EQ(browser::is_local_host(parsed->host), c.local);
  }
  // Remote and non-web addresses are never probed.
  EXPECT_FALSE(browser::probe_local_url("http://example.invalid:1/"));
  // The host is loopback, so it is the scheme that keeps this one from being probed. An empty
  // answer means there is no objection to opening the page.
  EXPECT_FALSE(browser::probe_local_url("ftp://127.0.0.1:1/"));
}

// A loopback port nothing listens on (bound, then let go).
std::string nothing_listening(std::uint16_t port, const std::string& url) {
  // The message is written out in full because the test compares all of it. The port and the whole
  // url are filled in separately.
  return fmt::format(
      "Nothing is listening on 127.0.0.1:{}, so `{}` cannot load. This is the address, not the browser: check that "
      "the dev server for this workspace is running and is serving that port (look at the `dev`/`serve` script in "
      "package.json, or a task that may still be starting), then retry. No browser engine was launched.",
      port, url);
}

TEST(SidepaneTool, ThroughTheDirectCommandOnlyAServedLocalPageOpens) {
  testing::TempHome home;
  testing::TempDir site;
  site.write("index.html", "<p>served</p>");
  // In this test the path is only handed over and expected back as repoRoot.
  const std::string root = (home.home() / "project").string();

  // Nothing is started on this port, so a probe of it has to fail.
  const std::uint16_t closed = testing::unused_loopback_port();
  const std::string closed_url = fmt::format("http://127.0.0.1:{}/", closed);
  const std::uint16_t served = testing::unused_loopback_port();
  const std::string served_url = fmt::format("http://127.0.0.1:{}/index.html", served);
  // The server binds to loopback only and has its streams closed off, so its request log does not
  // mix with the test's output.
  ProcessSpec spec;
  spec.argv = {"python3", "-m",        "http.server", std::to_string(served),
               "--bind",  "127.0.0.1", "--directory", site.path().string()};
  auto server = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(server) << server.error();
  bool up = false;
  // Waits until the server answers, since starting the process does not mean it is serving yet.
  // With 200 rounds of at most a 100 ms probe and a 50 ms pause, it gives up after about 30
  // seconds.
  for (int i = 0; i < 200 && !up; ++i) {
    // The probe returns a value when the page cannot be reached, so the negation means that it is
    // up.
    up = !browser::probe_local_url(served_url, 100ms);
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up) << "python3 -m http.server did not start";

  // Builds one request as a single line of JSON. The line break at the end is what separates it
  // from the next one.
  auto request = [&](int id, const json& args) {
    return json{{"id", id},
                {"command", "harness_execute_tool"},
                {"args",
                 {{"tool", "ide_sidepane"},
                  {"args", args},
                  {"sessionId", "pane"},
                  {"workspaceRoot", root},
                  {"permissionMode", "full"}}}}
               .dump() +
           "\n";
  };
  // Both requests go to one process in one input. The second has white space around its url and
  // view, to be trimmed before the page is probed and shown.
  const std::string lines =
      request(1, {{"action", "open_browser"}, {"url", closed_url}}) +
      request(2, {{"action", "open_browser"}, {"url", "  " + served_url + "\t"}, {"view", " files "}});
  auto run = testing::run_program({testing::built_program("torvanel-call"), "--stdio"}, lines);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<json> events;
  std::map<int, json> answers;
  // Events and answers share the output, so each line is sorted by its members. Keying the answers
  // by id means the test does not depend on their order.
  for (const auto& line : split_lines(run.out)) {
    if (line.empty()) continue;
    json parsed = json::parse(line);
    if (parsed.contains("event")) {
      if (parsed["event"] == "torvanel:ide-sidepane") events.push_back(parsed["payload"]);
    } else if (parsed.contains("id")) {
      answers[parsed["id"].get<int>()] = parsed["result"];
    }
  }
  ASSERT_EQ(answers.size(), 2u) << run.out;
  // A refused tool call is still an ordinary answer to the command, with success false and the
  // reason inside the result.
  EXPECT_EQ(answers[1]["success"], false);
  EXPECT_EQ(answers[1]["error"], nothing_listening(closed, closed_url));
  // The url and the view are expected without the white space they were sent with.
  const json pane = {
      {"action", "open_browser"}, {"path", nullptr}, {"repoRoot", root}, {"url", served_url}, {"view", "files"}};
  EXPECT_EQ(answers[2]["success"], true) << answers[2].dump();
  EXPECT_EQ(answers[2]["result"], (json{{"ok", true}, {"sidepane", pane}}));
  // Only the served page raised an event. The closed port was refused before anything reached the
  // side pane.
  ASSERT_EQ(events.size(), 1u) << run.out;
  EXPECT_EQ(events[0], pane);

  // In process without the application: the tool says what it needs.
  HarnessState state;
  // The view is given, so the null application is all that is left to refuse.
  auto bare = run_direct_tool_call(nullptr, state,
                                   {.tool = "ide_sidepane",
                                    .args = {{"action", "open_panel"}, {"view", "files"}},
                                    .permission_mode = PermissionMode::Full});
  EXPECT_EQ(bare.error, "ide_sidepane requires an app handle.");
}

json user(const std::string& text) { return json{{"role", "user"}, {"content", text}}; }

TEST(SessionToolsInATurn, ChecklistAndTitleReachTheChannel) {
  testing::TempHome home;
  testing::FakeProvider fake;
  // Collapsed, the words and their spaces take 15 characters, which gives 75 with the 60 x's. The
  // cut at 60 therefore keeps 45 of them, as expected further down.
  const std::string long_title = "Tidy   the\tbuild" + std::string(4, ' ') + std::string(60, 'x');  // 80
  const json todos = {{"todos",
                       {json::array({"a", "Write the parser", "in_progress", nullptr}),
                        {{"id", "b"}, {"content", "Test it"}, {"status", "pending"}, {"priority", "high"}}}}};
  // The replies are used in order, one for each request. A reply with tool calls makes the harness
  // run them and ask again with their answers, and the last one, plain text, ends the turn. The
  // second reply holds a bad write followed by a read, so the read shows what the bad write left
  // behind.
  fake.script_for_model(
      "m1", {testing::stream_reply(false, "", {{"call-1", "todo_write", todos.dump()}}),
             testing::stream_reply(
                 false, "",
                 {{"call-2", "todo_write", R"({"todos":[{"id":"c","content":"x"}]})"}, {"call-3", "todo_read", "{}"}}),
             testing::stream_reply(false, "", {{"call-4", "update_session_title", json{{"title", long_title}}.dump()}}),
             testing::stream_reply(false, "Done.")});
  testing::StdioCall tool;
  auto answer =
      tool.call_with_channels("harness_start_turn", {{"request",
                                                      {{"sessionId", "todo-turn"},
                                                       {"modelId", "ollama:m1"},
                                                       {"permissionMode", "full"},
                                                       {"messages", {user("plan it")}},
                                                       {"localSettings", {{"ollamaBaseURL", fake.url("")}}}}}});
  // The command itself answers null. What the turn produced arrives through the channel.
  EXPECT_EQ(answer.line["result"], nullptr) << answer.line.dump();
  // Both row forms come out as objects, and the null priority of the first is gone.
  const json listed = json::array({{{"content", "Write the parser"}, {"id", "a"}, {"status", "in_progress"}},
                                   {{"content", "Test it"}, {"id", "b"}, {"priority", "high"}, {"status", "pending"}}});
  std::vector<json> todo_parts, title_parts;
  // Reading the type with a default keeps a part without one from throwing.
  for (const json& part : answer.channel) {
    if (part.value("type", "") == "todos-updated") todo_parts.push_back(part);
    if (part.value("type", "") == "session-title-updated") title_parts.push_back(part);
  }
  // The failed write sent nothing; the list it would have replaced is what todo_read found.
  ASSERT_EQ(todo_parts.size(), 1u) << json(answer.channel).dump();
  EXPECT_EQ(todo_parts[0], (json{{"type", "todos-updated"}, {"sessionId", "todo-turn"}, {"todos", listed}}));
  // Fifteen characters of text and 45 x's make exactly 60.
  const std::string title = "Tidy the build " + std::string(45, 'x');
  ASSERT_EQ(title_parts.size(), 1u);
  EXPECT_EQ(title_parts[0], (json{{"type", "session-title-updated"}, {"sessionId", "todo-turn"}, {"title", title}}));
  const auto requests = fake.requests();
  // One request for each scripted reply, so the failed write did not end the turn early.
  ASSERT_EQ(requests.size(), 4u);
  // The third request is the first sent after the second reply's calls have run, so it carries the
  // error back to the model.
  EXPECT_NE(requests[2].body.find("todo_write requires `todos` array."), std::string::npos);
  EXPECT_NE(requests[2].body.find("Write the parser"), std::string::npos);  // todo_read's answer
  // The finish part closes the channel, after the parts the tools sent.
  EXPECT_EQ(answer.channel.back()["type"], "finish");
}

}  // namespace
}  // namespace torvanel::harness
