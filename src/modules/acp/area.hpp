#pragma once
// The ACP area as the application picks it up: its rows and its shared state.
#include "host/area.hpp"
#include "modules/acp/catalog/commands.hpp"
#include "modules/acp/probe/probe.hpp"
#include "modules/acp/registry/commands.hpp"
#include "modules/acp/registry/registry.hpp"
#include "modules/acp/turn/commands.hpp"
#include "modules/acp/turn/lane.hpp"

namespace torvanel::acp {

constexpr auto commands() {
  return host::concat_rows(kRegistryCommands, kCatalogCommands, kTurnCommands, kProbeCommands);
}

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  auto registry = acp_registry_new();
  TRY_STATUS(ctx.states.manage(registry));
  // The turn loop's ACP lanes reach the same agents through it.
  return ctx.states.manage(acp_lane_registry(registry));
}

}  // namespace torvanel::acp
