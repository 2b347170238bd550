#pragma once
// The lsp area as the application picks it up: its rows and its shared state.
#include "host/area.hpp"
#include "modules/lsp/commands.hpp"
#include "modules/lsp/session.hpp"

namespace torvanel::lsp {

constexpr auto commands() { return kLspCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<LspState>(ctx);
}

}  // namespace torvanel::lsp
