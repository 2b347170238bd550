#include "app/application.hpp"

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
  auto app = std::make_unique<Application>();
  app->ctx.host = &host;
  app->ctx.runtime = &Runtime::shared();
  TRY_STATUS(register_states(app->ctx, command_line, facts));
  app->dispatcher = std::make_unique<Dispatcher>(command_table());
  host.set_dispatcher([d = app->dispatcher.get()](host::Invocation& inv) { return d->dispatch(inv); });
  return app;
}

}  // namespace torvanel::app
