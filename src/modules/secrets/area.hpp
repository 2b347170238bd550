#pragma once
// The secrets area as the application picks it up: its rows and its shared states.
#include "host/area.hpp"
#include "modules/secrets/secrets_commands.hpp"

namespace torvanel::secrets {

constexpr auto commands() { return kSecretsCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<SecretsState>(ctx);
}

}  // namespace torvanel::secrets
