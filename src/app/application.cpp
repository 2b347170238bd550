#include "app/application.hpp"

#include "app/command_table.hpp"
#include "core/runtime.hpp"
#include "modules/checkpoint/checkpoint_state.hpp"
#include "modules/extensions/extension_commands.hpp"
#include "modules/fs/grep.hpp"
#include "modules/fs/watch.hpp"
#include "modules/history/history.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/pty/launch.hpp"
#include "modules/pty/pty_state.hpp"
#include "modules/secrets/secrets_commands.hpp"
#include "modules/sessions/store.hpp"
#include "modules/shell/shell_state.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::app {

Status register_states(host::AppContext& ctx, const CommandLine& command_line, const LaunchFacts& facts) {
  auto& s = ctx.states;
  // The order is fixed; each slot is filled when its owner lands.
  TRY_STATUS(s.manage(std::make_shared<pty::PtyState>()));  //  1 PtyState
  pty::record_startup_launch_folder(facts.dir);
  TRY_STATUS(s.manage(std::make_shared<shell::ShellState>()));  //  2 ShellState
  TRY_STATUS(s.manage(std::make_shared<secrets::SecretsState>()));  //  3 SecretsState
  TRY_STATUS(s.manage(std::make_shared<sessions::SessionStoreState>()));  //  4 SessionStoreState
  TRY_STATUS(s.manage(std::make_shared<fs::FsWatchState>()));  //  5 FsWatchState
  TRY_STATUS(s.manage(std::make_shared<checkpoint::CheckpointState>()));  //  6 CheckpointState
  TRY_STATUS(s.manage(std::make_shared<history::HistoryState>()));  //  7 HistoryState
  //  8 AcpRegistry
  //  9 LspState
  // 10 BrowserState
  TRY_STATUS(s.manage(std::make_shared<extensions::ExtensionsState>()));  // 11 ExtensionsState
  TRY_STATUS(s.manage(std::make_shared<fs::ContentSearchState>()));  // 12 ContentSearchState
  auto workspaces = std::make_shared<workspace::WorkspaceRegistry>();  // 13 WorkspaceRegistry
  workspace::workspace_registry_seed(*workspaces);
  if (facts.dir) (void)workspace::workspace_registry_register(*workspaces, *facts.dir);
  TRY_STATUS(s.manage(std::move(workspaces)));
  // 14 LaunchDir
  auto dir = std::make_shared<LaunchDir>();
  dir->value = facts.dir;
  TRY_STATUS(s.manage(std::move(dir)));
  // 15 LaunchFiles
  auto files = std::make_shared<LaunchFiles>();
  files->value = facts.files;
  TRY_STATUS(s.manage(std::move(files)));
  // 16 HeadlessMode
  TRY_STATUS(s.manage(std::make_shared<HeadlessMode>(command_line.headless)));
  // 17 McpRegistry
  // 18 TaskStoreState
  // 19 BotStore
  TRY_STATUS(s.manage(std::make_shared<harness::HarnessState>()));  // 20 HarnessState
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
