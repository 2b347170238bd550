#pragma once
// A child whose lane is an external ACP agent ("acp:<agent id>") runs no turn loop: each run
// sends its task to the agent as one prompt and waits for the agent's turn to end, forwarding
// the child's cancel to the agent. A child without a lane worktree holds the write lane of
// its lane folder for the whole run; one with a worktree merges it back afterwards (write
// lane first, then the repository's lane lock) or throws it away. Every end, the early ones
// included (no registry, an unknown agent, a failed connection, a cancel before the agent was
// ready), is recorded through complete_child_run and reported on the parent's stream like any
// child's, so no child is left looking as if it still ran.
//
// The harness does not link the ACP client: the ACP area registers an AcpLaneRegistry with
// the application, and the lane reaches the agent only through it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/harness/subagents/child_driver.hpp"
#include "modules/harness/subagents/child_runs.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kNoAcpRegistry = "ACP registry is unavailable in this build.";
inline constexpr std::string_view kUnknownLaneAgent = "Unknown ACP agent '{}'.";

// One prompt turn of a child on its agent.
struct AcpLaneTurn {
  std::string child_id;  // the turn's session id in events and the record it updates
  std::string agent_id;
  std::string prompt;
  std::optional<std::string> acp_session_id;  // the agent's session to continue
  std::string working_folder;
  PermissionMode permission_mode = PermissionMode::ApproveSafe;
  // The records that keep the agent's session id ("acp-session-ready"), and the parent's
  // stream, which hears the agent's tool calls as "subagent" progress parts.
  std::shared_ptr<SubagentRegistry> children;
  std::function<void(const json&)> parent_events;
};

// One started agent, for one run.
class AcpLaneConnection {
 public:
  virtual ~AcpLaneConnection() = default;  // stops the agent
  // ACP initialisation; blocks until the agent answers, fails or is stopped.
  virtual Status initialize() = 0;
  // Runs the turn to its end on the calling thread: the agent's reply text (its message
  // chunks joined, possibly empty), or the turn's error text.
  virtual Result<std::string> run_prompt_turn(const AcpLaneTurn& turn) = 0;
  // The child's cancel, from any thread and without waiting: a turn whose session is open
  // gets session/cancel; an agent not ready yet is stopped (its wait then fails).
  virtual void request_cancel() = 0;
};

// The application's ACP agents as a lane uses them.
class AcpLaneRegistry {
 public:
  static constexpr std::string_view kStateName = "AcpLaneRegistry";
  virtual ~AcpLaneRegistry() = default;
  // Whether an agent (stored or built in) has exactly this id.
  virtual bool has_agent(std::string_view agent_id) = 0;
  // Starts the agent's process in `working_folder` (no waiting for it); the launch error text.
  virtual Result<std::shared_ptr<AcpLaneConnection>> start(std::string_view agent_id,
                                                           const std::string& working_folder) = 0;
};

// The run's working folder: the candidate when it is a directory, else the parent's
// workspace root when it is not blank, else ".".
std::string acp_working_folder(const std::string& candidate, const std::string& workspace_root);

// What a run sends: a follow-up's text, else the objective with the messages the child's
// inbox holds (a resumed run's wake-up messages) after it, in the turn loop's wording.
std::string acp_run_prompt(const ChildRun& run);

// Drives one prepared run on an ACP lane to its end (see above).
ChildRunResult run_acp_child(ChildRun& run, const ChildLaneOps& ops = {});

// The run body for start_child_run.
ChildRunBody acp_lane_run_body(ChildLaneOps ops = {});

}  // namespace torvanel::harness
