#include "modules/harness/tools/direct_execution.hpp"

#include <atomic>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "modules/harness/memory/memory_store.hpp"
#include "modules/harness/permissions/session_permissions.hpp"
#include "modules/harness/telemetry/telemetry_store.hpp"
#include "modules/harness/tools/spills.hpp"

namespace torvanel::harness {

namespace {

constexpr std::array<std::string_view, 6> kUnaskedTools = {"repo_map",    "repo_index",    "read_spill",
                                                           "apply_patch", "rollback_turn", "verify_project"};

// The approval policy a session saved, as the permission mode a call runs under.
PermissionMode mode_of_policy(ApprovalPolicy policy) {
  switch (policy) {
    case ApprovalPolicy::Ask: return PermissionMode::Ask;
    case ApprovalPolicy::AskUnsafe: return PermissionMode::ApproveSafe;
    case ApprovalPolicy::Never: return PermissionMode::Full;
  }
  return PermissionMode::Ask;
}

}  // namespace

SandboxMode direct_call_sandbox(SandboxMode session, SandboxMode requested, bool has_workspace_root) {
  if (!has_workspace_root && requested != SandboxMode::DangerFullAccess) return SandboxMode::ReadOnly;
  switch (session) {
    case SandboxMode::ReadOnly: return SandboxMode::ReadOnly;
    case SandboxMode::WorkspaceWrite:
      return requested == SandboxMode::DangerFullAccess ? SandboxMode::WorkspaceWrite : requested;
    case SandboxMode::DangerFullAccess: break;
  }
  return requested;
}

bool direct_call_enforces_approvals(std::string_view tool, bool enforce) {
  if (enforce) return true;
  for (auto t : kUnaskedTools)
    if (t == tool) return false;
  return true;
}

std::string next_direct_call_id() {
  static std::atomic<std::uint64_t> calls{0};
  return fmt::format("ipc-{}-{}", now_unix_ms(), calls.fetch_add(1) + 1);
}

ToolExecutionResult run_direct_tool_call(host::AppContext* app, const HarnessState& state,
                                         const DirectToolRequest& request, const ToolGateSeams& seams) {
  load_telemetry_store(*state.telemetry);
  init_spill_dir(*state.spills);
  init_journal_dir(*state.journal);
  // A memory tool run on its own finds what earlier processes saved.
  memory_store_load(*state.memory);

  ToolCallContext ctx;
  ctx.app = app;
  ctx.session_id = request.session_id.value_or("default");
  const SessionPermissionState saved =
      session_permission_modes(*state.permission_states, *state.journal, ctx.session_id);
  const bool has_root = request.workspace_root && !trim_whitespace(*request.workspace_root).empty();
  ctx.sandbox_mode = direct_call_sandbox(saved.sandbox, request.sandbox_mode.value_or(saved.sandbox), has_root);
  ctx.permission_mode = request.permission_mode.value_or(mode_of_policy(saved.approval));
  ctx.approvals_enforced = direct_call_enforces_approvals(request.tool, request.enforce_permissions.value_or(true));
  ctx.turn_id = request.turn_id;
  ctx.workspace_root = request.workspace_root;
  ctx.bot_id = request.bot_id;
  ctx.harness = state;
  return execute_tool_call(next_direct_call_id(), request.tool, request.args, ctx, seams);
}

host::Answer harness_execute_tool(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  DirectToolRequest request;
  request.session_id = TRY(inv.arg<std::optional<std::string>>("sessionId"));
  request.turn_id = TRY(inv.arg<std::optional<std::string>>("turnId"));
  request.tool = TRY(inv.arg<std::string>("tool"));
  request.args = TRY(inv.arg<json>("args"));
  request.workspace_root = TRY(inv.arg<std::optional<std::string>>("workspaceRoot"));
  request.sandbox_mode = TRY(inv.arg<std::optional<SandboxMode>>("sandboxMode"));
  request.permission_mode = TRY(inv.arg<std::optional<PermissionMode>>("permissionMode"));
  request.enforce_permissions = TRY(inv.arg<std::optional<bool>>("enforcePermissions"));
  request.bot_id = TRY(inv.arg<std::optional<std::string>>("botId"));
  return jsonrecord::write(run_direct_tool_call(inv.ctx, *state, request));
}

host::Answer harness_read_spill(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  auto session_id = TRY(inv.arg<std::string>("sessionId"));
  auto spill_id = TRY(inv.arg<std::string>("spillId"));
  auto offset = TRY(inv.arg<std::optional<std::uint64_t>>("offsetChars"));
  auto limit = TRY(inv.arg<std::optional<std::uint64_t>>("limitChars"));
  init_spill_dir(*state->spills);
  auto window = TRY(read_spill_window(*state->spills, session_id, spill_id, offset.value_or(0),
                                      limit.value_or(kSpillDefaultWindowChars)));
  return ordered_json(std::move(window));
}

}  // namespace torvanel::harness
