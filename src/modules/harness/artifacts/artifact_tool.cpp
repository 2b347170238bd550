/*
 * Turns a record_artifact call into one upsert in the workspace's artifact index and answers with
 * the resulting entry as JSON. The workspace, the path argument, the registry and the authorized
 * root are checked in that order, and a refusal returns a tool failure before the index is
 * reached.
 */
#include "modules/harness/artifacts/artifact_tool.hpp"

#include "core/text.hpp"
#include "modules/harness/artifacts/artifact_index.hpp"
#include "modules/harness/tools/arguments.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

ToolExecutionResult record_artifact_tool(const ToolCall& call, ToolCallContext& ctx) {
  if (!ctx.workspace_root || trim_whitespace(*ctx.workspace_root).empty())
    return tool_failure("record_artifact requires active workspace.");
  auto path = first_nonblank_string_arg(call.arguments, {"path", "file"});
  if (!path) return tool_failure("record_artifact requires `path`.");
  auto registry = ctx.app ? ctx.app->states.find<workspace::WorkspaceRegistry>() : nullptr;
  // Without an app or a registry nothing can authorize the root, so the call is refused as outside
  // the workspace.
  if (!registry) return tool_failure("path is outside the authorized workspace: " + *ctx.workspace_root);
  auto root = authorized_artifact_root(*registry, *ctx.workspace_root);
  if (!root) return tool_failure(std::move(root).error());
  // An empty session id becomes nullopt, so the input carries no session instead of a blank one.
  RecordArtifactInput input{*ctx.workspace_root,
                            *path,
                            string_arg(call.arguments, "title"),
                            std::nullopt,
                            string_arg(call.arguments, "summary"),
                            "agent",
                            ctx.session_id.empty() ? std::nullopt : std::optional<std::string>(ctx.session_id)};
  auto entry = upsert_artifact(*ctx.harness.artifact_locks, *root, input);
  if (!entry) return tool_failure(std::move(entry).error());
  return tool_success(json::parse(jsonrecord::write(*entry).dump()));
}

}  // namespace torvanel::harness
