#include "app/setup.hpp"

#include <optional>

#include "app/main_window.hpp"
#include "core/async.hpp"
#include "modules/bots/store.hpp"
#include "modules/control/control_commands.hpp"
#include "modules/control/dock.hpp"
#include "modules/harness/jobs/store_loading.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "modules/snapshot/upkeep.hpp"

namespace torvanel::app {

namespace {

// The job and schedule stores read back, then the schedule runner, whose turns run as the
// page's do and publish their events to the control plane's followers of the session.
void load_background_stores(host::AppContext& ctx) {
  harness::ScheduleRunnerDeps deps;
  deps.run_turn = [](harness::HarnessStartTurnRequest request, host::AppContext* app, harness::HarnessState state,
                     harness::TurnSink sink) {
    return harness::harness_run_turn(std::move(request), app, std::move(state), std::move(sink));
  };
  deps.find_hub = [&ctx] { return control::running_hub(ctx); };
  deps.find_bot = harness::registered_bot_lookup(ctx);
  harness::load_job_and_schedule_stores(ctx, deps);
}

}  // namespace

void setup_app(host::Host& host, host::AppContext& ctx, const CommandLine& cl) {
  if (ctx.runtime) snapshot::schedule_snapshot_cleanup(*ctx.runtime);
  control::setup_control_plane(ctx);
  // Without --dock the runner identity file is never opened.
  std::optional<control::DockPlan> dock_plan;
  if (cl.dock) dock_plan = control::dock_identity_step(control::DockOptions{});
  load_background_stores(ctx);
  // The bot store only learns its folder here; bots.json is read at the first load.
  if (auto bots = ctx.states.find<bots::BotStore>()) bots::set_bots_dir(*bots);
  prepare_main_window(host, cl.headless);
  // Last, so that no request from the cloud arrives before the stores are loaded.
  if (dock_plan) control::dock_start_step(ctx, std::move(*dock_plan));
}

}  // namespace torvanel::app
