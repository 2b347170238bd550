#include "modules/harness/tools/checkpoint_tools.hpp"

#include <memory>
#include <string>
#include <vector>

#include "core/path_text.hpp"
#include "core/text.hpp"
#include "modules/checkpoint/checkpoint_state.hpp"
#include "modules/checkpoint/checkpoint_store.hpp"
#include "modules/harness/context/instructions.hpp"
#include "modules/harness/mutations/mutation_history.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/harness/tools/path_gates.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

namespace {

constexpr std::string_view kAppHandle = "app handle";

// The checkpoint state and the workspace registry, through the application handle.
auto checkpoint_reach(const ToolCallContext& ctx) {
  return app_states<checkpoint::CheckpointState, workspace::WorkspaceRegistry>(ctx);
}

}  // namespace

ToolExecutionResult checkpoint_tool(const ToolCall& call, ToolCallContext& ctx) {
  auto reach = checkpoint_reach(ctx);
  if (!reach) return tool_failure(tool_requires_thing("checkpoint", kAppHandle));
  auto& [state, registry] = *reach;
  // Every path passes the read gate before anything is written; the first refusal ends the
  // call. Elements that are not texts are skipped.
  std::vector<std::string> paths;
  if (const json* given = tool_arg(call.arguments, "paths"); given && given->is_array()) {
    for (const json& element : *given) {
      if (!element.is_string()) continue;
      auto resolved = resolve_readable_tool_path(element.get_ref<const std::string&>(), ctx, registry.get());
      if (!resolved) return tool_failure(std::move(resolved).error());
      paths.push_back(path_to_slash_string(std::filesystem::path(*resolved)));
    }
  }
  auto id = checkpoint::take_checkpoint(*state, *registry, checkpoint::checkpoints_root_dir(), ctx.session_id, paths);
  if (!id) return tool_failure(std::move(id).error());
  return tool_success(json{{"checkpointId", *id}});
}

ToolExecutionResult restore_checkpoint_tool(const ToolCall& call, ToolCallContext& ctx) {
  // The sandbox first, then the application, then the id.
  if (ctx.sandbox_mode == SandboxMode::ReadOnly) return tool_failure(std::string(kReadOnlyRestoreRefusal));
  auto reach = checkpoint_reach(ctx);
  if (!reach) return tool_failure(tool_requires_thing("restore_checkpoint", kAppHandle));
  auto& [state, registry] = *reach;
  auto id = string_arg(call.arguments, "id", "checkpointId");
  if (!id) return tool_failure(tool_requires("restore_checkpoint", "id"));
  auto restored =
      checkpoint::restore_checkpoint(*state, *registry, checkpoint::checkpoints_root_dir(), ctx.session_id, *id);
  if (!restored) return tool_failure(std::move(restored).error());
  return tool_success(json{{"restoredFiles", *restored}});
}

ToolExecutionResult rollback_turn_tool(const ToolCall& call, ToolCallContext& ctx) {
  if (ctx.sandbox_mode == SandboxMode::ReadOnly) return tool_failure(std::string(kReadOnlyRollbackRefusal));
  // A rollback writes only inside authorised roots; without the application's registry there
  // are none, so every file is reported as skipped and left alone.
  auto found = app_states<workspace::WorkspaceRegistry>(ctx);
  auto registry = found ? std::get<0>(*found) : std::make_shared<workspace::WorkspaceRegistry>();
  MutationHistory& history = *ctx.harness.mutation_history;
  // A turn id that is not a text rolls back the latest turn.
  auto turn_id = string_arg(call.arguments, "turn_id", "turnId");
  auto rolled = turn_id ? rollback_mutation_turn(history, ctx.session_id, *turn_id, *registry)
                        : rollback_last_mutation_turn(history, ctx.session_id, *registry);
  if (!rolled) return tool_failure(std::move(rolled).error());
  if (ctx.workspace_root && !trim_whitespace(*ctx.workspace_root).empty()) {
    invalidate_repo_index_cache(*ctx.harness.repo_index_cache, *ctx.workspace_root);
    invalidate_context_cache(*ctx.harness.context_cache, *ctx.workspace_root);
  }
  return tool_success(json(to_json(*rolled)));
}

}  // namespace torvanel::harness
