#pragma once
// The web area as the application picks it up: its rows.
#include "host/area.hpp"
#include "modules/web/commands.hpp"

namespace torvanel::web {

constexpr auto commands() { return kWebCommands; }

}  // namespace torvanel::web
