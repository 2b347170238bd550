/*
 * Connects the front end's context commands to the instruction loader, the snapshot builder and
 * the project brief. Commands that load or drop cached context go through the ContextCache in
 * HarnessState; prompt matches and an unwritten brief need only their arguments. Both commands
 * that write a brief end in written_brief, which ties the write to the cache drop.
 */
#include "modules/harness/context/context_commands.hpp"

#include "modules/harness/context/instructions.hpp"
#include "modules/harness/context/project_brief.hpp"
#include "modules/harness/context/workspace_snapshot.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::harness {

namespace {

// A brief that was written changes what the root's instructions hold.
Result<ordered_json> written_brief(const host::Invocation& inv, const std::string& root,
                                   const std::optional<std::string>& intent) {
  // Both states are fetched before the write, so a missing one fails the command while the disk is
  // still unchanged.
  auto state = TRY(inv.state<HarnessState>());
  auto registry = TRY(inv.state<workspace::WorkspaceRegistry>());
  const ProjectBriefResult result = TRY(write_project_brief(*registry, root, intent));
  // With ok false an existing brief was left alone, so the cached instructions still hold.
  if (result.ok) invalidate_context_cache(*state->context_cache, root);
  return to_json(result);
}

}  // namespace

Result<ordered_json> harness_load_instructions(const host::Invocation& inv) {
  auto root = TRY(inv.arg<std::string>("workspaceRoot"));
  auto state = TRY(inv.state<HarnessState>());
  ordered_json out = ordered_json::array();
  for (const auto& file : load_project_instructions(*state->context_cache, root)) out.push_back(to_json(file));
  return out;
}

Result<json> harness_invalidate_context(const host::Invocation& inv) {
  auto root = TRY(inv.arg<std::optional<std::string>>("workspaceRoot"));
  auto state = TRY(inv.state<HarnessState>());
  // Without a workspaceRoot the entries of every root are dropped, not just one.
  if (root) invalidate_context_cache(*state->context_cache, *root);
  else clear_context_caches(*state->context_cache);
  return nullptr;
}

Result<json> harness_read_workspace_snapshot(const host::Invocation& inv) {
  auto root = TRY(inv.arg<std::string>("workspaceRoot"));
  auto state = TRY(inv.state<HarnessState>());
  return build_workspace_snapshot_text(*state->context_cache, state->repo_index_cache, root);
}

Result<json> harness_build_prompt_matches(const host::Invocation& inv) {
  auto root = TRY(inv.arg<std::string>("workspaceRoot"));
  auto prompt = TRY(inv.arg<std::string>("prompt"));
  return build_prompt_matches_section(root, prompt);
}

Result<json> harness_build_project_brief(const host::Invocation& inv) {
  auto root = TRY(inv.arg<std::string>("workspaceRoot"));
  auto intent = TRY(inv.arg<std::optional<std::string>>("intent"));
  // Returns the Markdown without writing it, so no registry is asked and no cache entry is
  // dropped.
  return TRY(build_project_brief(root, intent));
}

Result<ordered_json> harness_write_project_brief(const host::Invocation& inv) {
  auto root = TRY(inv.arg<std::string>("workspaceRoot"));
  auto intent = TRY(inv.arg<std::optional<std::string>>("intent"));
  return written_brief(inv, root, intent);
}

Result<ordered_json> harness_maybe_create_project_brief(const host::Invocation& inv) {
  auto root = TRY(inv.arg<std::string>("workspaceRoot"));
  auto prompt = TRY(inv.arg<std::string>("prompt"));
  // A null answer means that no brief was due, which the caller can tell from a write result or an
  // error. Otherwise the whole prompt serves as the brief's intent.
  if (project_brief_exists(root) || !prompt_asks_for_project(prompt)) return ordered_json(nullptr);
  return written_brief(inv, root, prompt);
}

}  // namespace torvanel::harness
