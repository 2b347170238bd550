#pragma once
// The page's OAuth commands for HTTP MCP servers: sign in, the access token to connect with,
// sign out. Each waits on the network or the keyring (a sign-in on the user, up to five
// minutes), so all run on the blocking pool.
#include <array>

#include "host/command.hpp"
#include "host/invocation.hpp"

namespace torvanel::mcp::oauth {

Result<json> mcp_oauth_connect(const host::Invocation& inv);
Result<json> mcp_oauth_access_token(const host::Invocation& inv);
Result<json> mcp_oauth_sign_out(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 3> kMcpOauthCommands{{
    {"mcp_oauth_access_token", host::Placement::Pool, host::answer<mcp_oauth_access_token>},
    {"mcp_oauth_connect", host::Placement::Pool, host::answer<mcp_oauth_connect>},
    {"mcp_oauth_sign_out", host::Placement::Pool, host::answer<mcp_oauth_sign_out>},
}};

}  // namespace torvanel::mcp::oauth
