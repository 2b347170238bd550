#pragma once
// The per-session flags the page keeps in "session-state.json" (the back end only reads the
// file, at each turn start) and the store that holds what was last read.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace torvanel::harness {

struct SessionFlags {
  bool plan_mode = false;
  std::uint64_t plan_revision = 0;
  std::optional<std::string> goal_id;
  std::optional<std::string> workspace_override;  // the root for a turn that names none
};

constexpr auto json_fields(jsonrecord::Of<SessionFlags> r) {
  using R = SessionFlags;
  return r.table("SessionFlags", r.field("planMode", &R::plan_mode), r.given("planRevision", &R::plan_revision),
                 r.field("goalId", &R::goal_id), r.field("workspaceOverride", &R::workspace_override));
}

// The flags by session id and the file they were last read from, each behind its own lock.
struct SessionFlagsStore {
  std::mutex flags_mutex;
  std::map<std::string, SessionFlags> flags;
  std::mutex path_mutex;
  std::optional<std::filesystem::path> path;
};

}  // namespace torvanel::harness
