#pragma once
// The mcp area as the application picks it up: the server registry's commands and the
// registry itself (the client, its transports and the JSON-RPC plumbing it shares with the
// ACP client offer no command of their own) and the OAuth sign-in's commands. The local MCP
// server is an area of its own (modules/mcp_server).
#include "host/area.hpp"
#include "modules/mcp/oauth/commands.hpp"
#include "modules/mcp/oauth/tokens.hpp"
#include "modules/mcp/registry/commands.hpp"
#include "modules/mcp/registry/registry.hpp"

namespace torvanel::mcp {

constexpr auto commands() { return host::concat_rows(kMcpCommands, oauth::kMcpOauthCommands); }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<McpRegistry, oauth::McpOAuthState>(ctx);
}

}  // namespace torvanel::mcp
