#pragma once
// A plain task list kept for the life of the process: created, listed newest first, changed
// and removed through four commands. Nothing is written to disk.
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json_record.hpp"
#include "host/command.hpp"

namespace torvanel::tasks {

// Six texts, none validated.
struct TaskRecord {
  std::string id;
  std::string title;
  std::string description;
  std::string status;  // "pending" when created
  std::string priority;
  std::string created_at;  // decimal milliseconds since the epoch
};

constexpr auto json_fields(jsonrecord::Of<TaskRecord> r) {
  using R = TaskRecord;
  return r.table("TaskRecord", r.field("id", &R::id), r.field("title", &R::title),
                 r.field("description", &R::description), r.field("status", &R::status),
                 r.field("priority", &R::priority), r.field("createdAt", &R::created_at));
}

struct TaskStoreState {
  static constexpr std::string_view kStateName = "TaskStoreState";
  std::mutex mutex;
  std::map<std::string, TaskRecord> tasks;  // by id
};

// () -> every task, createdAt descending (byte-wise).
host::Answer task_list(const host::Invocation& inv);
// {"id", "title", "description", "priority"} -> the new task; one with the same id is
// replaced whole.
host::Answer task_create(const host::Invocation& inv);
// {"id", "status"?, "priority"?} -> the task as it now is, or "Task not found: <id>".
host::Answer task_update(const host::Invocation& inv);
// {"id"} -> null, whether or not there was such a task.
host::Answer task_cancel(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 4> kTaskCommands{{
    {"task_list", host::Placement::Inline, host::answer<task_list>},
    {"task_create", host::Placement::Inline, host::answer<task_create>},
    {"task_update", host::Placement::Inline, host::answer<task_update>},
    {"task_cancel", host::Placement::Inline, host::answer<task_cancel>},
}};

}  // namespace torvanel::tasks
