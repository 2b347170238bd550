// Schedules: creation rules, the list bound and order, the runner's ticks against a stub
// turn, the turn request it builds, the event sink, and the control plane's readers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "modules/harness/jobs/job_commands.hpp"
#include "modules/harness/jobs/jobs_test_support.hpp"
#include "modules/harness/jobs/schedule_runner.hpp"
#include "modules/harness/jobs/schedule_store.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
// The largest time a schedule can hold. The tests feed it in, and expect it back, to show that
// sums which would overflow stop here instead of wrapping round to a small time that would already
// be due.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

using jobs_test::LogCapture;
using jobs_test::read_all;

// Members are built in the order they are declared, so state has to stay above store, which is a
// reference into the object state.schedules points at. A change made through state is therefore
// seen through store, and the other way round.
struct ScheduleFixture : ::testing::Test {
  testing::TempDir dir;
  HarnessState state;
  ScheduleStore& store = *state.schedules;
  ScheduleFixture() { store.dir = dir.path(); }
  fs::path file() const { return dir.path() / "schedules.json"; }
  // Puts the record straight into the list under the lock, past the checks, the id counter and the
  // save of create_schedule. That lets a test use duplicate ids, intervals below 30 or a disabled
  // record, but schedules.json stays as it was until something saves.
  ScheduleRecord add(ScheduleRecord r) {
    std::lock_guard lock(store.mutex);
    store.schedules.push_back(r);
    return r;
  }
  // Returns a copy of the first record with this id, so the caller can read it after the lock is
  // released. An unknown id marks the test as failed but does not stop it; the empty record it
  // gets back only keeps the code running.
  ScheduleRecord find(const std::string& id) {
    std::lock_guard lock(store.mutex);
    for (const auto& s : store.schedules)
      if (s.id == id) return s;
    ADD_FAILURE() << "no schedule " << id;
    return {};
  }
};

// The fields left alone keep their defaults, which the tests rely on: enabled, no runs and no bot.
ScheduleRecord sched(std::string id, std::uint64_t run_at, std::optional<std::uint64_t> every = std::nullopt) {
  ScheduleRecord r;
  r.id = std::move(id);
  r.session_id = "s";
  r.prompt = "p";
  r.run_at = run_at;
  r.every_secs = every;
  return r;
}

TEST_F(ScheduleFixture, CreationChecksThePromptFirstThenTheInterval) {
  struct Case {
    ScheduleInput input;
    std::string error;  // empty: accepted
  };
  // The first two cases break both rules at once, so the message they get shows which check comes
  // first. The third holds only an ideographic space and a newline, which must count as blank too.
  // 29 and 30 sit on either side of the smallest interval.
  const Case cases[] = {
      {{.prompt = "  ", .every_secs = 5}, "A schedule needs a prompt."},
      {{.prompt = "", .every_secs = 5}, "A schedule needs a prompt."},
      {{.prompt = "\u3000\n"}, "A schedule needs a prompt."},
      {{.prompt = "x", .every_secs = 29}, "`everySecs` must be at least 30."},
      {{.prompt = "x", .every_secs = 0}, "`everySecs` must be at least 30."},
      {{.prompt = "x", .every_secs = 30}, ""},
  };
  for (const auto& c : cases) {
    // The current time is an argument, here 1000, which makes the ids predictable: time first,
    // then a counter that starts at 1.
    auto r = create_schedule(store, c.input, 1000);
    if (c.error.empty()) EXPECT_TRUE(r) << r.error();
    else EXPECT_EQ(r.error(), c.error);
  }
  // Refused requests took no number from the counter.
  EXPECT_EQ(list_schedules(store).at(0).id, "sched-1000-1");
}

TEST_F(ScheduleFixture, CreationFillsTheRecord) {
  // Each field follows its own rule. The prompt is trimmed, a blank session falls back to a fixed
  // name, a blank model and an empty workspace become absent, and the bot id keeps its spaces.
  // Since run_at is given it wins over the delay, which would have led to 1000 + 9 * 1000 = 10000.
  auto a = *create_schedule(store,
                            {.prompt = " \n do it \t",
                             .session_id = "  ",
                             .run_at = 7,
                             .delay_secs = 9,
                             .model_id = "   ",
                             .bot_id = " b ",
                             .workspace_root = "",
                             .enabled = false},
                            1000);
  EXPECT_EQ(a.prompt, "do it");
  EXPECT_EQ(a.session_id, "scheduled");
  EXPECT_EQ(a.run_at, 7u);
  EXPECT_FALSE(a.model_id);
  EXPECT_EQ(a.bot_id, " b ");
  EXPECT_FALSE(a.workspace_root);
  EXPECT_FALSE(a.enabled);
  EXPECT_EQ(a.runs, 0u);
  EXPECT_FALSE(a.last_run_at);

  // A delay is in seconds and run times are in milliseconds, so 2 gives 1000 + 2000 = 3000, and no
  // delay means now. The last two overflow at different steps: kMax / 10 already when multiplied
  // by 1000, while kMax / 1000 survives that with 615 to spare and goes over when 1000 is added.
  const std::pair<ScheduleInput, std::uint64_t> times[] = {
      {{.prompt = "p", .delay_secs = 2}, 3000},
      {{.prompt = "p"}, 1000},
      {{.prompt = "p", .delay_secs = kMax / 10}, kMax},
      {{.prompt = "p", .delay_secs = kMax / 1000}, kMax},
  };
  for (const auto& [input, run_at] : times) EXPECT_EQ(create_schedule(store, input, 1000)->run_at, run_at);
  // Only a session id that is blank as a whole is replaced; one with text in it keeps its
  // surrounding spaces.
  auto b = *create_schedule(store, {.prompt = "p", .session_id = " x "}, 1000);
  EXPECT_EQ(b.session_id, " x ");
  EXPECT_TRUE(b.enabled);

  // Absent optional fields are left out instead of being written as null, and the keys come out in
  // alphabetical order, so the whole text can be compared.
  auto view = schedule_record_to_json(a);
  EXPECT_EQ(
      view.dump(),
      R"({"botId":" b ","enabled":false,"id":"sched-1000-1","prompt":"do it","runAt":7,"runs":0,"sessionId":"scheduled"})");
  // The mask drops the file type bits. What remains must be read and write for the owner alone,
  // since prompts are stored in plain text.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(ScheduleFixture, TheListIsBoundedAndListedByDueTimeThenId) {
  // All 200 share run_at 1, so only the id decides their order from here on.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(create_schedule(store, {.prompt = "p", .run_at = 1}, 1000));
  EXPECT_EQ(list_schedules(store).front().id, "sched-1000-1");
  // Full: refused, and nothing already kept goes.
  EXPECT_EQ(create_schedule(store, {.prompt = "p", .run_at = 0}, 1000).error(),
            "There are already 200 schedules; cancel one before creating another.");
  EXPECT_EQ(list_schedules(store).front().id, "sched-1000-1");
  // The file is checked as well as the list in memory, because a refused request must leave both
  // alone.
  EXPECT_EQ(parse_schedule_file(read_all(file()))->size(), 200u);
  // Cancelling one makes room for exactly one more. value_or turns an error into false, so a
  // failed save would stop the test here as well.
  ASSERT_TRUE(cancel_schedule(store, "sched-1000-1").value_or(false));
  auto made = create_schedule(store, {.prompt = "p", .run_at = 0}, 1000);
  ASSERT_TRUE(made) << made.error();
  auto listed = list_schedules(store);
  EXPECT_EQ(listed.size(), 200u);
  // The new schedule is due at 0, before the others at 1, so it leads the list even though it was
  // made last.
  EXPECT_EQ(listed.front().id, made->id);
  // Same runAt: byte order, so "-10" before "-2".
  EXPECT_EQ(listed[1].id, "sched-1000-10");
  EXPECT_EQ(listed[2].id, "sched-1000-100");
  for (const auto& s : listed) EXPECT_NE(s.id, "sched-1000-1");
  EXPECT_EQ(parse_schedule_file(read_all(file()))->size(), 200u);
}

TEST_F(ScheduleFixture, CancelAndEnableActOnTheirIds) {
  add(sched("dup", 1));
  add(sched("dup", 2));
  // Saving first gives the calls with unknown ids a file to leave alone.
  EXPECT_TRUE(persist_schedules(store));
  // The time of the last write is kept along with the bytes, because a needless save of the same
  // list would leave the bytes equal and show only here.
  const auto before = fs::last_write_time(file());
  const std::string bytes = read_all(file());
  EXPECT_EQ(cancel_schedule(store, "nope"), false);
  EXPECT_EQ(set_schedule_enabled(store, "nope", false), false);
  EXPECT_EQ(read_all(file()), bytes);
  EXPECT_EQ(fs::last_write_time(file()), before);

  // With a shared id the two calls differ: switching on or off changes only the first match in the
  // list, while cancelling removes them all.
  EXPECT_EQ(set_schedule_enabled(store, "dup", false), true);
  auto listed = list_schedules(store);
  EXPECT_FALSE(listed[0].enabled);
  EXPECT_TRUE(listed[1].enabled);
  EXPECT_EQ(cancel_schedule(store, "dup"), true);
  EXPECT_TRUE(list_schedules(store).empty());
  EXPECT_EQ(read_all(file()), "[]");
}

// ---- the runner ----------------------------------------------------------------------------

struct RunnerFixture : ScheduleFixture {
  // Copies of what the stub turn was given, in firing order; requests[i] and files_seen[i] belong
  // to the same turn.
  std::vector<HarnessStartTurnRequest> requests;
  std::vector<std::string> files_seen;  // schedules.json as each turn started
  // What the stub turn returns. A test may replace it, even after deps() was called, since the
  // stub looks it up through the fixture on each call.
  std::function<Status(const HarnessStartTurnRequest&)> outcome = [](const HarnessStartTurnRequest&) { return ok(); };
  ScheduleRunnerDeps deps() {
    ScheduleRunnerDeps d;
    // The file is read before outcome runs, so files_seen shows what was on disk at the moment the
    // turn began. find_bot is left unset here; the test that needs a bot adds it.
    d.run_turn = [this](HarnessStartTurnRequest request, host::AppContext*, HarnessState, TurnSink) {
      files_seen.push_back(read_all(file()));
      requests.push_back(request);
      return outcome(requests.back());
    };
    return d;
  }
};

TEST_F(RunnerFixture, EachTickMovesSchedulesOnTheirGrid) {
  struct Case {
    std::string name;
    std::uint64_t run_at;
    std::optional<std::uint64_t> every;
    std::uint64_t now;
    std::uint64_t next_run_at;
    bool enabled_after;
  };
  // The next run is the first step of the old grid that lies after now. From 1000 in steps of
  // 60000 the times are 181000 and then 241000, so at 200000 the answer is 241000, not 260000. A
  // run due exactly now moves a full step. An interval of 10 is treated as 30, giving 130000, and
  // 0 counts as no interval: the schedule runs once and is switched off with its time unchanged.
  const Case cases[] = {
      {"every minute", 1000, 60, 200'000, 241'000, true},
      {"due now", 200'000, 60, 200'000, 260'000, true},
      {"short interval", 100'000, 10, 100'000, 130'000, true},
      {"zero interval", 5, 0, 100, 5, false},
      {"one-shot", 5, std::nullopt, 100, 5, false},
      {"past the end", 1000, kMax / 1000, 200'000, kMax, true},
  };
  for (const auto& c : cases) {
    // Each case gets its own state, so a schedule left enabled by an earlier case cannot fire in
    // this one and change the count.
    HarnessState local;
    local.schedules->schedules.push_back(sched(c.name, c.run_at, c.every));
    ScopedTestClock clock([&] { return static_cast<std::int64_t>(c.now); });
    EXPECT_EQ(run_due_schedules(nullptr, local, deps()), 1u) << c.name;
    const auto& after = local.schedules->schedules.front();
    EXPECT_EQ(after.run_at, c.next_run_at) << c.name;
    EXPECT_EQ(after.enabled, c.enabled_after) << c.name;
    EXPECT_EQ(after.runs, 1u) << c.name;
    EXPECT_EQ(after.last_run_at, c.now) << c.name;
    // Moved on: the same moment fires nothing more.
    EXPECT_EQ(run_due_schedules(nullptr, local, deps()), 0u) << c.name;
  }
  // Both overflow, but in different places: the first when 60000 is added to a time close to the
  // end, the second when the interval itself is turned into milliseconds.
  EXPECT_EQ(next_run_at(kMax - 10, 60, kMax - 10), kMax);
  EXPECT_EQ(next_run_at(0, kMax, 5), kMax);
}

TEST_F(RunnerFixture, DueSchedulesFireInOrderInOneTickAndTheFileMovesFirst) {
  // "ab" goes in before "a" although both are due at 100, so firing "a" first shows that the id
  // breaks the tie and not the place in the list. The file keeps the order of adding, which is why
  // seen[0] is "ab" and seen[1] is "a" below.
  add(sched("ab", 100));
  add(sched("a", 100));
  add(sched("later", 5000));
  // Due since 1, earlier than the others, so only the enabled flag keeps it from firing.
  ScheduleRecord off = sched("off", 1);
  off.enabled = false;
  add(off);
  ScopedTestClock clock([] { return 1000; });
  EXPECT_EQ(run_due_schedules(nullptr, state, deps()), 2u);
  // An ASSERT, because the lines below index files_seen, which would be out of bounds if no turn
  // had run.
  ASSERT_EQ(requests.size(), 2u);
  auto seen = *parse_schedule_file(files_seen[0]);
  EXPECT_EQ(seen[1].id, "a");
  EXPECT_FALSE(seen[1].enabled);  // moved on before its turn ran
  EXPECT_EQ(seen[1].runs, 1u);
  EXPECT_EQ(seen[0].runs, 0u);  // "ab" waits for the next pass
  EXPECT_EQ(find("ab").runs, 1u);
  EXPECT_EQ(find("off").runs, 0u);
  EXPECT_EQ(find("later").runs, 0u);
  // Nothing due: nothing fires.
  EXPECT_EQ(run_due_schedules(nullptr, state, deps()), 0u);
  // A fired one-shot switched on again fires at the next tick.
  EXPECT_EQ(set_schedule_enabled(store, "a", true), true);
  EXPECT_EQ(run_due_schedules(nullptr, state, deps()), 1u);
  EXPECT_EQ(find("a").runs, 2u);
}

TEST_F(RunnerFixture, AFailedTurnIsLoggedAndABusyTickEndsAtOnce) {
  add(sched("x", 1, 60));
  outcome = [](const HarnessStartTurnRequest&) -> Status { return fail("provider down"); };
  LogCapture logs;
  ScopedTestClock clock([] { return 1000; });
  // A failed turn still counts as fired. Its schedule has already moved on, to 1 + 60000 = 60001,
  // so a broken provider is tried again at the next step of the grid and not on every tick.
  EXPECT_EQ(run_due_schedules(nullptr, state, deps()), 1u);
  EXPECT_NE(logs.text().find("[schedule] firing x on session s"), std::string::npos) << logs.text();
  EXPECT_NE(logs.text().find("[schedule] x failed: provider down"), std::string::npos) << logs.text();
  EXPECT_EQ(find("x").run_at, 60'001u);
  // The flag has to be released after a failure too; left set, it would make every later tick
  // return 0.
  EXPECT_FALSE(store.firing.load());

  // A tick started while another fires ends without touching the list.
  add(sched("y", 1));
  // Setting the flag by hand stands in for a tick on another thread. It has to be cleared again
  // below, or the next call would fire nothing.
  store.firing = true;
  EXPECT_EQ(run_due_schedules(nullptr, state, deps()), 0u);
  EXPECT_EQ(find("y").runs, 0u);
  store.firing = false;
  // A tick inside a turn (the turn takes long) fires nothing either.
  std::size_t nested = 99;
  // nested starts at 99, which a list of two schedules cannot return, so a 0 at the end proves
  // that the inner call was made and came back.
  outcome = [&](const HarnessStartTurnRequest&) {
    nested = run_due_schedules(nullptr, state, deps());
    return ok();
  };
  EXPECT_EQ(run_due_schedules(nullptr, state, deps()), 1u);
  EXPECT_EQ(nested, 0u);
}

TEST(ScheduleTurnRequest, BotsModelsAndPermissionModes) {
  struct Case {
    std::optional<ScheduleBot> bot;
    PermissionMode mode;
  };
  auto with = [](std::optional<BotApprovalMode> m) { return ScheduleBot{.approval_mode = m}; };
  // The last two cases are easy to mix up: a bot without an approval mode asks, while a schedule
  // with no bot at all, passed as a null pointer, approves what is safe. Custom falls back to
  // asking as well.
  const Case cases[] = {
      {with(BotApprovalMode::Ask), PermissionMode::Ask},
      {with(BotApprovalMode::Edits), PermissionMode::ApproveSafe},
      {with(BotApprovalMode::Auto), PermissionMode::ApproveSafe},
      {with(BotApprovalMode::Full), PermissionMode::Full},
      {with(BotApprovalMode::Custom), PermissionMode::Ask},
      {with(std::nullopt), PermissionMode::Ask},
      {std::nullopt, PermissionMode::ApproveSafe},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule_permission_mode(c.bot ? &*c.bot : nullptr), c.mode);

  ScheduleRecord s = sched("x", 1);
  // A blank model counts as none, and with no bot to supply one the request takes the automatic
  // model.
  s.model_id = "   ";
  s.workspace_root = "/w";
  auto request = schedule_turn_request(s, nullptr);
  EXPECT_EQ(request.model_id, "torvanel-auto");
  EXPECT_EQ(request.session_id, "s");
  EXPECT_EQ(request.workspace_root, "/w");
  EXPECT_FALSE(request.bot_id);
  EXPECT_FALSE(request.system_prompt);
  ASSERT_EQ(request.messages.size(), 1u);
  EXPECT_EQ(json(jsonrecord::write(request.messages[0])).dump(), R"({"content":"p","images":[],"role":"user"})");
  EXPECT_TRUE(request.allowed_roots.empty() && request.lane_models.empty() && request.provider_keys.empty() &&
              request.fallback_models.empty());
  // A schedule has no source for these settings, so they must stay unset instead of carrying
  // values chosen by the schedule code.
  EXPECT_FALSE(request.provider || request.sandbox_mode || request.compaction_mode || request.temperature ||
               request.max_tokens || request.thinking_level || request.api_key_override || request.lane_policy ||
               request.team_enabled || request.max_subagent_depth);

  // The bot fills in what the record leaves open: the blank model, the fallback models and the
  // system prompt.
  ScheduleBot bot{.model_id = "bot-model", .fallback_models = {"f1"}, .system_prompt = "You are B."};
  s.bot_id = "b";
  request = schedule_turn_request(s, &bot);
  EXPECT_EQ(request.model_id, "bot-model");
  EXPECT_EQ(request.bot_id, "b");
  EXPECT_EQ(request.fallback_models, std::vector<std::string>{"f1"});
  EXPECT_EQ(request.system_prompt, "You are B.");
  // A model set on the schedule itself goes before the bot's, and is passed on untrimmed.
  s.model_id = " own ";
  EXPECT_EQ(schedule_turn_request(s, &bot).model_id, " own ");
  EXPECT_FALSE(request.from_control_plane);
  s.from_control_plane = true;
  EXPECT_TRUE(schedule_turn_request(s, &bot).from_control_plane);
}

TEST_F(RunnerFixture, TheBotLookupFeedsTheTurn) {
  ScheduleRecord s = sched("x", 1);
  s.bot_id = "b";
  add(s);
  auto d = deps();
  std::vector<std::string> asked;
  // The lookup gets the session as well as the bot id. Noting each call shows that it is asked
  // exactly once for the one turn fired.
  d.find_bot = [&](std::string_view bot, std::string_view session) -> std::optional<ScheduleBot> {
    asked.push_back(std::string(bot) + "/" + std::string(session));
    return ScheduleBot{.approval_mode = BotApprovalMode::Full, .system_prompt = "sys"};
  };
  ScopedTestClock clock([] { return 1000; });
  run_due_schedules(nullptr, state, d);
  EXPECT_EQ(asked, std::vector<std::string>{"b/s"});
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].permission_mode, PermissionMode::Full);
  EXPECT_EQ(requests[0].system_prompt, "sys");
}

TEST(SessionEventSinkTest, DeliversToItsSessionInOrderAndDropsClosedReceivers) {
  auto hub = std::make_shared<SubscriberHub>();
  std::vector<std::string> got;
  // Builds a receiver that notes each event and then returns whether it is still open. The inner
  // function copies name and open, which end with this call, and refers to got, which has to
  // outlive the hub's receivers.
  auto sender = [&](std::string name, bool open) {
    return [&got, name, open](const json& e) {
      got.push_back(name + ":" + e.dump());
      return open;
    };
  };
  hub->subscribers.push_back({"S", sender("s1", true)});
  hub->subscribers.push_back({"T", sender("t", true)});
  hub->subscribers.push_back({"S", sender("s2", false)});
  hub->subscribers.push_back({"S", sender("s3", true)});
  // The sink is given a way to find the hub, not the hub itself, so it can also be made where
  // there is none, as the end of this test shows.
  auto sink = new_session_event_sink([&] { return hub; }, "S");
  sink(json{{"type", "start"}});
  EXPECT_EQ(got,
            (std::vector<std::string>{R"(s1:{"type":"start"})", R"(s2:{"type":"start"})", R"(s3:{"type":"start"})"}));
  // s2 got the event and was dropped only afterwards, because its answer was false. The receiver
  // of session T was never asked, so it stays, and the order of the rest is kept.
  ASSERT_EQ(hub->subscribers.size(), 3u);
  EXPECT_EQ(hub->subscribers[1].session_id, "T");
  got.clear();
  sink.turn_sink().send(json{{"n", 1}});
  EXPECT_EQ(got, (std::vector<std::string>{R"(s1:{"n":1})", R"(s3:{"n":1})"}));
  // Its subscribers cannot run the page's tools; a window's channel can.
  EXPECT_FALSE(sink.turn_sink().answers_ui_tools());
  EXPECT_TRUE(TurnSink([](const json&) {}).answers_ui_tools());
  EXPECT_FALSE(TurnSink().answers_ui_tools());
  // Without a hub (no control server), or without a lookup, nothing happens.
  new_session_event_sink([] { return nullptr; }, "S")(json{{"x", 1}});
  new_session_event_sink({}, "S")(json{{"x", 1}});
  EXPECT_EQ(got.size(), 2u);
}

// ---- the control plane's readers --------------------------------------------------------------

TEST(ControlReaders, ScheduleInputJobKindAndSpec) {
  // An explicit null for the interval reads the same as leaving it out, and an unknown key is
  // ignored.
  auto one_shot = read_schedule_input(json{{"prompt", "x"}, {"everySecs", nullptr}, {"other", 1}});
  ASSERT_TRUE(one_shot) << one_shot.error();
  EXPECT_FALSE(one_shot->every_secs);
  // A missing prompt is accepted here and becomes empty, while a null one is refused below.
  // Refusing an empty prompt is left to create_schedule.
  EXPECT_EQ(read_schedule_input(json::object())->prompt, "");
  const std::pair<std::string, std::string> refused[] = {
      {R"({"prompt":5})", "Invalid schedule: invalid type: integer `5`, expected a string"},
      {R"({"prompt":null})", "Invalid schedule: invalid type: null, expected a string"},
      {R"({"prompt":"x","delaySecs":-1})", "Invalid schedule: "},
      {R"({"prompt":"x","prompt":"y"})", "Invalid schedule: duplicate field `prompt`"},
      {R"(["x"])", "Invalid schedule: "},
  };
  // These go in as text, because a repeated key could no longer be seen once the body had become a
  // JSON value.
  for (const auto& [body, error] : refused) {
    auto r = parse_schedule_input(body);
    ASSERT_FALSE(r) << body;
    // True only when the message starts with the expected text, so the shorter entries above leave
    // the rest of the wording open.
    EXPECT_EQ(r.error().rfind(error, 0), 0u) << body << " -> " << r.error();
  }

  // Case and surrounding white space do not matter, and several words lead to one kind. An unknown
  // or empty word gives no kind instead of a default.
  const std::pair<std::string, std::optional<JobKind>> kinds[] = {
      {" Prompt ", JobKind::Turn},
      {"COMMAND", JobKind::Shell},
      {"shell", JobKind::Shell},
      {"verify", JobKind::Verification},
      {"Verification\n", JobKind::Verification},
      {"turn", JobKind::Turn},
      {"bash", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, kind] : kinds) EXPECT_EQ(parse_job_kind(text), kind) << text;

  // 4294967295 is the largest unsigned 32-bit number and must come through whole; one more is
  // refused below, not cut down to 0.
  auto spec = deserialize_job_spec_content(json{{"command", "ls"}, {"cwd", nullptr}, {"shellHandle", 4294967295u}});
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->shell_handle, 4294967295u);
  EXPECT_FALSE(spec->cwd);
  for (const json& bad :
       {json{{"shellHandle", -1}}, json{{"shellHandle", 4294967296u}}, json{{"prompt", 1}}, json::array({"ls"})})
    EXPECT_FALSE(deserialize_job_spec_content(bad)) << bad.dump();

  EXPECT_EQ(shell_policy_blocked_message(std::nullopt), "Blocked by shell safety policy.");
  EXPECT_EQ(shell_policy_blocked_message("Refused: rm -rf"), "Refused: rm -rf");
}

}  // namespace
}  // namespace torvanel::harness
