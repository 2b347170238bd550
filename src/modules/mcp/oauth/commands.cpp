#include "modules/mcp/oauth/commands.hpp"

#include "modules/mcp/oauth/sign_in.hpp"
#include "modules/mcp/oauth/tokens.hpp"

namespace torvanel::mcp::oauth {

Result<json> mcp_oauth_connect(const host::Invocation& inv) {
  auto state = TRY(inv.state<McpOAuthState>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  auto url = TRY(inv.arg<std::string>("url"));
  TRY_STATUS(oauth_connect(*state, name, url));
  return json(nullptr);
}

Result<json> mcp_oauth_access_token(const host::Invocation& inv) {
  auto state = TRY(inv.state<McpOAuthState>());
  auto name = TRY(inv.arg<std::string>("serverName"));
  auto token = TRY(oauth_access_token(*state, name));
  return token ? json(*token) : json(nullptr);
}

Result<json> mcp_oauth_sign_out(const host::Invocation& inv) {
  auto name = TRY(inv.arg<std::string>("serverName"));
  TRY_STATUS(oauth_sign_out(name));
  return json(nullptr);
}

}  // namespace torvanel::mcp::oauth
