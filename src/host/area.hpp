#pragma once
// What a command area declares in its folder's `area.hpp`, which the build picks up: its rows
// as `constexpr auto commands()` and, when it owns shared states,
// `Status register_states(host::AppContext&, const host::StartFacts&)`. The application joins
// every area's rows into its one table and registers every area's states; nothing else is
// edited to add an area.
#include <memory>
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

// Registers one default-made value of each state type, in order; the first error wins.
template <NamedState... T>
Status manage_new(AppContext& ctx) {
  Status status = ok();
  ((status = status ? ctx.states.manage(std::make_shared<T>()) : status), ...);
  return status;
}

}  // namespace torvanel::host
