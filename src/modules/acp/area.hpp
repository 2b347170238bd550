#pragma once
// The ACP area as the application picks it up: its rows and its shared state.
#include "host/area.hpp"
#include "modules/acp/catalog/commands.hpp"
#include "modules/acp/probe/probe.hpp"
#include "modules/acp/registry/commands.hpp"
#include "modules/acp/registry/registry.hpp"
#include "modules/acp/turn/commands.hpp"

namespace torvanel::acp {

constexpr auto commands() { return host::concat_rows(registry_commands, catalog_commands, turn_commands, probe_commands); }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return ctx.states.manage(acp_registry_new());
}

}  // namespace torvanel::acp
