#include "app/application.hpp"

#include <malloc.h>

#include "app/areas.hpp"
#include "app/command_table.hpp"
#include "core/runtime.hpp"

namespace torvanel::app {

// Each type once; the order carries no meaning (states are found by type, and no state's
// set-up reads another).
Status register_states(host::AppContext& ctx, const CommandLine& command_line, const LaunchFacts& facts) {
  TRY_STATUS(register_area_states(ctx, host::StartFacts{.launch_dir = facts.dir}));
  auto& s = ctx.states;
  auto dir = std::make_shared<LaunchDir>();
  dir->value = facts.dir;
  TRY_STATUS(s.manage(std::move(dir)));
  auto files = std::make_shared<LaunchFiles>();
  files->value = facts.files;
  TRY_STATUS(s.manage(std::move(files)));
  TRY_STATUS(s.manage(std::make_shared<HeadlessMode>(command_line.headless)));
  return ok();
}

Result<std::unique_ptr<Application>> build_application(host::Host& host, const CommandLine& command_line,
                                                       const LaunchFacts& facts) {
  // Blocks of 4 MiB and more (a 10 MB argument, a file read whole) go back to the system when
  // freed. Left to itself, glibc raises this threshold to the largest block freed so far and
  // then keeps such blocks in the arena of each pool thread: a run of 10 MB calls held 1.5 GB.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  auto app = std::make_unique<Application>();
  app->ctx.host = &host;
  app->ctx.runtime = &Runtime::shared();
  TRY_STATUS(register_states(app->ctx, command_line, facts));
  app->dispatcher = std::make_unique<Dispatcher>(command_table());
  host.set_dispatcher([d = app->dispatcher.get()](host::Invocation& inv) { return d->dispatch(inv); });
  host.set_arrival_check([d = app->dispatcher.get()](std::string_view command) { return d->runs_on_arrival(command); });
  return app;
}

}  // namespace torvanel::app
