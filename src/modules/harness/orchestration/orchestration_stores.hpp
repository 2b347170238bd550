#pragma once
// The stores of multi-agent orchestration shared through HarnessState: background jobs and
// schedules (declared in jobs/), todo lists and team boards (declared in team/). Each starts
// empty, with a lock of its own; their owner adds the records and operations.
#include <filesystem>
#include <mutex>
#include <optional>

#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/jobs/schedule_store.hpp"
#include "modules/harness/team/team_store.hpp"

namespace torvanel::harness {

// Session id -> its todo list.
struct TodoStore {
  std::mutex mutex;
};

}  // namespace torvanel::harness
