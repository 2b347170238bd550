#pragma once
// The orchestration tools a turn offers its model: start, fork and delegate to subagents,
// message, wait for and interrupt the agents of one collaboration tree, list the tree and the
// lanes a subagent may run on, and share the tree's team task board. The state lives in the
// subagent registry and the team store; this is the layer that reads the arguments, applies
// defaults and limits, and shapes results and error texts. Nothing is raised: every failure
// is an outcome with `ok` false.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "modules/harness/loop_driver/turn_loop.hpp"
#include "modules/harness/subagents/child_runs.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kSubagentDeliveryParagraph =
    "Your final answer is delivered automatically if your parent is still online. Include the result and relevant "
    "evidence in that answer; the parent does not receive your full transcript or intermediate tool outputs. If your "
    "last action is send_message to your parent, the completion notice omits your final answer.";

// Where a child's runs go: the program's run bodies by default; tests put their own.
struct ChildRunBodies {
  ChildRunBody route_lane;  // none: the model-lane driver over the program's turn loop
  ChildRunBody acp_lane;    // none: the ACP-lane driver (run_acp_child)
};

// One orchestration call of the turn `caller`; `completed` is the conversation before the
// assistant message that made it (a fork's first conversation).
ToolOutcome dispatch_orchestration_tool(const ToolCallSpec& call, const TurnLoopInput& caller,
                                        std::span<const ChatMessage> completed, const ChildRunBodies& bodies = {});

// A target name as the tools take it: "root", "parent", a session id of the caller's tree, a
// tree path, a direct child's name, or a name that only one agent of the tree has.
Result<std::string> resolve_agent_name(SubagentRegistry& registry, std::string_view caller_agent_id,
                                       std::string_view name);

// wait_agent's time-out: a non-negative integer clamped into 1000..300000 ms, else 30000 ms.
std::chrono::milliseconds wait_agent_timeout(const json& arguments);

// The lane a new child runs on: an "acp:" model, a model id resolved with the turn's keys, a
// read-only role's first resolvable lane model under the "auto"/"max" policies, or the
// caller's own route.
Result<ChildLane> choose_child_lane(const json& arguments, const TurnLoopInput& caller, std::string_view role);

// One agent of a tree as list_agents shows it.
struct AgentTreeEntry {
  std::string name;  // "root", or the child's tree path
  bool running = false;
  std::optional<std::string> description;
  std::uint64_t depth = 0;
  std::string child_session_id;
};

struct AgentTree {
  std::uint64_t running = 0;
  std::uint64_t limit = 0;
  std::vector<AgentTreeEntry> entries;  // the root first, then by createdAt, depth and path
};

AgentTree list_agent_tree(SubagentRegistry& registry, std::string_view caller_agent_id);
json agent_entries_to_json(const std::vector<AgentTreeEntry>& entries);
// list_subagent_models' answer for the turn.
json list_subagent_models(const TurnLoopInput& caller);

// Whether the board of the session's tree is switched on.
bool is_team_enabled(const HarnessState& state, std::string_view session_id);

}  // namespace torvanel::harness
