#pragma once
// One tool run outside any turn, through the same gate as the agent's calls:
//
//   harness_execute_tool {sessionId?, turnId?, tool, args, workspaceRoot?, sandboxMode?,
//                         permissionMode?, enforcePermissions?, botId?}   the call's ToolExecutionResult
//   harness_read_spill {sessionId, spillId, offsetChars?, limitChars?}    the window text
//
// A direct call has no approval stream: a decision to ask is refused with the gate's
// missing-stream text, except for the few tools the interface runs with approvals off. Its
// sandbox mode can be lowered below the session's, never raised; its session approvals start
// empty. Call ids are "ipc-<ms>-<n>", n counting the process's calls, so two calls in one
// millisecond never share a spill or an image slot.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "host/command.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/tools/gate.hpp"

namespace torvanel::harness {

struct DirectToolRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> turn_id;
  std::string tool;
  json args;
  std::optional<std::string> workspace_root;
  std::optional<SandboxMode> sandbox_mode;
  std::optional<PermissionMode> permission_mode;
  std::optional<bool> enforce_permissions;
  std::optional<std::string> bot_id;
};

// The sandbox a direct call runs in: `session` is the session's saved mode, `requested` the
// caller's (the saved one when not given).
SandboxMode direct_call_sandbox(SandboxMode session, SandboxMode requested, bool has_workspace_root);

// False only for `enforce` false with one of the tools the interface may run unasked.
bool direct_call_enforces_approvals(std::string_view tool, bool enforce);

// "ipc-<ms>-<n>".
std::string next_direct_call_id();

// Readies the stores a tool may need outside a turn, builds the call's context and runs it.
ToolExecutionResult run_direct_tool_call(host::AppContext* app, const HarnessState& state,
                                         const DirectToolRequest& request, const ToolGateSeams& seams = {});

host::Answer harness_execute_tool(const host::Invocation& inv);
host::Answer harness_read_spill(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 2> kDirectToolCommands{{
    // The gate may wait on files, processes and the lane lock: the blocking pool.
    {"harness_execute_tool", host::Placement::Pool, host::answer<harness_execute_tool>},
    {"harness_read_spill", host::Placement::Pool, host::answer<harness_read_spill>},
}};

}  // namespace torvanel::harness
