#pragma once
// The bots area as the application picks it up: its commands and its store. The store gets
// its folder here, so every process (the window and torvanel-call alike) reads and writes the
// same bots.json; nothing is read before the first command or tool call asks for a bot.
#include "host/area.hpp"
#include "modules/bots/commands.hpp"
#include "modules/bots/store.hpp"

namespace torvanel::bots {

constexpr auto commands() { return kBotCommands; }

inline Status register_states(host::AppContext& ctx, const host::StartFacts&) {
  auto store = std::make_shared<BotStore>();
  set_bots_dir(*store);
  return ctx.states.manage(std::move(store));
}

}  // namespace torvanel::bots
