#pragma once
// The stores of multi-agent orchestration shared through HarnessState: background jobs,
// schedules, todo lists and team boards. Each starts empty, with a lock of its own; their
// owner adds the records and operations.
#include <filesystem>
#include <mutex>
#include <optional>

namespace torvanel::harness {

struct JobStore {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
};

struct ScheduleStore {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
};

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
