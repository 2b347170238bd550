/*
 * Fills the job and schedule stores from their files and then starts the schedule runner, which so
 * finds the lists already loaded. Both loads take the same path: set the store's folder, record
 * the file's stamp, parse into a local list, then move the records in under the list mutex. The
 * bot lookup stands apart and queries the bot store when it is called.
 */
#include "modules/harness/jobs/store_loading.hpp"

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "host/invocation.hpp"
#include "modules/bots/prompt.hpp"
#include "modules/bots/store.hpp"
#include "modules/harness/jobs/store_file.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

void load_job_store(JobStore& store) {
  auto folder = job_store_folder();
  if (!folder) return;
  (void)create_folders(*folder / "jobs", 0700);
  {
    std::lock_guard lock(store.dir_mutex);
    store.dir = *folder;
  }
  std::vector<JobRecord> loaded;
  {
    // Recorded before the read: a file another process replaces meanwhile is taken in later.
    std::lock_guard write(store.write_mutex);
    store.file_stamp.take(*folder / "jobs.json");
  }
  bool read = read_store_file(
      *folder / "jobs.json", kJobsLogTarget, "[jobs]",
      [&](std::string_view text) -> Status {
        loaded = TRY(parse_job_file(text));
        return ok();
      },
      SetAside::BeforeNextSave);
  const std::uint64_t now = now_ms_unsigned();
  std::size_t interrupted = 0;
  {
    std::lock_guard lock(store.mutex);
    // After a missing or damaged file the list keeps whatever it already holds, and those jobs go
    // through the marking below too.
    if (read) {
      store.jobs.clear();
      for (auto& r : loaded) store.jobs.push_back({std::move(r), false, CancelToken{}, false});
    }
    for (auto& e : store.jobs) {
      if (!is_active(e.record.status)) continue;
      e.changed_here = true;
      e.record.status = JobStatus::Interrupted;
      e.record.finished_at = now;
      ++interrupted;
    }
  }
  // Nothing marked means nothing to write, so such a start leaves jobs.json untouched.
  if (interrupted == 0) return;
  // A failed save is logged by the store; the job list in memory still rules here.
  discard(persist_jobs(store));
  log::get(kJobsLogTarget)->info("[jobs] marked {} job(s) interrupted after restart", interrupted);
}

void load_schedule_store(ScheduleStore& store) {
  auto folder = job_store_folder();
  // With no folder store.dir is not set here, and change_schedules works in memory only while it
  // is empty.
  if (!folder) return;
  (void)create_folders(*folder, 0700);
  {
    std::lock_guard lock(store.dir_mutex);
    store.dir = *folder;
  }
  std::vector<ScheduleRecord> loaded;
  {
    std::lock_guard write(store.write_mutex);
    // Without a recorded stamp reread_store_file answers false at once, and later saves by other
    // processes would go unnoticed. Taken before the read, it makes a file replaced in between
    // count as changed at the next refresh.
    store.file_stamp.take(*folder / "schedules.json");
  }
  bool read = read_store_file(
      *folder / "schedules.json", kScheduleLogTarget, "[schedule]",
      [&](std::string_view text) -> Status {
        loaded = TRY(parse_schedule_file(text));
        return ok();
      },
      SetAside::BeforeNextSave);
  if (!read) return;
  std::lock_guard lock(store.mutex);
  store.schedules = std::move(loaded);
}

void load_job_and_schedule_stores(host::AppContext& app, const ScheduleRunnerDeps& deps) {
  auto state = app.states.find<HarnessState>();
  if (!state) return;
  load_job_store(*state->jobs);
  load_schedule_store(*state->schedules);
  if (!deps.run_turn) return;
  if (auto runner = app.states.find<ScheduleRunner>()) (void)runner->start(&app, *state, deps);
}

BotLookup registered_bot_lookup(host::AppContext& app) {
  auto store = app.states.find<bots::BotStore>();
  if (!store) return {};
  return [store](std::string_view bot_id, std::string_view session_id) -> std::optional<ScheduleBot> {
    // The bot is asked for at each call rather than captured once, so its models and approval mode
    // are not fixed when the lookup is made.
    auto bot = bots::find_bot(*store, bot_id);
    if (!bot) return std::nullopt;
    ScheduleBot found;
    found.model_id = bot->model_id;
    found.fallback_models = bot->fallback_models;
    found.approval_mode = bot->approval_mode;
    // A prompt that cannot be built leaves the turn without one.
    if (auto prompt = bots::build_bot_system_prompt(*store, bot_id, session_id))
      found.system_prompt = std::move(*prompt);
    return found;
  };
}

}  // namespace torvanel::harness
