#pragma once
// Starting one run of a child agent, and the routes child lanes run on.
//
// start_child_run marks the record and the agent entry running, emits the "subagent" started
// part on the parent's stream, chooses the run's workspace (a lane worktree for a role that
// may write) and builds the child's turn from the parent's; then it hands the prepared run
// to a run body on the blocking pool. The body is the caller's: the model-lane driver and the
// ACP-lane driver plug in there, tests inject their own. The slot travels with the run and
// is given back when the body returns (or at once when no run starts).
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "host/invocation.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/lanes/lanes.hpp"
#include "modules/harness/loop_driver/turn_loop.hpp"
#include "modules/harness/messages.hpp"
#include "modules/harness/model_router/route.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"

namespace torvanel::harness {

// What a child run executes on: a connected ACP agent ("acp:<agentId>") or a model route.
// The label is what the child's record keeps as its model id: "acp:<agentId>", or the model
// id that resolved to `route` (not the route's wire name, which would resolve elsewhere).
struct ChildLane {
  std::optional<std::string> acp_agent_id;  // set: the ACP lane; `route` is then unused
  ProviderRoute route;
  std::string label;
};

// Which child runs, on what, and how its end is reported: given by the caller of
// start_child_run and handed on to the run unchanged.
struct ChildRunSpec {
  std::string child_id;
  std::string name;
  std::string path;
  std::string role;
  std::string objective;
  ChildLane lane;
  bool notify_parent = false;  // post a completion notice into the parent's inbox at the end
  bool resumed = false;        // false for the first run after a spawn
  std::optional<std::string> acp_session_id;
  // What an ACP lane sends as its prompt instead of the objective (a follow-up's text).
  std::optional<std::string> acp_prompt;
};

// The agent an "acp:<agent>" model id names (trimmed); none for any other id or a blank agent.
std::optional<std::string> acp_agent_of_model(std::string_view model_id);

// The spec of a stored child's next run: its record's names, role, objective and ACP session.
ChildRunSpec resumed_run_spec(const ChildSessionRecord& record, ChildLane lane, bool notify_parent);

// One prepared run, as the run body receives it.
struct ChildRun {
  TurnLoopInput turn;  // the child's turn: route, settings, workspace, depth, history, cancel ...
  ChildRunSpec spec;
  // The parent's workspace root text, "." when it has none: the key of the write lane.
  std::string parent_workspace;
  std::optional<LaneWorktree> worktree;  // the run works there (and merges back) when set
  bool write_mode = false;               // the role may write
  bool lane_missing = false;             // a writing run without a worktree
  std::uint32_t runs = 0;                // the record's count, this run included
  SubagentSlot slot;
};

// What a run gives back: the turn's outcome, or its failure text.
using ChildRunResult = Result<TurnOutcome>;
// Runs the child's turn to its end on the calling (blocking-pool) thread.
using ChildRunBody = std::function<ChildRunResult(ChildRun& run)>;
// The started run; a spawning call that waits reads it, others drop it.
using ChildRunHandle = std::shared_future<ChildRunResult>;

struct StartChildRunRequest {
  ChildRunSpec spec;
  std::vector<ChatMessage> history;
  SubagentSlot slot;  // taken by the caller for this run
  ChildRunBody body;
  // Refuse (as for a child without a record) when the record is running already: checked
  // under the registry lock that marks it running, so two starts never share one record.
  bool refuse_running = false;
};

// The started run, or none (the slot given back, nothing changed) when the child has no
// record, its record runs and `refuse_running` is set, or its lane is an ACP agent and the parent has no application
// handle. The parent context's `app`, `state`, `sink`, route, settings, keys, workspace root and depths are what the
// child inherits.
std::optional<ChildRunHandle> start_child_run(const TurnLoopInput& parent, StartChildRunRequest request);

// The route of a lane model: its provider's key from the turn's provider keys (trimmed, when
// not blank), else the parent's key when the provider is the parent's; a provider-keys entry
// for the resolved route's provider replaces the key. Resolution errors are the result.
Result<ProviderRoute> resolve_lane_model_route(const host::AppContext* app, std::string_view model_id,
                                               const LocalProviderSettings& settings, std::string_view parent_provider,
                                               const std::optional<std::string>& parent_api_key,
                                               const std::map<std::string, std::string>& provider_keys);
// The lane route of `model_id` with the parent turn's settings and keys; none without a model
// id or when it does not resolve.
std::optional<ProviderRoute> resolve_child_lane_route(const std::optional<std::string>& model_id,
                                                      const TurnLoopInput& parent);
ProviderRoute child_route_or_parent_route(std::optional<ProviderRoute> route, const TurnLoopInput& parent);
// The first id of the list (trimmed, not blank, not the parent's model) that resolves to a
// route with a key or a local endpoint.
std::optional<ProviderRoute> first_resolvable_fallback_route(const std::vector<std::string>& model_ids,
                                                             const TurnLoopInput& parent);
// The provider ids of the keys that are not blank, in byte order; and their list entries
// ({"provider", "available": true}, "current" for the parent route's provider).
std::vector<std::string> collect_lane_model_ids(const std::map<std::string, std::string>& provider_keys);
std::vector<json> lane_model_entries(const std::vector<std::string>& provider_ids, const ProviderRoute& parent_route);

}  // namespace torvanel::harness
