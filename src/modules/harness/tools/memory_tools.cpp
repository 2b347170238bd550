/*
 * Answers the agent's memory searches and saves from the harness's memory store. Each handler
 * first obtains the store through one helper that may reload it, then reads its arguments, and
 * finally turns store items into JSON. Search and save derive the project from the workspace root
 * in the same way, so an item saved under a root is looked up with the same key text.
 */
#include "modules/harness/tools/memory_tools.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/text.hpp"
#include "modules/harness/memory/memory_store.hpp"
#include "modules/harness/tools/arguments.hpp"

namespace torvanel::harness {

namespace {

// The project a memory belongs to: the call's workspace root, when it has one.
std::optional<std::string> memory_project(const ToolCallContext& ctx) {
  // Trimming only decides whether the root is blank; the root is returned untrimmed, so "/work "
  // and "/work" are different project keys.
  if (!ctx.workspace_root || trim_whitespace(*ctx.workspace_root).empty()) return std::nullopt;
  return *ctx.workspace_root;
}

MemoryStore& loaded_memory(ToolCallContext& ctx) {
  // Without an application nothing is loaded and the store is used as it stands in memory.
  if (ctx.app) memory_store_load(*ctx.harness.memory);
  return *ctx.harness.memory;
}

// Exactly one of the other kinds' names picks it; anything else is a fact.
MemoryKind memory_kind_arg(const json& args) {
  // A missing kind equals none of these names and so ends as a fact, as does "Decision" with a
  // capital.
  const std::optional<std::string> kind = string_arg(args, "kind");
  if (kind == "decision") return MemoryKind::Decision;
  if (kind == "preference") return MemoryKind::Preference;
  if (kind == "task") return MemoryKind::Task;
  if (kind == "insight") return MemoryKind::Insight;
  return MemoryKind::Fact;
}

std::vector<std::string> memory_tags_arg(const json& args) {
  std::vector<std::string> tags;
  const json* value = tool_arg(args, "tags");
  // Anything but an array gives no tags, and items that are not text are dropped: ["a", 3, "b"]
  // keeps "a" and "b".
  if (value && value->is_array())
    for (const json& tag : *value)
      if (tag.is_string()) tags.push_back(tag.get<std::string>());
  return tags;
}

}  // namespace

ToolExecutionResult memory_search_tool(const ToolCall& call, ToolCallContext& ctx) {
  MemoryStore& store = loaded_memory(ctx);
  const json& args = call.arguments;
  // A missing query is not refused; the search runs with empty text.
  const std::string query = string_arg(args, "query").value_or("");
  const std::uint64_t limit = uint_arg(args, "limit").value_or(kMemoryToolDefaultLimit);
  const std::optional<std::string> project = memory_project(ctx);
  json hits = json::array();
  for (MemorySearchHit& hit : memory_store_search(store, query, project, static_cast<std::size_t>(limit)))
    hits.push_back(json{{"item", json(memory_item_json(hit.item))}, {"score", hit.score}});
  return tool_success(json{{"hits", std::move(hits)}});
}

ToolExecutionResult memory_save_tool(const ToolCall& call, ToolCallContext& ctx) {
  MemoryStore& store = loaded_memory(ctx);
  const json& args = call.arguments;
  // Both required texts are checked before the store is touched, so a refused call saves nothing.
  auto title = string_arg(args, "title");
  if (!title) return tool_failure(tool_requires("memory_save", "title"));
  auto content = string_arg(args, "content");
  if (!content) return tool_failure(tool_requires("memory_save", "content"));
  MemoryUpsertInput input;
  input.kind = memory_kind_arg(args);
  // Scope and key are set as a pair: the root with project scope, or the fixed key "global" when
  // the call has no usable root.
  if (auto project = memory_project(ctx)) {
    input.scope = MemoryScope::Project;
    input.project_key = std::move(*project);
  } else {
    input.scope = MemoryScope::Global;
    input.project_key = "global";
  }
  input.title = std::move(*title);
  input.content = std::move(*content);
  input.tags = memory_tags_arg(args);
  input.session_id = ctx.session_id;
  // Importance and source are fixed here; the call's arguments cannot set them.
  input.importance = kMemoryToolImportance;
  input.source = MemorySource::Manual;
  auto saved = memory_store_upsert(store, input);
  if (!saved) return tool_failure(saved.error());
  return tool_success(json(memory_item_json(*saved)));
}

}  // namespace torvanel::harness
