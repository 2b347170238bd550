#pragma once
// The security area as the application picks it up: the page's safety checks.
#include "host/area.hpp"
#include "modules/security/commands.hpp"

namespace torvanel::security {

constexpr auto commands() { return harness::kSafetyCheckCommands; }

}  // namespace torvanel::security
