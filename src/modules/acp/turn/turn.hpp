#pragma once
// One prompt turn on an external agent: open or resume the agent's session, register the
// turn on the connection so the agent's updates and permission requests reach its sink,
// announce the session, send the prompt and close the stream with one finish, cancel or
// error. Also what the turn loop's agent lanes use: the wait for a run's cancel signal and
// the sink that turns a child's events into its record's session id and the parent's
// progress parts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/acp/client/client.hpp"

namespace torvanel::harness {
struct SubagentRegistry;
}

namespace torvanel::acp {

inline constexpr std::string_view kNoSessionId = "ACP session/new returned no sessionId";

struct AcpTurnInput {
  std::string cwd;  // sent as the session's working folder
  std::string prompt;
  std::string agent_label;
  std::optional<std::string> known_session_id;  // resumed with session/load when not blank
  std::shared_ptr<AcpRegistry> registry;        // for permission questions; may be null
  EventSink sink;
  harness::PermissionMode permission_mode = harness::PermissionMode::ApproveSafe;
  // session/new's `_meta`, when the agent is to receive one (the built-in agent's model).
  std::optional<json> session_meta;
};

// Runs the turn to its end on the calling thread (a blocking-pool worker: it may wait up to
// two session time-outs and the prompt time-out). Gives the agent's session id, also after a
// cancelled prompt, or the error text; a failure inside the turn's own code is reported as
// "ACP prompt turn failed: {}" with no event.
Result<std::string> acp_run_prompt_turn(const std::shared_ptr<AcpClient>& client, AcpTurnInput input);

// Waits up to `limit` for the signal to change to true after version `seen`. Values already
// seen do not count, a change to false does not end the wait, and once the signal's sender
// has gone the wait stays pending until `limit` (never true).
bool wait_turn_cancelled(const WatchValue<bool>& signal, std::uint64_t seen, std::chrono::milliseconds limit);

// The same as a continuation: `on_cancelled` runs once, on the setting thread, when the
// signal is set to true while the watch lives; never after the sender has gone. A lane keeps
// it beside its blocking turn and stops the connection from it.
class TurnCancelWatch {
 public:
  TurnCancelWatch(std::shared_ptr<WatchValue<bool>> signal, std::function<void()> on_cancelled);
  ~TurnCancelWatch();
  TurnCancelWatch(const TurnCancelWatch&) = delete;
  TurnCancelWatch& operator=(const TurnCancelWatch&) = delete;
  bool fired() const;

 private:
  struct Shared;
  std::shared_ptr<WatchValue<bool>> signal_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t subscription_ = 0;
};

// The sink of a subagent lane: "acp-session-ready" with a non-blank id sets the child
// record's acpSessionId (as received) and updatedAt in memory; an event with a string
// toolName gives the parent one {"type": "subagent", "phase": "progress", ...} part; nothing
// else reaches the parent.
EventSink acp_lane_sink(std::string child_session_id, std::shared_ptr<harness::SubagentRegistry> children,
                        EventSink parent);

}  // namespace torvanel::acp
