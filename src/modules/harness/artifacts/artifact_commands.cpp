/*
 * Answers the page's calls on the artifact index. Each handler reads its arguments, turns the
 * workspace text into an ArtifactRoot through the registry, and only then calls the index
 * function. A failed step ends the call there, so no index is read or written for a root that was
 * refused.
 */
#include "modules/harness/artifacts/artifact_commands.hpp"

#include "modules/harness/artifacts/artifact_index.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

namespace {

Result<ArtifactRoot> authorized_root(const host::Invocation& inv, std::string_view root) {
  auto registry = TRY(inv.state<workspace::WorkspaceRegistry>());
  return authorized_artifact_root(*registry, root);
}

}  // namespace

// Listing takes no index lock, unlike the two changes, so it does not ask for HarnessState.
host::Answer harness_list_artifacts(const host::Invocation& inv) {
  auto root_text = TRY(inv.arg<std::string>("workspaceRoot"));
  auto root = TRY(authorized_root(inv, root_text));
  return jsonrecord::write(TRY(list_artifacts(root)));
}

host::Answer harness_record_artifact(const host::Invocation& inv) {
  auto input = TRY(inv.arg<RecordArtifactInput>("input"));
  auto state = TRY(inv.state<HarnessState>());
  auto root = TRY(authorized_root(inv, input.workspace_root));
  return jsonrecord::write(TRY(upsert_artifact(*state->artifact_locks, root, input)));
}

Result<json> harness_delete_artifact(const host::Invocation& inv) {
  auto root_text = TRY(inv.arg<std::string>("workspaceRoot"));
  auto id = TRY(inv.arg<std::string>("id"));
  auto state = TRY(inv.state<HarnessState>());
  auto root = TRY(authorized_root(inv, root_text));
  return TRY(delete_artifact(*state->artifact_locks, root, id));
}

}  // namespace torvanel::harness
