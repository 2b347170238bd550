#pragma once
// One agent turn, step by step: each step injects queued steering, picks the step's tools,
// compacts the history when it is full, streams one model call and, when the model asked for
// tools, runs a tool phase. A final answer may be pushed on (auto-continue) at most twice
// after tool use. An authentication or configuration failure falls back once to the caller's
// fallback route; a rate limit only marks the model. The turn ends with a finish event
// carrying usage and cost, on cancellation, or with an error text a user can read.
//
// The loop blocks its thread for the whole turn (the model calls and the tool phases): run
// it on the blocking pool. Cancelling from another thread ends the model call at once.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/result.hpp"
#include "host/invocation.hpp"
#include "modules/harness/context/section_sources.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/llm/stream_client.hpp"
#include "modules/harness/loop_driver/running_turns.hpp"
#include "modules/harness/loop_driver/system_prompt.hpp"
#include "modules/harness/loop_driver/tool_phase.hpp"
#include "modules/harness/loop_driver/turn_events.hpp"
#include "modules/harness/messages.hpp"
#include "modules/harness/model_router/provider_settings.hpp"
#include "modules/harness/model_router/route.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"
#include "modules/harness/tools/catalogue.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kAutoContinueNudge =
    "Do not defer or ask permission for straightforward follow-up work. Execute any remaining edits or verification "
    "directly and report the final result.";
inline constexpr std::string_view kEmptyResponseText =
    "The model returned an empty response: no text, no tool call, no tokens. This is usually a provider hiccup \u2014 "
    "retry the turn.";
inline constexpr std::string_view kNoAnswerText =
    "The turn ended without an answer: the model produced no text. This is usually a provider hiccup \u2014 retry "
    "the turn.";
inline constexpr std::string_view kCeilingNotice =
    "Paused at the safety ceiling for this turn \u2014 the work is not finished. Say continue and I'll pick it up "
    "from here.";
inline constexpr std::string_view kCeilingPartId = "txt-ceiling";

// At most this many auto-continues per turn.
inline constexpr std::uint32_t kMaxAutoContinues = 2;
// The tail of a final answer that the auto-continue phrases are looked for in.
inline constexpr std::size_t kAutoContinueTailBytes = 700;

// What the loop calls that lives elsewhere: the tool gate, the orchestration dispatch, the
// sources of the tool list and of the prompt's context sections, and the model call's limits.
struct TurnLoopInput;
// Runs one orchestration call of the turn `caller` (as it stands at the call); `snapshot` is
// the conversation before the assistant message that made the call.
using OrchestrationTools = std::function<ToolOutcome(const ToolCallSpec& call, const TurnLoopInput& caller,
                                                     std::span<const ChatMessage> snapshot)>;

struct TurnServices {
  // The ordinary tools; none: no ordinary tool is offered and every call of one answers the
  // unknown-tool outcome.
  ToolGate gate;
  // The orchestration tools; none: none is offered, and a call answers the unknown-tool outcome.
  OrchestrationTools orchestration;
  // The catalogue's other owners; used only while there is a gate.
  CatalogueSources catalogue;
  ContextSectionSources context;
  StreamLimits limits{};
};

// The services a turn of the program runs with.
TurnServices product_turn_services();

struct TurnLoopInput {
  std::string agent_id;
  std::string session_id;
  std::vector<std::string> ancestors;
  std::string agent_name = "root";
  ProviderRoute route;
  // The model id that resolved to `route` ("ollama:llama3" where the route says "llama3");
  // none: the route's model.
  std::optional<std::string> model_id;
  LocalProviderSettings local_settings;
  std::vector<ChatMessage> messages;
  std::vector<std::string> allowed_roots;
  std::optional<std::string> delegated_by;
  std::optional<std::string> mutation_turn_id;
  std::optional<std::string> role;  // none: the root persona
  std::optional<std::string> lane_policy;
  std::optional<std::string> workspace_root;
  std::optional<std::string> bot_id;
  std::optional<ProviderRoute> fallback_route;  // used at most once
  // The model id that resolved to `fallback_route`; none: its route's model. A fallback makes
  // it the turn's `model_id` (and a child's lane label).
  std::optional<std::string> fallback_model_id;
  std::optional<std::string> system_prompt;
  std::optional<std::string> thinking_level;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::shared_ptr<const std::vector<std::string>> lane_models = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<const std::map<std::string, std::string>> provider_keys =
      std::make_shared<std::map<std::string, std::string>>();
  std::uint64_t subagent_depth = 0;
  std::uint64_t max_subagent_depth = 2;
  bool can_ask_approval = true;
  bool from_control_plane = false;  // as the request's; a child run's as its parent's
  SandboxMode sandbox_mode = SandboxMode::WorkspaceWrite;
  PermissionMode permission_mode = PermissionMode::ApproveSafe;
  CompactionMode compaction_mode = CompactionMode::Balanced;
  HarnessState state;
  host::AppContext* app = nullptr;
  TurnSink sink;
  CancelToken cancel;
  std::shared_ptr<SteerQueue> steer_queue = std::make_shared<SteerQueue>();
  std::shared_ptr<std::atomic<bool>> compaction_request = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string> child_agent_id;  // none: a root run
};

struct TurnOutcome {
  std::string text;  // the last non-empty assistant text (with the ceiling notice in a root run)
  std::vector<ChatMessage> messages;
  std::uint32_t iterations = 0;
  std::uint32_t tool_calls = 0;
  bool cancelled = false;
};

// An inbox item as the model reads it: an agent's message with its sender, steering marked as
// the user's, a completion notice as it is.
std::string inbox_message_text(InboxMessage item);

// The step ceiling of a profile: five times its step base, saturating.
std::uint64_t step_ceiling(const RoleProfile& profile);

// Whether a final answer after tool use should be pushed on (the counter and run-kind rules
// are the caller's): a blank text continues; else the last paragraph's last 700 bytes,
// lower-cased, decide: blocker phrases stop, then done phrases stop, then permission and
// pending-work phrases continue; anything else stops.
bool should_auto_continue(std::string_view reply_text);

// The tools offered in one step: the catalogue (given whether a root is known), minus the
// subagent tools at the depth limit, minus the team tools of a child run whose team is off,
// and, for a read-only profile, minus every tool that is not read-only except "wait_agent",
// "send_message" and "list_agents".
std::vector<ToolDefinition> step_tool_list(std::vector<ToolDefinition> catalogue, const RoleProfile& profile,
                                           std::uint64_t subagent_depth, std::uint64_t max_subagent_depth,
                                           bool team_enabled);

Result<TurnOutcome> run_turn_loop(TurnLoopInput input, const TurnServices& services);

}  // namespace torvanel::harness
