#include "modules/harness/jobs/schedule_runner.hpp"

#include <limits>
#include <system_error>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "modules/harness/jobs/store_file.hpp"

namespace torvanel::harness {

PermissionMode schedule_permission_mode(const ScheduleBot* bot) {
  if (!bot) return PermissionMode::ApproveSafe;
  if (!bot->approval_mode) return PermissionMode::Ask;
  switch (*bot->approval_mode) {
    case BotApprovalMode::Edits:
    case BotApprovalMode::Auto: return PermissionMode::ApproveSafe;
    case BotApprovalMode::Full: return PermissionMode::Full;
    case BotApprovalMode::Ask:
    case BotApprovalMode::Custom: break;
  }
  return PermissionMode::Ask;
}

HarnessStartTurnRequest schedule_turn_request(const ScheduleRecord& schedule, const ScheduleBot* bot) {
  HarnessStartTurnRequest request;
  request.session_id = schedule.session_id;
  if (schedule.model_id && !trim_whitespace(*schedule.model_id).empty()) request.model_id = *schedule.model_id;
  else if (bot && bot->model_id) request.model_id = *bot->model_id;
  else request.model_id = std::string(kDefaultScheduleModel);
  request.bot_id = schedule.bot_id;
  ChatMessage message;
  message.role = "user";
  message.content = schedule.prompt;
  request.messages.push_back(std::move(message));
  request.workspace_root = schedule.workspace_root;
  if (bot) {
    request.system_prompt = bot->system_prompt;
    request.fallback_models = bot->fallback_models;
  }
  request.permission_mode = schedule_permission_mode(bot);
  request.from_control_plane = schedule.from_control_plane.value_or(false);
  return request;
}

std::uint64_t next_run_at(std::uint64_t run_at, std::uint64_t every_secs, std::uint64_t now) {
  const std::uint64_t interval = std::max<std::uint64_t>(saturating_mul(every_secs, 1000), 30'000);
  const std::uint64_t elapsed = now > run_at ? now - run_at : 0;
  return saturating_add(run_at, saturating_mul(interval, elapsed / interval + 1));
}

SessionEventSink::SessionEventSink(std::string session_id, std::shared_ptr<SubscriberHub> hub)
    : shared_(std::make_shared<const Shared>(Shared{std::move(session_id), std::move(hub)})) {}

void SessionEventSink::operator()(const json& event) const {
  if (shared_->hub) publish_session_event(*shared_->hub, shared_->session_id, event);
}

TurnSink SessionEventSink::turn_sink() const {
  return TurnSink([sink = *this](const json& event) { sink(event); }, false);
}

SessionEventSink new_session_event_sink(const HubLookup& find_hub, std::string session_id) {
  return SessionEventSink(std::move(session_id), find_hub ? find_hub() : nullptr);
}

namespace {

// Clears `firing` on every way out of a pass.
struct FiringClaim {
  std::atomic<bool>& flag;
  ~FiringClaim() { flag.store(false, std::memory_order_release); }
};

// Picks the due schedule with the smallest runAt, then id, then list position, and moves it
// on in place; a copy of it as it now is.
std::optional<ScheduleRecord> take_due(std::vector<ScheduleRecord>& schedules, std::uint64_t now) {
  ScheduleRecord* pick = nullptr;
  for (auto& s : schedules) {
    if (!s.enabled || s.run_at > now) continue;
    if (!pick || s.run_at < pick->run_at || (s.run_at == pick->run_at && s.id < pick->id)) pick = &s;
  }
  if (!pick) return std::nullopt;
  pick->last_run_at = now;
  pick->runs = saturating_add(pick->runs, 1);
  if (pick->every_secs && *pick->every_secs != 0) pick->run_at = next_run_at(pick->run_at, *pick->every_secs, now);
  else pick->enabled = false;
  return *pick;
}

}  // namespace

std::size_t run_due_schedules(host::AppContext* app, const HarnessState& state, const ScheduleRunnerDeps& deps) {
  auto logger = log::get(kScheduleLogTarget);
  ScheduleStore& store = *state.schedules;
  std::size_t fired = 0;
  for (;;) {
    const std::uint64_t now = now_ms_unsigned();
    bool expected = false;
    if (!store.firing.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return fired;
    FiringClaim claim{store.firing};
    std::optional<ScheduleRecord> schedule;
    // Moved on and saved before the turn, so no process fires it twice; one that cannot be
    // saved is not fired.
    auto saved = change_schedules(store, [&](std::vector<ScheduleRecord>& list) {
      schedule = take_due(list, now);
      return schedule.has_value();
    });
    if (!saved) {
      logger->warn("[schedule] not firing: {}", saved.error());
      return fired;
    }
    if (!schedule) return fired;
    logger->info("[schedule] firing {} on session {}", schedule->id, schedule->session_id);

    std::optional<ScheduleBot> bot;
    if (schedule->bot_id && deps.find_bot) bot = deps.find_bot(*schedule->bot_id, schedule->session_id);
    HarnessStartTurnRequest request = schedule_turn_request(*schedule, bot ? &*bot : nullptr);
    SessionEventSink sink = new_session_event_sink(deps.find_hub, schedule->session_id);
    Status result = deps.run_turn ? deps.run_turn(std::move(request), app, state, sink.turn_sink())
                                  : Status(fail("no turn runner"));
    if (!result) logger->warn("[schedule] {} failed: {}", schedule->id, result.error());
    ++fired;
  }
}

bool ScheduleRunner::start(host::AppContext* app, HarnessState state, ScheduleRunnerDeps deps,
                           std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return false;
  try {
    thread_ = threads::start(std::string(kScheduleThreadName), [app, state = std::move(state), deps = std::move(deps),
                                                                interval](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      for (;;) {
        {
          std::unique_lock sleep(m);
          if (cv.wait_for(sleep, stop, interval, [] { return false; }) || stop.stop_requested()) return;
        }
        if (stop.stop_requested()) return;
        (void)run_due_schedules(app, state, deps);
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool ScheduleRunner::running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

void ScheduleRunner::stop() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    thread.request_stop();
    thread.join();
  }
}

}  // namespace torvanel::harness
