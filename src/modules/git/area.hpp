#pragma once
// The git area as the application picks it up: its rows.
#include "host/area.hpp"
#include "modules/git/commands.hpp"

namespace torvanel::git {

constexpr auto commands() { return kGitCommands; }

}  // namespace torvanel::git
