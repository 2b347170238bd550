#pragma once
// The extensions area as the application picks it up: its rows and its shared states.
#include "host/area.hpp"
#include "modules/extensions/extension_commands.hpp"

namespace torvanel::extensions {

constexpr auto commands() { return kExtensionCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<ExtensionsState>(ctx);
}

}  // namespace torvanel::extensions
