#pragma once
// The stores of multi-agent orchestration shared through HarnessState: background jobs and
// schedules (declared in jobs/), todo lists and team boards. Each starts empty, with a lock
// of its own; their owner adds the records and operations.
#include <filesystem>
#include <mutex>
#include <optional>

#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/jobs/schedule_store.hpp"

namespace torvanel::harness {

// Session id -> its todo list.
struct TodoStore {
  std::mutex mutex;
};

// The shared team task boards: one lock around the harness data folder (set once,
// init_harness_dir) and the boards loaded so far.
struct TeamStore {
  std::mutex mutex;
  std::optional<std::filesystem::path> harness_dir;
};

}  // namespace torvanel::harness
