#pragma once
// The workspace area as the application picks it up: its rows and its shared states.
#include <memory>

#include "host/area.hpp"
#include "modules/workspace/commands.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::workspace {

constexpr auto commands() { return kWorkspaceCommands; }

// The registry starts with its seeded roots and the launch folder.
inline Status register_states(host::AppContext& ctx, const host::StartFacts& facts) {
  auto workspaces = std::make_shared<WorkspaceRegistry>();
  workspace_registry_seed(*workspaces);
  if (facts.launch_dir) (void)workspace_registry_register(*workspaces, *facts.launch_dir);
  return ctx.states.manage(std::move(workspaces));
}

}  // namespace torvanel::workspace
