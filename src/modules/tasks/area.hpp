#pragma once
// The task list area as the application picks it up: its rows and its shared state.
#include "host/area.hpp"
#include "modules/tasks/task_store.hpp"

namespace torvanel::tasks {

constexpr auto commands() { return kTaskCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  return host::manage_new<TaskStoreState>(ctx);
}

}  // namespace torvanel::tasks
