#pragma once
// The snapshot area as the application picks it up: its rows.
#include "host/area.hpp"
#include "modules/snapshot/commands.hpp"

namespace torvanel::snapshot {

constexpr auto commands() { return kSnapshotCommands; }

}  // namespace torvanel::snapshot
