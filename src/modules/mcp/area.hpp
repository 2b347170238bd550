#pragma once
// The mcp area as the application picks it up: the server registry's commands and the
// registry itself (the client, its transports and the JSON-RPC plumbing it shares with the
// ACP client offer no command of their own).
#include "host/area.hpp"
#include "modules/mcp/registry/commands.hpp"
#include "modules/mcp/registry/registry.hpp"

namespace torvanel::mcp {

constexpr auto commands() { return mcp_commands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<McpRegistry>(ctx);
}

}  // namespace torvanel::mcp
