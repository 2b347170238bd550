#pragma once
// The team board's task operations as the four team tools use them: create, get, a
// compare-and-set update for each action, the filtered and paged list, and the board switch.
// Each takes the store's lock itself, loads the key's board, and saves every accepted change
// before it lets go; a refusal changes nothing and saves nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "modules/harness/team/team_store.hpp"

namespace torvanel::harness {

enum class TeamTaskAction : std::uint8_t { Claim, Release, Edit, SetDependencies, Complete, Reopen, Reassign, Delete };

inline constexpr std::array<std::string_view, 8> kTeamTaskActionNames = {
    "claim", "release", "edit", "set_dependencies", "complete", "reopen", "reassign", "delete"};

// The action a tool names, none for any other text.
std::optional<TeamTaskAction> parse_team_task_action(std::string_view text);
// The status filter a list names: pending, in_progress or completed (exactly); none, and so
// no filter, for any other text.
std::optional<TeamTaskStatus> parse_team_task_status(std::string_view text);

struct TeamTaskUpdate {
  std::string task_id;
  std::uint64_t expected_revision = 0;
  TeamTaskAction action = TeamTaskAction::Claim;
  std::optional<std::string> subject;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> blocked_by;
  std::optional<std::vector<std::string>> write_scopes;
  std::optional<std::string> owner_id;    // reassign: the new owner's session id
  std::optional<std::string> owner_name;  // and its agent path
};

// Who asks: the caller's session id and agent path, and whether it is the tree's root agent.
struct TeamCaller {
  std::string session_id;
  std::string agent_path;
  bool is_root = false;
};

// An accepted change: the task and the whole board after it.
struct TeamChange {
  TeamTaskView task;
  TeamView team;
};

struct TeamListRequest {
  TeamTaskFilter filter;
  std::uint64_t cursor = 0;
  std::uint64_t limit = 50;  // 0 is taken as 1, more than 100 as 100
};

struct TeamTaskPage {
  std::vector<TeamTaskView> tasks;
  bool has_more = false;
  std::uint64_t next_cursor = 0;
};

Result<TeamView> set_team_enabled(TeamStore& store, std::string_view key, bool enabled);
// The board without a change (and without a save).
TeamView get_team_view(TeamStore& store, std::string_view key);

Result<TeamChange> handle_team_task_create(TeamStore& store, std::string_view key, std::string_view subject,
                                           std::string_view description, std::vector<std::string> blocked_by,
                                           const std::vector<std::string>& write_scopes);
// Deleted tasks answer too.
Result<TeamTaskView> handle_team_task_get(TeamStore& store, std::string_view key, std::string_view task_id);
Result<TeamChange> handle_team_task_update(TeamStore& store, std::string_view key, const TeamCaller& caller,
                                           const TeamTaskUpdate& update);
TeamTaskPage handle_team_task_list(TeamStore& store, std::string_view key, const TeamListRequest& request);

}  // namespace torvanel::harness
