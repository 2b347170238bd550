/*
 * Drives a small table of test handlers through the dispatcher and the headless host, then checks
 * the program's real command table. The fixture wires the host's dispatcher callback to its own
 * Dispatcher, and its call() blocks until the responder's callback has stored a result, so one
 * helper serves rows that answer in place and rows that answer from another thread. Tests that
 * need to see the return value of dispatch(), or the moment of the answer, build an Invocation by
 * hand instead. The placement tests read the thread id that the handler leaves in g_ran_on, which
 * is meaningful only after the answer has arrived.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/launch_commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "host/headless/headless_host.hpp"
#include "support/planned_commands.hpp"

namespace torvanel::app {
namespace {

using host::Invocation;

// Handlers of a small test table, each declaring its arguments in order.
Result<json> resize(const Invocation& inv) {
  // Each TRY returns the first failure at once, so the order of these lines decides which argument
  // an error names: with id -1 and cols 70000 the answer speaks of id alone.
  auto id = TRY(inv.arg<std::uint32_t>("id"));
  auto cols = TRY(inv.arg<std::uint16_t>("cols"));
  auto rows = TRY(inv.arg<std::uint16_t>("rows"));
  return json{{"id", id}, {"cols", cols}, {"rows", rows}};
}

Result<json> echo_optional(const Invocation& inv) {
  // An absent key and an explicit null both arrive here as an empty optional; a value of the wrong
  // type would still leave through TRY as an error.
  auto name = TRY(inv.arg<std::optional<std::string>>("name"));
  return name ? json(*name) : json("<none>");
}

// Throws a std::exception, so there is a what() text, "boom", for the answer and the log to carry.
Result<json> thrower(const Invocation&) { throw std::runtime_error("boom"); }

Result<json> async_echo(const Invocation& inv) {
  auto n = TRY(inv.arg<std::int64_t>("n"));
  return json(n);
}

// Leaves the invocation untouched and returns normally, so the error the caller receives has to be
// produced outside the handler.
void forgets_to_answer(Invocation&&) {}

// No test here registers a Counter with the context, which is what makes needs_state fail.
struct Counter {
  static constexpr std::string_view kStateName = "Counter";
};
Result<json> needs_state(const Invocation& inv) {
  [[maybe_unused]] auto c = TRY(inv.state<Counter>());
  return json(true);
}

// Answers the thread it ran on.
std::atomic<std::thread::id> g_ran_on;
// The store happens before the handler returns, and so before its answer; a test that reads
// g_ran_on after call() sees the thread of that very call.
Result<json> where(const Invocation&) {
  g_ran_on = std::this_thread::get_id();
  return json(true);
}

// An int has no message to quote, so this covers the fallback text "internal error". It is also a
// raw handler, without the host::answer wrapper the other throwing rows use.
void raw_thrower(Invocation&&) { throw 42; }

// Some handlers appear under several names with different placements, so a difference in behaviour
// comes from the row and not from the function. The array size must follow the list: an extra row
// fails to compile, while a missing one leaves a default row at the end.
constexpr std::array<CommandRow, 13> kTestRows{{
    {"pty_resize", Placement::Inline, host::answer<resize>},
    {"echo_optional", Placement::Inline, host::answer<echo_optional>},
    {"thrower", Placement::Inline, host::answer<thrower>},
    {"pool_thrower", Placement::Pool, host::answer<thrower>},
    {"raw_thrower", Placement::Task, raw_thrower},
    {"async_echo", Placement::Task, host::answer<async_echo>},
    {"async_resize", Placement::Pool, host::answer<resize>},
    {"forgets", Placement::Inline, forgets_to_answer},
    {"needs_state", Placement::Inline, host::answer<needs_state>},
    {"where_inline", Placement::Inline, host::answer<where>},
    {"where_pool", Placement::Pool, host::answer<where>},
    {"where_task", Placement::Task, host::answer<where>},
    {"where_arrival", Placement::Arrival, host::answer<where>},
}};
// Joined at compile time, which lets the lookup test below use static_assert on it.
constexpr auto kTestTable = join_command_tables(kTestRows, kLaunchCommands);

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : dispatcher_(kTestTable) {
    ctx_.host = &host_;
    ctx_.runtime = &Runtime::shared();
    // The returned bool tells the host whether the name was known; on false the caller gets the
    // "Command ... not found" error.
    host_.set_dispatcher([this](Invocation& inv) { return dispatcher_.dispatch(inv); });
  }

  // Calls through the host (as the page would) and waits for the one answer.
  Result<json> call(const std::string& command, json args) {
    // These three live on this stack frame and the callback refers to them, so the function must
    // not return before the answer. Notifying under the lock keeps the waiter from leaving, and
    // destroying cv, while notify_all is still running.
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<json>> answer;
    auto responder = std::make_shared<host::Responder>([&](Result<json> r) {
      std::lock_guard lock(m);
      answer = std::move(r);
      cv.notify_all();
    });
    // The responder is moved along with the call, so this function keeps no owner of it while it
    // waits.
    host_.invoke(Invocation(command, std::move(args), &ctx_, std::move(responder)));
    std::unique_lock lock(m);
    // An inline command has already answered by now; the predicate is then true at once and the
    // missed notification does no harm.
    cv.wait(lock, [&] { return answer.has_value(); });
    return *answer;
  }

  host::HeadlessHost host_;
  host::AppContext ctx_;
  Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Near misses of a real name: other case, a trailing space, one letter short and one letter too
  // many. Dispatching directly with a null responder shows the refusal itself, and call() then
  // shows the text the caller gets.
  for (std::string name : {"PTY_RESIZE", "pty_resize ", "", "pty_resiz", "pty_resizee"}) {
    Invocation inv(name, json::object(), &ctx_, nullptr);
    EXPECT_FALSE(dispatcher_.dispatch(inv)) << name;
    EXPECT_EQ(call(name, json::object()).error(), "Command " + name + " not found");
  }
}

TEST_F(DispatcherTest, ArgumentErrorsHaveExactTexts) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // The values sit just outside what each type accepts: 70000 exceeds the u16 maximum of 65535, -1
  // is below any u32, and 1.5 and "7" are not converted to integers. A null for a required
  // argument is a type error, not a missing key. The same handler is reached as pty_resize and
  // async_resize, and each error names the command that was called.
  const Case cases[] = {
      {"pty_resize", json::object(), "command pty_resize missing required key id"},
      {"pty_resize", json{{"id", "7"}},
       "invalid args `id` for command `pty_resize`: invalid type: string \"7\", expected u32"},
      {"pty_resize", json{{"id", 1}, {"cols", 70000}, {"rows", 24}},
       "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16"},
      {"pty_resize", json{{"id", -1}, {"cols", 70000}},
       "invalid args `id` for command `pty_resize`: invalid value: integer `-1`, expected u32"},
      {"pty_resize", json{{"id", 1}, {"cols", 80}}, "command pty_resize missing required key rows"},
      {"pty_resize", json{{"id", 1}, {"cols", nullptr}, {"rows", 1}},
       "invalid args `cols` for command `pty_resize`: invalid type: null, expected u16"},
      {"async_resize", json{{"id", 1.5}},
       "invalid args `id` for command `async_resize`: invalid type: floating point `1.5`, expected u32"},
      {"needs_state", json::object(),
       "state not managed for field `state` on command `needs_state`. You must call `.manage()` before using this "
       "command"},
      {"thrower", json::object(), "boom"},
      {"pool_thrower", json::object(), "boom"},
      {"raw_thrower", json::object(), "internal error"},
      {"forgets", json::object(), "the command ended without answering"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    // Stops here if the command succeeded, so error() is not asked of a result that holds a value.
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(DispatcherTest, ExtraKeysIgnoredAndNullMeansAbsentForOptionals) {
  EXPECT_EQ(call("pty_resize", json{{"id", 3}, {"cols", 80}, {"rows", 24}, {"unused", {1, 2}}}).value(),
            (json{{"id", 3}, {"cols", 80}, {"rows", 24}}));
  EXPECT_EQ(call("echo_optional", json{{"name", nullptr}}).value(), "<none>");
  EXPECT_EQ(call("echo_optional", json::object()).value(), "<none>");
  EXPECT_EQ(call("echo_optional", json{{"name", "x"}}).value(), "x");
}

TEST_F(DispatcherTest, RawBodyCallsRefuseJsonArguments) {
  std::optional<Result<json>> answer;
  auto responder = std::make_shared<host::Responder>([&](Result<json> r) { answer = std::move(r); });
  Invocation inv("pty_resize", json::object(), &ctx_, responder);
  // Setting the payload afterwards replaces the JSON arguments given to the constructor. The error
  // names id because it is the first key the handler reads; the header is not taken as a
  // substitute for it.
  inv.payload = host::RawBody{{'a'}, {{"x-pty-id", "1"}}};
  host_.invoke(std::move(inv));
  // No lock or wait is needed: pty_resize is an Inline row, so the callback has run on this thread
  // before invoke() returns.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "command pty_resize expected a value for key id but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, EachRowRunsWhereItsPlacementSays) {
  const auto here = std::this_thread::get_id();
  ASSERT_TRUE(call("where_inline", json::object()));
  EXPECT_EQ(g_ran_on.load(), here);
  // Inline runs on the thread that dispatched: through call(), that is this one. So does a
  // row that runs where its call arrives; the host asks the table which rows those are.
  ASSERT_TRUE(call("where_arrival", json::object()));
  EXPECT_EQ(g_ran_on.load(), here);
  EXPECT_TRUE(dispatcher_.runs_on_arrival("where_arrival"));
  EXPECT_FALSE(dispatcher_.runs_on_arrival("where_inline"));
  EXPECT_FALSE(dispatcher_.runs_on_arrival("no_such_command"));
  ASSERT_TRUE(call("where_pool", json::object()));
  EXPECT_NE(g_ran_on.load(), here);
  const auto pool_thread = g_ran_on.load();
  ASSERT_TRUE(call("where_task", json::object()));
  EXPECT_NE(g_ran_on.load(), here);
  // The pool and the run time's workers are different threads.
  bool pool_seen = false;
  // A task may land on a different worker each time, so one sample would prove little. Up to 20
  // runs are compared with the thread the pool call used, and the first match ends the loop and
  // fails the test.
  for (int i = 0; i < 20 && !pool_seen; ++i) {
    ASSERT_TRUE(call("where_task", json::object()));
    pool_seen = g_ran_on.load() == pool_thread;
  }
  EXPECT_FALSE(pool_seen);
}

// Any exception that leaves a handler, in place or posted, is answered as an error and
// logged once, with the command's name.
TEST_F(DispatcherTest, EscapingExceptionIsLoggedOnceWithTheCommandName) {
  // The sink writes into this stream by reference, so the stream is declared first and the sink is
  // removed at the end, before the stream goes away.
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  log::add_sink(sink);
  struct Case {
    const char* command;
    const char* error;
    const char* logged;
  };
  const Case cases[] = {
      {"thrower", "boom", "command thrower threw: boom"},
      {"pool_thrower", "boom", "command pool_thrower threw: boom"},
      {"raw_thrower", "internal error", "command raw_thrower threw: internal error"},
  };
  for (const auto& c : cases) {
    captured.str("");
    auto r = call(c.command, json::object());
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.error);
    sink->flush();
    // The text is read as soon as the answer is in, so the exception has to be logged before the
    // call is answered, also for the pool and task rows.
    const std::string text = captured.str();
    const auto first = text.find(c.logged);
    EXPECT_NE(first, std::string::npos) << text;
    // The search starts behind the expected message because that message contains "threw" itself;
    // another hit further on would be a second record of the same exception.
    EXPECT_EQ(text.find("threw", first + std::string_view(c.logged).size()), std::string::npos) << text;
  }
  log::remove_sink(sink);
}

TEST_F(DispatcherTest, SyncAnswersBeforeDispatchReturns) {
  bool answered = false;
  auto responder = std::make_shared<host::Responder>([&](Result<json>) { answered = true; });
  Invocation inv("echo_optional", json::object(), &ctx_, responder);
  // Leaves the invocation as the only owner of the responder. The plain bool needs no lock, since
  // an Inline row answers on this thread.
  responder.reset();
  ASSERT_TRUE(dispatcher_.dispatch(inv));
  EXPECT_TRUE(answered);
}

TEST_F(DispatcherTest, AsyncArgumentErrorIsAnsweredFromItsTask) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Result<json>> answer;
  std::thread::id answered_on;
  auto responder = std::make_shared<host::Responder>([&](Result<json> r) {
    std::lock_guard lock(m);
    answer = std::move(r);
    answered_on = std::this_thread::get_id();
    cv.notify_all();
  });
  Invocation inv("async_resize", json::object(), &ctx_, std::move(responder));
  // Arguments are examined only when the handler runs on the pool, so dispatch() reports that the
  // name was found and cannot report the bad arguments.
  EXPECT_TRUE(dispatcher_.dispatch(inv));  // handled, even though its arguments are bad
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return answer.has_value(); });
  EXPECT_EQ(answer->error(), "command async_resize missing required key id");
  EXPECT_NE(answered_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, ConcurrentAsyncCallsEachAnsweredOnce) {
  constexpr int kCalls = 50;
  std::mutex m;
  std::condition_variable cv;
  // A multiset keeps repeats, so a call answered twice shows as a count of 2 instead of vanishing.
  // Each call sends its own n, which ties answers to calls in whatever order they finish.
  std::multiset<std::int64_t> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto responder = std::make_shared<host::Responder>([&](Result<json> r) {
      std::lock_guard lock(m);
      answers.insert(r.value().get<std::int64_t>());
      cv.notify_all();
    });
    host_.invoke(Invocation("async_echo", json{{"n", i}}, &ctx_, std::move(responder)));
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return answers.size() == kCalls; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no late duplicates
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers.count(i), 1u) << i;
}

TEST(CommandTable, SortedByLengthThenBytesAndLookupIsExact) {
  auto table = command_table();
  // Comparing neighbours is enough to prove the whole order.
  for (std::size_t i = 1; i < table.size(); ++i)
    EXPECT_TRUE(command_name_less(table[i - 1].name, table[i].name)) << table[i].name;
  for (const auto& row : table) {
    // Compares addresses: the lookup must return the table's own row, not merely one with an equal
    // name.
    EXPECT_EQ(find_command(table, row.name), &row);
    EXPECT_NE(row.handler, nullptr);
  }
  static_assert(find_command(kTestTable, "pty_resize") != nullptr);
  static_assert(find_command(kTestTable, "pty_resiz") == nullptr);
  EXPECT_EQ(find_command(table, "no_such_command"), nullptr);
}

TEST(Responder, SecondAnswerIsDropped) {
  int calls = 0;
  host::Responder r([&](Result<json>) { ++calls; });
  // respond() returns whether the answer was accepted, so a late second answerer learns that its
  // result went nowhere.
  EXPECT_TRUE(r.respond(json(1)));
  EXPECT_FALSE(r.respond(json(2)));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace torvanel::app

namespace torvanel::app {
namespace {

// Guards against a typo in a module's rows: every command the program offers is one of the
// planned names, and each planned name is routed at most once (a second row of one name is
// refused at compile time as well).
TEST(CommandTable, EveryRowIsAPlannedCommandRoutedOnce) {
  std::set<std::string_view> planned_names(planned::kCommandNames.begin(), planned::kCommandNames.end());
  // The set merges equal names, so a smaller size than the list's reveals a repeat.
  ASSERT_EQ(planned_names.size(), planned::kCommandNames.size()) << "a planned name is listed twice";
  std::map<std::string_view, int> routed;
  for (const auto& row : command_table()) {
    EXPECT_TRUE(planned_names.contains(row.name)) << row.name << " is not a planned command";
    ++routed[row.name];
  }
  for (const auto& [name, count] : routed) EXPECT_EQ(count, 1) << name;
}

// The dispatching thread keeps only work that never waits: the rows that walk, copy or spawn
// run on the blocking pool even where the page calls them synchronously.
TEST(CommandTable, DiskAndProcessRowsRunOnThePool) {
  // Moving one of these rows to another placement fails the test, and a renamed or removed one
  // stops at the null check before the row is read.
  for (std::string_view name :
       {"fs_copy", "fs_delete", "fs_rename", "fs_search", "fs_list_files", "fs_read_dir", "fs_watch_add",
        "shell_bg_spawn", "shell_session_open", "pty_open", "history_list", "extension_list_installed", "git_status"}) {
    const CommandRow* row = find_command(command_table(), name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->placement, Placement::Pool) << name;
  }
  for (std::string_view name : {"pty_write", "pty_resize"}) {
    const CommandRow* row = find_command(command_table(), name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->placement, Placement::Inline) << name;
  }
  // A language server's frame: handed to its pipe where the page's call arrives.
  const CommandRow* send = find_command(command_table(), "lsp_send");
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->placement, Placement::Arrival);
}

}  // namespace
}  // namespace torvanel::app
