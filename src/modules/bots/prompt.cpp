/*
 * Turns a stored bot into what a turn needs: its system prompt and its run settings. Both loaders
 * look the id up in a copy of the registry from the store and fail with kBotGone when no record
 * matches. The settings take their permission string from the bot's approval mode and can then be
 * written as JSON.
 */
#include "modules/bots/prompt.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.hpp"
#include "modules/bots/editing.hpp"

namespace torvanel::bots {

std::string_view bot_permission_mode(std::optional<BotApprovalMode> mode) {
  switch (mode.value_or(BotApprovalMode::Ask)) {
    case BotApprovalMode::Edits:
    case BotApprovalMode::Auto: return "approveSafe";
    case BotApprovalMode::Full: return "full";
    case BotApprovalMode::Ask:
    case BotApprovalMode::Custom: break;
  }
  return "ask";
}

Result<std::string> build_bot_system_prompt(BotStore& store, std::string_view bot_id, std::string_view thread_id) {
  // This copy must outlive `bot`, `role` and `description`, which point into it; it also supplies
  // the shared memory.
  const BotsData data = load_bots(store);
  const BotRecord* bot = nullptr;
  for (const auto& b : data.bots)
    if (b.id == bot_id) {
      bot = &b;
      break;
    }
  if (!bot) return fail(std::string(kBotGone));
  const std::string_view role = trim_whitespace(bot->role);
  const std::string_view description = trim_whitespace(bot->description);
  std::vector<std::string> pieces;
  // Role and description bring their own leading space, so blank ones leave no gap: name Ada, role
  // Editor and no description give "a persistent AI teammate (Editor)."
  pieces.push_back(
      fmt::format("# You are {}\nYou are **{}**, a persistent AI teammate{}.{}\nYour permanent thread id is `{}`.",
                  bot->name, bot->name, role.empty() ? "" : fmt::format(" ({})", role),
                  description.empty() ? "" : fmt::format(" {}", description), thread_id));
  pieces.emplace_back(kWorkingRules);
  // A text that is blank after trimming adds no piece, so the prompt has no empty heading or tag.
  if (auto text = trim_whitespace(bot->system_prompt); !text.empty())
    pieces.push_back(fmt::format("## Standing Instructions\n{}", text));
  if (auto text = trim_whitespace(bot->memory); !text.empty())
    pieces.push_back(fmt::format("<memory scope=\"bot:{}\">\n{}\n</memory>", bot->id, text));
  if (auto text = trim_whitespace(data.shared_memory); !text.empty())
    pieces.push_back(fmt::format("<shared-memory>\n{}\n</shared-memory>", text));
  return fmt::format("{}", fmt::join(pieces, "\n\n"));
}

Result<BotRunSettings> load_bot_run_settings(BotStore& store, std::string_view bot_id) {
  auto bot = find_bot(store, bot_id);
  if (!bot) return fail(std::string(kBotGone));
  BotRunSettings settings;
  settings.bot_id = bot->id;
  settings.approval_mode = bot->approval_mode.value_or(BotApprovalMode::Ask);
  settings.permission_mode = bot_permission_mode(bot->approval_mode);
  settings.model_id = bot->model_id;
  settings.fallback_models = bot->fallback_models;
  settings.tool_scope = bot->tool_scope;
  settings.always_allow = bot->always_allow;
  settings.working_dir = bot->working_dir;
  return settings;
}

// The record writer keeps the table's order; parsing its text into `json` sorts the keys.
json write_bot_settings_json(const BotRunSettings& settings) { return json::parse(jsonrecord::write(settings).dump()); }

}  // namespace torvanel::bots
