#pragma once
// One team task board: its tasks as stored (the board file is exactly a PersistedTeam), the
// views agents and the interface see (owner, readiness, write-scope warnings), and the two
// checks every change runs: write-scope normalisation and dependency validation.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace torvanel::harness {

enum class TeamTaskStatus : std::uint8_t { Pending, InProgress, Completed, Deleted };

inline constexpr std::array<std::string_view, 4> kTeamTaskStatusNames = {"pending", "in_progress", "completed",
                                                                         "deleted"};
// How messages print a status.
inline constexpr std::array<std::string_view, 4> kTeamTaskStatusWords = {"Pending", "InProgress", "Completed",
                                                                         "Deleted"};

inline std::string_view wire_name(TeamTaskStatus s) { return kTeamTaskStatusNames[static_cast<std::size_t>(s)]; }
inline std::string_view display_word(TeamTaskStatus s) { return kTeamTaskStatusWords[static_cast<std::size_t>(s)]; }
inline ordered_json to_json(TeamTaskStatus s) { return std::string(wire_name(s)); }

struct TeamTaskSnapshot {
  std::string id;  // "task-<n>"
  std::uint64_t revision = 1;
  std::string subject;      // trimmed, never empty
  std::string description;  // trimmed, never empty
  TeamTaskStatus status = TeamTaskStatus::Pending;
  std::optional<std::string> owner_id;    // the owning agent's session id
  std::optional<std::string> owner_name;  // its agent path ("root" for the root agent)
  std::vector<std::string> blocked_by;
  std::vector<std::string> write_scopes;  // normalised
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
};

constexpr auto json_fields(jsonrecord::Of<TeamTaskSnapshot> r) {
  using R = TeamTaskSnapshot;
  return r.table("TeamTaskSnapshot", r.field("id", &R::id), r.field("revision", &R::revision),
                 r.field("subject", &R::subject), r.field("description", &R::description),
                 r.field("status", &R::status), r.field("ownerId", &R::owner_id), r.field("ownerName", &R::owner_name),
                 r.defaulted("blockedBy", &R::blocked_by), r.defaulted("writeScopes", &R::write_scopes),
                 r.field("createdAtMs", &R::created_at_ms), r.field("updatedAtMs", &R::updated_at_ms));
}

// One board, and the whole content of its file.
struct PersistedTeam {
  std::string team_id;  // the key the board was made for; names its file
  bool enabled = false;
  std::uint64_t next_task_number = 1;
  std::vector<TeamTaskSnapshot> tasks;  // every task ever made, deleted ones too, in creation order
};

constexpr auto json_fields(jsonrecord::Of<PersistedTeam> r) {
  using R = PersistedTeam;
  return r.table("PersistedTeam", r.field("teamId", &R::team_id), r.field("enabled", &R::enabled),
                 r.field("nextTaskNumber", &R::next_task_number), r.field("tasks", &R::tasks));
}

// A new board: switched off, numbering from 1, no tasks.
PersistedTeam new_team(std::string key);

struct TeamTaskView {
  std::string id;
  std::uint64_t revision = 0;
  std::string subject;
  std::string description;
  TeamTaskStatus status = TeamTaskStatus::Pending;
  std::optional<std::string> owner;  // the owner's name, else its id
  std::optional<std::string> owner_id;
  std::optional<std::string> owner_name;
  std::vector<std::string> blocked_by;
  std::vector<std::string> write_scopes;
  bool ready = false;
  std::vector<std::string> write_scope_warnings;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
};

constexpr auto json_fields(jsonrecord::Of<TeamTaskView> r) {
  using R = TeamTaskView;
  return r.table("TeamTaskView", r.field("id", &R::id), r.field("revision", &R::revision),
                 r.field("subject", &R::subject), r.field("description", &R::description),
                 r.field("status", &R::status), r.field("owner", &R::owner), r.field("ownerId", &R::owner_id),
                 r.field("ownerName", &R::owner_name), r.field("blockedBy", &R::blocked_by),
                 r.field("writeScopes", &R::write_scopes), r.field("ready", &R::ready),
                 r.field("writeScopeWarnings", &R::write_scope_warnings), r.field("createdAtMs", &R::created_at_ms),
                 r.field("updatedAtMs", &R::updated_at_ms));
}

struct TeamView {
  std::string team_id;
  bool enabled = false;
  std::uint64_t next_task_number = 1;
  std::vector<TeamTaskView> tasks;  // every task that is not deleted, in board order
};

constexpr auto json_fields(jsonrecord::Of<TeamView> r) {
  using R = TeamView;
  return r.table("TeamView", r.field("teamId", &R::team_id), r.field("enabled", &R::enabled),
                 r.field("nextTaskNumber", &R::next_task_number), r.field("tasks", &R::tasks));
}

// The three written forms: the file (pretty, declared order), the commands' answer (declared
// order; the dispatcher writes it compactly), and the tools' values (members byte-sorted).
std::string team_file_text(const PersistedTeam& board);
ordered_json write_team_view_json(const TeamView& view);
json team_state_to_json(const TeamView& view);
json team_task_view_to_json(const TeamTaskView& view);

// A board file's text, read strictly: the four board fields and each task's required fields
// must be there with their types (non-negative integers, one of the four status names), a key
// named twice or any text after the object refuses the whole file; unknown keys are skipped.
Result<PersistedTeam> parse_team_file(std::string_view text);

// True when every id names a completed task (the first task with that id, of any status); a
// missing id gives false, an empty list true.
bool blockers_completed(const std::vector<TeamTaskSnapshot>& board_tasks, const std::vector<std::string>& blocker_ids);

// Two normalised scopes that touch: either is ".", they are equal, or one is the other's
// parent folder.
bool write_scopes_overlap(std::string_view a, std::string_view b);

TeamTaskView build_task_view(const std::vector<TeamTaskSnapshot>& board_tasks, const TeamTaskSnapshot& task);
TeamView build_team_view(const PersistedTeam& board);

struct TeamTaskFilter {
  std::optional<TeamTaskStatus> status;
  std::optional<std::string> owner_id;  // matches ownerId only
  std::optional<bool> unowned;
  std::optional<bool> ready;
};

// The views of the tasks that are not deleted and pass every given filter, in board order.
std::vector<TeamTaskView> filter_task_views(const PersistedTeam& board, const TeamTaskFilter& filter);

// Each entry trimmed, backslashes made slashes, leading "./" and trailing "/" dropped ("" and
// "." become "."), duplicates dropped in first-seen order. Empty, absolute, drive-qualified
// and ".."-holding entries are refused with TEAM_INVALID_WRITE_SCOPE texts quoting the raw
// entry; the first refusal wins.
Result<std::vector<std::string>> normalize_write_scopes(const std::vector<std::string>& raw);

// The board's dependencies with `candidate` put in place of the task with its id (or added):
// every live task's blockers must name live tasks other than itself, once each, without a
// cycle. Tasks are checked in board order (the candidate last when it is new), so the id a
// failure names does not vary from run to run.
Status validate_task_dependencies(const std::vector<TeamTaskSnapshot>& board_tasks, const TeamTaskSnapshot& candidate);

}  // namespace torvanel::harness

namespace torvanel::jsonread {
template <>
struct Reader<harness::TeamTaskStatus> {
  static Result<harness::TeamTaskStatus> read(const json& value);
};
}  // namespace torvanel::jsonread
