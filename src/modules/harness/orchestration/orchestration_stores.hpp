#pragma once
// The stores of multi-agent orchestration shared through HarnessState: background jobs and
// schedules (declared in jobs/), todo lists and team boards (declared in team/). Each starts
// empty, with a lock of its own; their owner adds the records and operations.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/harness/jobs/job_store.hpp"
#include "modules/harness/jobs/schedule_store.hpp"
#include "modules/harness/team/team_store.hpp"

namespace torvanel::harness {

// One entry of a session's checklist; status and priority are the agent's own words.
struct TodoItem {
  std::string id;
  std::string content;
  std::string status;
  std::optional<std::string> priority;
};

// Session id -> its todo list, in memory only: the interface keeps its own copy.
struct TodoStore {
  std::mutex mutex;
  std::map<std::string, std::vector<TodoItem>, std::less<>> by_session;
};

}  // namespace torvanel::harness
