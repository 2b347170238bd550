#pragma once
// The schedule runner: one thread, "torvanel-schedule", that wakes every 30 seconds and
// fires each due schedule as an agent turn. A schedule moves on (a repeating one to its next
// time on its grid, a one-shot one off) and the list is saved before its turn starts, so
// neither a failed turn nor a process that ends during it makes it fire twice.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/subscriber_hub.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/jobs/schedule_store.hpp"
#include "modules/harness/loop_driver/turn_events.hpp"
#include "modules/harness/loop_driver/turn_request.hpp"

#include "modules/bots/records.hpp"

namespace torvanel::host {
struct AppContext;
}

namespace torvanel::harness {

inline constexpr std::string_view kScheduleThreadName = "torvanel-schedule";
inline constexpr std::string_view kDefaultScheduleModel = "torvanel-auto";
inline constexpr std::chrono::milliseconds kScheduleTickInterval{30'000};

using BotApprovalMode = bots::BotApprovalMode;

// What a schedule's turn takes from the bot it names.
struct ScheduleBot {
  std::optional<std::string> model_id;
  std::vector<std::string> fallback_models;
  std::optional<BotApprovalMode> approval_mode;
  std::optional<std::string> system_prompt;  // none when it could not be built
};

// Finds a bot by id for a session (the session is the thread id of its prompt); none when
// no bot has that id.
using BotLookup = std::function<std::optional<ScheduleBot>(std::string_view bot_id, std::string_view session_id)>;
// The running control server's hub, or none.
using HubLookup = std::function<std::shared_ptr<SubscriberHub>()>;
// Runs one agent turn to its end, as harness_run_turn does: nothing, or its error text.
using ScheduleTurnRunner =
    std::function<Status(HarnessStartTurnRequest request, host::AppContext* app, HarnessState state, TurnSink sink)>;

struct ScheduleRunnerDeps {
  ScheduleTurnRunner run_turn;  // required to fire anything
  BotLookup find_bot;           // empty: there is no bots store
  HubLookup find_hub;           // empty: there is no control server
};

// The turn's permission mode from its bot: ask -> ask, edits and auto -> approve-safe,
// full -> full, custom or none -> ask; no bot at all -> approve-safe.
PermissionMode schedule_permission_mode(const ScheduleBot* bot);
// The request of a schedule's turn: one user message with the prompt, the schedule's model
// (when not blank), else the bot's, else "torvanel-auto".
HarnessStartTurnRequest schedule_turn_request(const ScheduleRecord& schedule, const ScheduleBot* bot);

// The next runAt of a repeating schedule fired at `now`: the first point on its grid of
// max(everySecs × 1000, 30,000) ms strictly after now, held at the largest 64-bit value.
std::uint64_t next_run_at(std::uint64_t run_at, std::uint64_t every_secs, std::uint64_t now);

// Delivers a turn's events to the control plane's followers of one session. Copies share one
// state; deliveries are serialised by the hub's lock.
class SessionEventSink {
 public:
  SessionEventSink(std::string session_id, std::shared_ptr<SubscriberHub> hub);
  // Sends a copy to every subscriber of this session, in order; a subscriber whose receiver
  // is gone is dropped. Without a hub nothing happens.
  void operator()(const json& event) const;
  TurnSink turn_sink() const;

 private:
  struct Shared {
    std::string session_id;
    std::shared_ptr<SubscriberHub> hub;
  };
  std::shared_ptr<const Shared> shared_;
};

SessionEventSink new_session_event_sink(const HubLookup& find_hub, std::string session_id);

// One tick: fires due schedules one after the other until none is due; answers how many.
// Ends at once when another tick is firing.
std::size_t run_due_schedules(host::AppContext* app, const HarnessState& state, const ScheduleRunnerDeps& deps);

// The registered owner of the runner thread: stopped and joined when it goes.
class ScheduleRunner {
 public:
  static constexpr std::string_view kStateName = "ScheduleRunner";
  ScheduleRunner() = default;
  ~ScheduleRunner() { stop(); }
  ScheduleRunner(const ScheduleRunner&) = delete;
  ScheduleRunner& operator=(const ScheduleRunner&) = delete;

  // Starts the thread once: it sleeps `interval`, runs a tick, and again, until stopped.
  // False when it already runs or no thread could be had (then nothing runs).
  bool start(host::AppContext* app, HarnessState state, ScheduleRunnerDeps deps,
             std::chrono::milliseconds interval = kScheduleTickInterval);
  bool running() const;
  void stop();

 private:
  mutable std::mutex mutex_;
  std::jthread thread_;
};

}  // namespace torvanel::harness
