#include "app/launch_commands.hpp"

#include "app/launch.hpp"

namespace torvanel::app {

Result<json> get_launch_dir(const host::Invocation& inv) {
  auto state = TRY(inv.state<LaunchDir>());
  std::optional<std::string> taken;
  {
    std::lock_guard lock(state->mutex);
    taken = std::exchange(state->value, std::nullopt);
  }
  return taken ? json(*taken) : json(nullptr);
}

Result<json> get_launch_files(const host::Invocation& inv) {
  auto state = TRY(inv.state<LaunchFiles>());
  std::vector<std::string> taken;
  {
    std::lock_guard lock(state->mutex);
    taken = std::exchange(state->value, {});
  }
  return json(taken);
}

Result<json> is_headless_mode(const host::Invocation& inv) {
  auto state = TRY(inv.state<HeadlessMode>());
  return json(state->value);
}

}  // namespace torvanel::app
