#pragma once
// The tool phase of one step: the tool calls of one model reply run and come back as
// conversation messages. Each call is announced; ordinary tools go through the tool gate
// (runs of consecutive read-only calls side by side, at most four at a time, everything else
// alone); the orchestration tools go to their own dispatch, all at once after the ordinary
// calls. Then one tool message per call is appended in the model's order, followed by the
// notes the calls returned. Outcomes are kept by the call's position in the reply, so two
// calls that share an id each get their own. The phase never fails the turn.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/loop_driver/turn_events.hpp"
#include "modules/harness/messages.hpp"
#include "modules/harness/tools/context.hpp"
#include "modules/harness/tools/tool_result.hpp"

namespace torvanel::harness {

inline constexpr std::string_view kCancelledBeforeDispatchText = "Cancelled before dispatch.";
inline constexpr std::string_view kToolOutcomeMissingText = "Tool outcome missing.";
inline constexpr std::string_view kMissingResultText = "missing result";

// At most this many read-only calls of one batch run at the same time.
inline constexpr std::size_t kReadOnlyBatchWidth = 4;

// What one call came back with.
struct ToolOutcome {
  bool ok = false;
  json output;                       // meaningful when ok
  std::optional<std::string> error;  // when not ok
  std::optional<std::string> note;   // for the model, after the tool messages
};

// The gate's answer as an outcome: its reminder becomes the note.
ToolOutcome tool_outcome_from(ToolExecutionResult result);

// Runs one ordinary call (the tool gate); called from several threads at once for a
// read-only batch, each with its own copy of the context.
using ToolGate = std::function<ToolExecutionResult(const ToolCallSpec& call, ToolCallContext& ctx)>;
// Runs one orchestration call; `snapshot` is the conversation before the assistant message
// that made the call.
using OrchestrationDispatch =
    std::function<ToolOutcome(const ToolCallSpec& call, std::span<const ChatMessage> snapshot)>;

// The twelve names the orchestration dispatch handles.
bool is_orchestration_tool(std::string_view name);

// The "detail" of a "step" announcement: the value of the first of "path", "command", "query",
// "pattern", "url", "objective", "prompt", "agent", "task_id", "subject" that the arguments
// object has, cut to 80 characters when it is a text, else null.
json step_detail(const json& arguments);

// The content of a tool message for an outcome.
std::string tool_message_content(const ToolOutcome& outcome);

struct ToolPhaseInput {
  std::span<const ToolCallSpec> calls;  // the reply's calls, in its order
  const ToolCallContext& context;       // the turn's; each call gets a copy
  bool is_root = true;
  std::optional<std::string> child_agent_id;
  std::string role_label;     // a child run's role, else its agent name
  std::uint32_t iteration;    // the step number (step index + 1)
  std::uint32_t& tool_calls;  // the turn's counter, counted up per call
  const CancelToken& cancel;
  const TurnSink& sink;
  JournalStore& journal;
  std::string_view session_id;
  std::span<const ChatMessage> snapshot;       // for the orchestration dispatch
  const ToolGate& gate;                        // required
  const OrchestrationDispatch& orchestration;  // required
};

// Appends the tool messages and then the notes to `conversation`.
void run_tool_phase(const ToolPhaseInput& input, std::vector<ChatMessage>& conversation);

}  // namespace torvanel::harness
