#pragma once
// The interface's access to child sessions and the cancel paths: listing a session's children,
// loading one with its history, interrupting one, and stopping a whole session with every
// agent below it. The records are the registry's; a parent's children file is read the first
// time the list or the load asks for that parent.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "host/command.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"

namespace torvanel::harness {

// The child's record when it belongs to `session_id` as its parent or as the root of
// its tree (the parent's children file read first when needed), else none. The one look-up of
// a child by the session that asks for it.
std::optional<ChildSessionRecord> find_child_record_for_session(SubagentRegistry& registry,
                                                                std::string_view parent_session_id,
                                                                std::string_view child_id);

// Interrupts every agent in memory below the session (by root, parent or ancestor); each
// interrupt's error is dropped.
void cancel_child_agents(SubagentRegistry& registry, std::string_view session_id);

// The record is the agent `name` of the tree `root_session_id` (exact bytes both).
bool same_agent_key(const ChildSessionRecord& record, std::string_view root_session_id, std::string_view name);

// {"parentSessionId"} -> its children's records without history, newest first.
host::Answer harness_list_child_sessions(const host::Invocation& inv);
// {"parentSessionId", "childId"} -> the record with its history.
host::Answer harness_load_child_session(const host::Invocation& inv);
// {"parentSessionId", "childId"} -> {"status": "cancelled", ids, "wasRunning", "child"}.
host::Answer harness_cancel_child_session(const host::Invocation& inv);
// {"sessionId"} -> whether a turn of the session was running; the stop marker is written
// and the session's agents interrupted either way.
host::Answer harness_cancel_session(const host::Invocation& inv);

// Children files and the stop marker are files: the pool.
inline constexpr std::array<host::CommandRow, 4> kChildSessionCommands{{
    {"harness_cancel_child_session", host::Placement::Pool, host::answer<harness_cancel_child_session>},
    {"harness_cancel_session", host::Placement::Pool, host::answer<harness_cancel_session>},
    {"harness_list_child_sessions", host::Placement::Pool, host::answer<harness_list_child_sessions>},
    {"harness_load_child_session", host::Placement::Pool, host::answer<harness_load_child_session>},
}};

}  // namespace torvanel::harness
