#pragma once
// The page's access to the keyring: read one secret, write one, delete one, read several of
// one service. The caller names service and account freely, except the service the back end
// keeps for itself (MCP OAuth tokens), which the page may neither read nor write.
#include <array>
#include <string_view>

#include "host/command.hpp"

namespace torvanel::secrets {

// Registered at start-up; carries nothing (every call goes to the keyring).
struct SecretsState {
  static constexpr std::string_view kStateName = "SecretsState";
};

// Written and read by the back end only.
inline constexpr std::string_view kBackEndOnlyService = "torvanel-mcp-oauth";

Result<json> secrets_get(const host::Invocation& inv);
Result<json> secrets_set(const host::Invocation& inv);
Result<json> secrets_delete(const host::Invocation& inv);
Result<json> secrets_get_all(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 4> kSecretsCommands{{
    {"secrets_delete", host::Placement::Pool, host::answer<secrets_delete>},
    {"secrets_get", host::Placement::Pool, host::answer<secrets_get>},
    {"secrets_get_all", host::Placement::Pool, host::answer<secrets_get_all>},
    {"secrets_set", host::Placement::Pool, host::answer<secrets_set>},
}};

}  // namespace torvanel::secrets
