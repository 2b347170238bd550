/*
 * Thin adapters between the page's calls and the bot store. Each one fetches the shared BotStore,
 * reads its named arguments, calls one store, editing or prompt function and turns the result into
 * JSON. TRY leaves at the first failure, so a missing state or a bad argument ends the command
 * before any bot is changed.
 */
#include "modules/bots/commands.hpp"

#include "modules/bots/editing.hpp"
#include "modules/bots/prompt.hpp"
#include "modules/bots/store.hpp"

namespace torvanel::bots {

host::Answer bots_load(const host::Invocation& inv) {
  auto store = TRY(inv.state<BotStore>());
  BotsData data = load_bots(*store);
  // Only this local copy loses its version; the store's data keeps it.
  data.schema_version.reset();
  return bots_data_json(data);
}

host::Answer bots_get(const host::Invocation& inv) {
  auto store = TRY(inv.state<BotStore>());
  auto id = TRY(inv.arg<std::string>("botId"));
  auto bot = find_bot(*store, id);
  // An unknown id is a null answer here, not an error.
  if (!bot) return ordered_json(nullptr);
  return bot_record_json(*bot);
}

host::Answer bots_create(const host::Invocation& inv) {
  auto store = TRY(inv.state<BotStore>());
  auto patch = TRY(inv.arg<BotPatch>("patch"));
  return bot_record_json(TRY(create_bot(*store, patch)));
}

host::Answer bots_update(const host::Invocation& inv) {
  auto store = TRY(inv.state<BotStore>());
  auto id = TRY(inv.arg<std::string>("botId"));
  auto patch = TRY(inv.arg<BotPatch>("patch"));
  return bot_record_json(TRY(apply_bot_patch(*store, id, patch)));
}

host::Answer bots_duplicate(const host::Invocation& inv) {
  auto store = TRY(inv.state<BotStore>());
  auto id = TRY(inv.arg<std::string>("botId"));
  return bot_record_json(TRY(duplicate_bot(*store, id)));
}

host::Answer bots_delete(const host::Invocation& inv) {
  auto store = TRY(inv.state<BotStore>());
  auto id = TRY(inv.arg<std::string>("botId"));
  // False means no bot had this id; a refused deletion is an error instead.
  return ordered_json(TRY(delete_bot(*store, id)));
}

host::Answer bots_reset(const host::Invocation& inv) {
  auto store = TRY(inv.state<BotStore>());
  auto id = TRY(inv.arg<std::string>("botId"));
  return bot_record_json(TRY(reset_builtin_bot(*store, id)));
}

host::Answer bots_set_shared_memory(const host::Invocation& inv) {
  auto store = TRY(inv.state<BotStore>());
  auto text = TRY(inv.arg<std::string>("text"));
  TRY_STATUS(set_shared_memory(*store, std::move(text)));
  // Success has nothing to report, so the answer is null.
  return ordered_json(nullptr);
}

host::Answer bots_prompt_prefix(const host::Invocation& inv) {
  auto store = TRY(inv.state<BotStore>());
  auto id = TRY(inv.arg<std::string>("botId"));
  auto thread = TRY(inv.arg<std::string>("threadId"));
  return ordered_json(TRY(build_bot_system_prompt(*store, id, thread)));
}

host::Answer bots_resolve_capabilities(const host::Invocation& inv) {
  auto store = TRY(inv.state<BotStore>());
  auto id = TRY(inv.arg<std::string>("botId"));
  // Written through jsonrecord directly, as the run settings are not a bot record.
  return jsonrecord::write(TRY(load_bot_run_settings(*store, id)));
}

}  // namespace torvanel::bots
