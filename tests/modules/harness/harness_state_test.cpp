// The shared state and the controls of a running turn, through the command rows as the page
// calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/application.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/loop_driver/turn_events.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

using testing::call_command_ordered;

struct Fixture {
  host::AppContext ctx;
  // The test and the dispatcher hold the same state, so a turn or waiter registered directly by a
  // test is visible to the commands it then calls.
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>();
  Fixture() { EXPECT_TRUE(ctx.states.manage(state)); }
  std::string call(std::string_view name, json args) {
    auto rows = commands();
    auto r = call_command_ordered(rows, name, std::move(args), ctx);
    // Success and failure both become one string. The "error: " prefix tells a failed call from a
    // result that merely describes a failure, such as {"status":"failed"}.
    return r ? r->dump() : "error: " + r.error();
  }
};

TEST(HarnessState, CopiesShareStoresAndAFreshStateHasNoFolders) {
  testing::TempHome home;
  HarnessState one;
  // Copying the state copies pointers to its stores, not their contents: the turn registered
  // through one copy is running in the other.
  HarnessState two = one;
  RunningTurn turn = register_running_turn(*one.running_turns, "s");
  EXPECT_TRUE(is_session_running(*two.running_turns, "s"));
  EXPECT_EQ(two.journal, one.journal);
  EXPECT_EQ(one.mutation_history->next_turn_number.load(), 1u);
  EXPECT_FALSE(one.journal->dir || one.spills->dir || one.subagents->harness_dir || one.teams->harness_dir ||
               one.telemetry->file || one.memory->file || one.jobs->dir || one.schedules->dir ||
               one.session_flags->path);

  // With no folder set, the event must leave nothing on disk. The temporary home is where a
  // fallback to the default data folder would show.
  emit_turn_event(*one.journal, "s", TurnSink(), json{{"type", "start"}});
  EXPECT_FALSE(std::filesystem::exists(home.data_home() / "app.torvanel"));
  EXPECT_FALSE(journal_path_for_session(*one.journal, "s"));
}

TEST(HarnessState, RegisteredAtItsSlot) {
  testing::TempHome home;
  host::AppContext ctx;
  ASSERT_TRUE(app::register_states(ctx, app::CommandLine{}, app::LaunchFacts{}));
  auto names = ctx.states.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "HarnessState"), 1);
  auto state = ctx.states.require<HarnessState>("state", "harness_steer_session");
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE((*state)->running_turns->by_session.empty());
}

TEST(TurnControls, ThroughTheDispatcher) {
  Fixture f;
  // Steering without a running turn is an ordinary answer, not an error, and the prompt is not
  // kept for later: the queue read further down holds just the two prompts sent during the turn.
  EXPECT_EQ(f.call("harness_steer_session", {{"sessionId", "s"}, {"prompt", "fix it"}}), R"({"status":"turn-ended"})");
  // Asked between turns, the request waits for the session's next turn.
  EXPECT_EQ(f.call("harness_compact_session", {{"sessionId", "s"}}), "true");
  EXPECT_EQ(f.call("harness_is_session_running", {{"sessionId", "s"}}), "false");

  // Registering the turn moves the waiting compaction request into it, so the request is set on
  // the turn and gone from the pending set.
  RunningTurn turn = register_running_turn(*f.state->running_turns, "s");
  EXPECT_TRUE(take_compaction_request(*turn.compaction_request));
  EXPECT_TRUE(f.state->running_turns->pending_compactions.empty());
  EXPECT_EQ(f.call("harness_is_session_running", {{"sessionId", "s"}}), "true");
  EXPECT_EQ(f.call("harness_steer_session", {{"sessionId", "s"}, {"prompt", "   "}}),
            R"({"status":"failed","message":"A steer prompt is required."})");
  EXPECT_EQ(f.call("harness_steer_session", {{"sessionId", "s"}, {"prompt", "  fix it  "}}), R"({"status":"sent"})");
  EXPECT_EQ(f.call("harness_steer_session", {{"sessionId", "s"}, {"prompt", "then test"}}), R"({"status":"sent"})");
  // Taking the texts returns them trimmed, in the order they were sent, and empties the queue.
  EXPECT_EQ(take_steer_texts(*turn.steer_queue), (std::vector<std::string>{"fix it", "then test"}));
  EXPECT_TRUE(take_steer_texts(*turn.steer_queue).empty());

  EXPECT_EQ(f.call("harness_compact_session", {{"sessionId", "s"}}), "true");
  EXPECT_EQ(f.call("harness_compact_session", {{"sessionId", "s"}}), "true");
  EXPECT_TRUE(take_compaction_request(*turn.compaction_request));
  EXPECT_FALSE(take_compaction_request(*turn.compaction_request));  // two requests, one compaction

  EXPECT_TRUE(cancel_session_turn(*f.state->running_turns, "s"));
  // A second cancel still answers true because cancelling leaves the entry in the map. It is
  // unregistering that removes it, after which the same call answers false.
  EXPECT_TRUE(cancel_session_turn(*f.state->running_turns, "s"));
  EXPECT_TRUE(turn.cancel.is_cancelled());
  unregister_running_turn(*f.state->running_turns, "s", turn);
  EXPECT_FALSE(cancel_session_turn(*f.state->running_turns, "s"));
  EXPECT_EQ(f.call("harness_is_session_running", {{"sessionId", "s"}}), "false");

  EXPECT_EQ(f.call("harness_steer_session", {{"prompt", "x"}}),
            "error: command harness_steer_session missing required key sessionId");
  EXPECT_EQ(f.call("harness_steer_session", {{"sessionId", "s"}, {"prompt", 5}}),
            "error: invalid args `prompt` for command `harness_steer_session`: invalid type: integer `5`, expected a "
            "string");
}

TEST(TurnControls, ANewTurnReplacesAndCancelsTheOldOne) {
  RunningTurns turns;
  RunningTurn first = register_running_turn(turns, "s");
  // A session has one entry, so the second registration takes the place of the first and cancels
  // it. Clean-up passes the turn along with the id so that a late one can be told from the current
  // entry.
  RunningTurn second = register_running_turn(turns, "s");
  EXPECT_TRUE(first.cancel.is_cancelled());
  EXPECT_FALSE(second.cancel.is_cancelled());
  unregister_running_turn(turns, "s", first);  // the old turn's clean-up leaves the new entry
  EXPECT_TRUE(is_session_running(turns, "s"));
}

TEST(TurnControls, WaitersAnswerOnce) {
  Fixture f;
  // Both kinds of waiter draw from one counter, so the ids run uitool-1, approval-2 and stay
  // distinct across prefixes.
  auto [id, waiter] = register_ui_waiter(*f.state->ui_waiters, *f.state->ui_waiter_ids, "uitool");
  auto [other_id, other] = register_ui_waiter(*f.state->ui_waiters, *f.state->ui_waiter_ids, "approval");
  EXPECT_EQ(id, "uitool-1");
  EXPECT_EQ(other_id, "approval-2");

  std::optional<json> got;
  // Nothing orders the wait and the answer, so an answer given before the thread starts waiting
  // must be kept for it. Joining before got is read makes that read free of a race.
  std::thread tool([&] { got = waiter.wait(std::chrono::seconds(10)); });
  EXPECT_EQ(f.call("harness_resolve_ui_waiter", {{"requestId", id}, {"payload", {{"ok", true}}}}), "true");
  tool.join();
  EXPECT_EQ(got, (json{{"ok", true}}));
  // The first answer used up the waiter, so a second one finds no entry, just like an id that was
  // never handed out.
  EXPECT_EQ(f.call("harness_resolve_ui_waiter", {{"requestId", id}, {"payload", 1}}), "false");
  EXPECT_EQ(f.call("harness_resolve_ui_waiter", {{"requestId", "uitool-99"}, {"payload", 1}}), "false");
  { UiWaiter gone = std::move(other); }  // the tool call ended
  // Destroying the waiter removed its entry, so a late answer is refused. The null payload is
  // valid here; the call below fails because the key is missing altogether.
  EXPECT_EQ(f.call("harness_resolve_ui_waiter", {{"requestId", other_id}, {"payload", nullptr}}), "false");
  EXPECT_EQ(f.call("harness_resolve_ui_waiter", {{"requestId", "x"}}),
            "error: command harness_resolve_ui_waiter missing required key payload");
}

TEST(TurnControls, CancelAllEmptiesTheMapAndRaisesEverySignal) {
  HarnessState state;
  // The turns are held outside the state so that their cancel signals can still be read once the
  // map has been emptied.
  std::vector<RunningTurn> turns;
  for (auto id : {"a", "b", "c"}) turns.push_back(register_running_turn(*state.running_turns, id));
  cancel_all_running_turns(state);
  EXPECT_TRUE(state.running_turns->by_session.empty());
  for (const auto& t : turns) EXPECT_TRUE(t.cancel.is_cancelled());
}

}  // namespace
}  // namespace torvanel::harness
