#pragma once
// The one record every agent tool call carries, whoever makes it (the turn loop, the direct
// tool command, the local MCP server): who the call belongs to, the folders and modes that
// bound it, how to reach the page, the harness's stores, and the turn's cancel token. It lives
// for one call and borrows the stores: copying it copies handles, never data.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "host/invocation.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/model_router/provider_settings.hpp"

namespace torvanel::harness {

// Approvals the user gave for the rest of a session, shared by its calls.
struct SessionApprovals {
  std::mutex mutex;
  std::set<std::string, std::less<>> granted;
};

// The running turn's event emitter: what it receives goes on the turn's stream to the page.
using ToolEventSink = std::function<void(const json& part)>;

struct ToolCallContext {
  // The application: its registered states, its host (events to every listener) and run
  // time. Null for callers without one; each tool says what it does then.
  host::AppContext* app = nullptr;
  std::string session_id;
  std::optional<std::string> turn_id;
  // The turn's workspace root as given; most tools count it only when not blank.
  std::optional<std::string> workspace_root;
  std::vector<std::string> allowed_roots;
  std::optional<std::string> bot_id;
  SandboxMode sandbox_mode = SandboxMode::ReadOnly;
  PermissionMode permission_mode = PermissionMode::Ask;
  // False: a decision to ask lets the call run without asking.
  bool approvals_enforced = true;
  // The turn was started over the control plane: its approvals may be granted only elsewhere.
  bool from_control_plane = false;
  std::shared_ptr<SessionApprovals> session_approvals = std::make_shared<SessionApprovals>();
  ToolEventSink event_sink;  // empty outside a turn
  // False when the sink's reader cannot answer the page's tools: they go to the windows.
  bool sink_answers_ui_tools = true;
  HarnessState harness;  // handles to the process's stores
  // Raised when the turn is cancelled: every wait of the call (approval, interface answer,
  // lane lock, command poll) ends on it.
  CancelToken cancel;
};

// The application's registered states, all of them or none: none without the application
// handle or when one of them is not registered. Tools that need the application answer none
// with their "requires app handle".
template <NamedState... T>
std::optional<std::tuple<std::shared_ptr<T>...>> app_states(const ToolCallContext& ctx) {
  if (!ctx.app) return std::nullopt;
  std::tuple<std::shared_ptr<T>...> found{ctx.app->states.find<T>()...};
  const bool all = std::apply([](const auto&... state) { return (static_cast<bool>(state) && ...); }, found);
  if (!all) return std::nullopt;
  return found;
}

}  // namespace torvanel::harness
