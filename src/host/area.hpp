#pragma once
// What a command area declares in its folder's `area.hpp`, which the build picks up: its rows
// as `constexpr auto commands()` and, when it owns shared states,
// `Status register_states(host::AppContext&, const host::StartFacts&)`. The application joins
// every area's rows into its one table and registers every area's states; nothing else is
// edited to add an area.
#include <optional>
#include <string>

#include "core/result.hpp"
#include "host/command.hpp"
#include "host/invocation.hpp"

namespace torvanel::host {

// What an area's states may take from the launch.
struct StartFacts {
  std::optional<std::string> launch_dir;  // the folder the program was started on, if any
};

}  // namespace torvanel::host
