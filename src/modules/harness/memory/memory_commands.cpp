/*
 * Answers the page's memory calls by turning named arguments into calls on the one store held in
 * the harness state. Arguments are read before the store is loaded, so a missing or malformed one
 * ends the call before the file is touched. Changes are saved by the store functions themselves,
 * and a failed save comes back through TRY as the command's error.
 */
#include "modules/harness/memory/memory_commands.hpp"

#include "modules/harness/harness_state.hpp"
#include "modules/harness/memory/memory_store.hpp"
#include "modules/harness/memory/remembered_context.hpp"

namespace torvanel::harness {

namespace {

constexpr std::size_t kDefaultSearchLimit = 10;

// The harness state's store, loaded.
Result<std::shared_ptr<MemoryStore>> loaded_memory(const host::Invocation& inv) {
  auto state = TRY(inv.state<HarnessState>());
  // Runs on every command, but rereads the file only when its stamp has changed, which is how
  // another process's saves show up here.
  memory_store_load(*state->memory);
  return state->memory;
}

}  // namespace

host::Answer harness_memory_get_state(const host::Invocation& inv) {
  auto memory = TRY(loaded_memory(inv));
  // The snapshot is a copy made under the store's mutex, so the JSON is built without holding it.
  return jsonrecord::write(memory_store_snapshot(*memory));
}

host::Answer harness_memory_upsert(const host::Invocation& inv) {
  auto input = TRY(inv.arg<MemoryUpsertInput>("input"));
  auto memory = TRY(loaded_memory(inv));
  // Text differing only in ASCII case or spacing hashes alike: saving "Use  Tabs" after "use
  // tabs", all else equal, reinforces the first item and returns it under its old id.
  return memory_item_json(TRY(memory_store_upsert(*memory, input)));
}

host::Answer harness_memory_edit(const host::Invocation& inv) {
  auto id = TRY(inv.arg<std::string>("id"));
  auto edit = TRY(inv.arg<MemoryEditInput>("edit"));
  auto memory = TRY(loaded_memory(inv));
  auto edited = TRY(memory_store_edit(*memory, id, edit));
  if (!edited) return ordered_json(nullptr);
  return memory_item_json(*edited);
}

Result<json> harness_memory_delete(const host::Invocation& inv) {
  auto id = TRY(inv.arg<std::string>("id"));
  auto memory = TRY(loaded_memory(inv));
  // False means no item had the id, and then nothing is written.
  return TRY(memory_store_delete(*memory, id));
}

Result<json> harness_memory_set_opt_in(const host::Invocation& inv) {
  auto space_id = TRY(inv.arg<std::string>("spaceId"));
  auto allowed = TRY(inv.arg<bool>("allowed"));
  auto memory = TRY(loaded_memory(inv));
  // The switch counts only in searches without a space id; a search naming the space sees its
  // items regardless.
  TRY_STATUS(memory_store_set_opt_in(*memory, space_id, allowed));
  return nullptr;
}

Result<json> harness_memory_set_enabled(const host::Invocation& inv) {
  auto enabled = TRY(inv.arg<bool>("enabled"));
  auto memory = TRY(loaded_memory(inv));
  // Switching off empties search results but deletes nothing, and upserts still save.
  TRY_STATUS(memory_store_set_enabled(*memory, enabled));
  return nullptr;
}

host::Answer harness_memory_search(const host::Invocation& inv) {
  auto query = TRY(inv.arg<std::string>("query"));
  auto space_id = TRY(inv.arg<std::optional<std::string>>("spaceId"));
  auto limit = TRY(inv.arg<std::optional<std::size_t>>("limit"));
  auto memory = TRY(loaded_memory(inv));
  ordered_json hits = ordered_json::array();
  // Hits arrive best first. A query with no term of two or more characters, such as "a", matches
  // every visible item, so only the limit bounds the list.
  for (auto& hit : memory_store_search(*memory, query, space_id, limit.value_or(kDefaultSearchLimit)))
    hits.push_back(ordered_json{{"item", memory_item_json(hit.item)}, {"score", hit.score}});
  return hits;
}

Result<json> harness_memory_build_context(const host::Invocation& inv) {
  auto query = TRY(inv.arg<std::string>("query"));
  auto space_id = TRY(inv.arg<std::optional<std::string>>("spaceId"));
  auto budget = TRY(inv.arg<std::optional<std::size_t>>("charBudget"));
  auto max_items = TRY(inv.arg<std::optional<std::size_t>>("maxItems"));
  auto memory = TRY(loaded_memory(inv));
  return build_remembered_context(*memory, query, space_id, budget, max_items);
}

}  // namespace torvanel::harness
