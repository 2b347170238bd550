/*
 * Four command handlers share one mutex-guarded map held in the host's state. Each fetches the
 * store and reads its arguments before taking the lock, so a bad argument returns early with the
 * map untouched.
 */
#include "modules/tasks/task_store.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"

namespace torvanel::tasks {

host::Answer task_list(const host::Invocation& inv) {
  auto store = TRY(inv.state<TaskStoreState>());
  std::vector<TaskRecord> copies;
  {
    // Copying under the lock lets the sort and the JSON writing run without blocking the other
    // commands.
    std::lock_guard lock(store->mutex);
    for (const auto& [id, task] : store->tasks) copies.push_back(task);
  }
  // Compares text, which is newest first while the millisecond counts have equally many digits.
  // Tasks of the same millisecond stay in map order, by id.
  std::stable_sort(copies.begin(), copies.end(),
                   [](const TaskRecord& a, const TaskRecord& b) { return a.created_at > b.created_at; });
  return jsonrecord::write(copies);
}

host::Answer task_create(const host::Invocation& inv) {
  auto store = TRY(inv.state<TaskStoreState>());
  TaskRecord task;
  task.id = TRY(inv.arg<std::string>("id"));
  task.title = TRY(inv.arg<std::string>("title"));
  task.description = TRY(inv.arg<std::string>("description"));
  task.priority = TRY(inv.arg<std::string>("priority"));
  task.status = "pending";
  // A clock before 1970 gives "0", so the text never has a minus sign.
  task.created_at = fmt::format("{}", std::max<std::int64_t>(now_unix_ms(), 0));
  std::lock_guard lock(store->mutex);
  store->tasks.insert_or_assign(task.id, task);
  return jsonrecord::write(task);
}

host::Answer task_update(const host::Invocation& inv) {
  auto store = TRY(inv.state<TaskStoreState>());
  auto id = TRY(inv.arg<std::string>("id"));
  auto status = TRY(inv.arg<std::optional<std::string>>("status"));
  auto priority = TRY(inv.arg<std::optional<std::string>>("priority"));
  std::lock_guard lock(store->mutex);
  auto it = store->tasks.find(id);
  if (it == store->tasks.end()) return fail(fmt::format("Task not found: {}", id));
  // An omitted field keeps its value; with neither given, the task comes back unchanged.
  if (status) it->second.status = std::move(*status);
  if (priority) it->second.priority = std::move(*priority);
  return jsonrecord::write(it->second);
}

host::Answer task_cancel(const host::Invocation& inv) {
  auto store = TRY(inv.state<TaskStoreState>());
  auto id = TRY(inv.arg<std::string>("id"));
  std::lock_guard lock(store->mutex);
  store->tasks.erase(id);
  return ordered_json(nullptr);
}

}  // namespace torvanel::tasks
