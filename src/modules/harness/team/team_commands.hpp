#pragma once
// The interface's view and switch of a session tree's team board. Both take any session of
// the tree (a subagent's too) and answer the root's board, deleted tasks left out.
#include <array>

#include "host/command.hpp"

namespace torvanel::harness {

// {"sessionId"} -> the board; a tree without one gets a new board in memory, nothing saved.
host::Answer harness_get_team_state(const host::Invocation& inv);
// {"sessionId", "enabled"} -> the board after the switch, which is always saved.
host::Answer harness_set_team_mode(const host::Invocation& inv);

// The first call for a board reads its file, and the switch writes it: the pool.
inline constexpr std::array<host::CommandRow, 2> kTeamCommands{{
    {"harness_get_team_state", host::Placement::Pool, host::answer<harness_get_team_state>},
    {"harness_set_team_mode", host::Placement::Pool, host::answer<harness_set_team_mode>},
}};

}  // namespace torvanel::harness
